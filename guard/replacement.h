#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "guard/file_directory.h"
#include "guard/file_system.h"
#include "guard/former_file.h"
#include "io/line_reader.h"
#include "guard/new_file.h"
#include "guard/owner_right.h"
#include "guard/writer_search.h"
#include "text/failure_cause.h"

namespace lopline {

// The name under which the former file waits while the run works, beside the file.
inline constexpr std::string_view temporaryName = "$tmp$tmp.666";
// The name under which, in the order that links, the finished new file waits for the moment it
// is exchanged for the former one. It only ever names what may go: before the exchange the new
// file, with the former one whole under its name; after it, a further name of the former file,
// which the temporary name holds too.
inline constexpr std::string_view exchangeName = "$tmp$tmp.667";

// How the former file makes way for the new one.
enum class ReplacementOrder {
  // The name always names a whole file: the former file is linked to the temporary name as
  // well, the new one made without a name, and the finished new file exchanged for the former
  // one. A program that opens the file for each line it writes meets the former file up to the
  // exchange and the new one after it; its lines meanwhile follow the kept ones.
  linked,
  // Where no read lease, hard link or file without a name is to be had: the former file is
  // renamed aside and the new one made under the name.
  renamed,
};

// How far a replacement has got, in the order of its steps. The undo and the line on standard
// error read it, with the order: each stage says what lies under the names.
enum class ReplacementStage {
  untouched,       // the former file under its name; nothing of the run's beside it
  movedAside,      // the former file under the temporary name; renamed: the name free, linked:
                   // under the name as well
  newFileMade,     // and the new file, made and open: renamed under the name, linked unnamed
  newFileWritten,  // and what the new file holds after the run's last write is noted
  newFileNamed,    // linked: the new file under the exchange name too
  exchanged,       // linked: the new file under the name, the former one under the temporary
                   // name (and under the exchange name until that goes)
  settled,         // the run's outcome is on disk: nothing is left to undo
};

// The rules about the names of a run: the file's own, which the new file takes, and the
// temporary name, under which the former file waits. The former file is read through `source`;
// the replacement makes the new one and hands it to `target` to be written. Every step fails by
// leaving its failure pending, for the check behind it.
//
// What each step leaves under the names when it fails, renamed / linked:
//   prepare          the file as it was, nothing else (a refusal: nothing has moved)
//   moveAside        renamed: the former file under the temporary name, nothing under the name;
//                    a writer that came for the file meanwhile gets it back under its name, and
//                    nothing is left under the temporary name. Linked: the former file under
//                    its name, and under the temporary name as well
//   makeNewFile      renamed: the new file, empty, under the name, the former under the
//                    temporary name; linked: as moveAside, the new file unnamed
//   finishNewFile    the same, the new file with the kept lines
//   checkNobodyElseWrote   the same
//   settle           linked: the new file under the exchange name, or already under the name
//                    with the former file under the temporary name
//   putBack          the former file under the name; the new file erased, or kept aside under
//                    keptName when someone else has it open or has written to it
//   undo             after any of these failed: the former file back under the name, by
//                    putBack or, before the new file exists, a rename; where a call of the
//                    undo fails, what that call's step leaves
class Replacement {
 public:
  // `keepsGrowth`: what writers add to a file that keeps its name while the run works goes
  // into the new file after the kept lines, as in tail mode; a head cut drops it.
  Replacement(SystemCalls& system, const FileDirectory& directory, LineReader& source,
              LineWriter& target, bool keepsGrowth);
  // Releases the descriptors it holds.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // With the former file open and before anything moves: refuses a file whose new file could
  // not be handed back to its owner, and one that another process holds open for writing (a
  // read lease, held from now on; where none can be had, a search of /proc), takes the
  // descriptors the rest of the run needs, and, with the lease, makes the new file without a
  // name where the file system can: the file then keeps its name (the order that links).
  void prepare();
  // Puts the former file under the temporary name: renamed there, or linked there as well
  // (where the file system cannot link, the order becomes renamed).
  void moveAside();
  // Makes the new, empty file, under the name or without one, hands it to the target, and
  // gives it the former file's owner, group, access control list, bits (without set-user-ID,
  // set-group-ID and sticky) and extended attributes, in that order.
  void makeNewFile();
  // After the new file's last write: notes what it holds, and gives it the set-user-ID,
  // set-group-ID and sticky bits, which a write would clear.
  void finishNewFile();
  // After the new file's last write: notes what it holds, so that a new file that holds only
  // what the run wrote is taken for the run's.
  void noteWritten();
  // Both files are as the run left them: nobody else has written to the new file beside the
  // run, nor, renamed, to the former file since it was opened. Where the former file keeps its
  // name, writers wait from here on, and what they added to it meanwhile is taken (keepsGrowth).
  void checkNobodyElseWrote();
  // The former file back under its name, and the new file gone.
  void putBack();
  // The end of a cut: the new file under the name, the former file gone.
  void settle();
  // After a failure or a break: the file as it was under its name, where the run's outcome is
  // not on disk yet, and the failure's cause told with where the run's files lie. Leaves no
  // failure pending: the run ends with the one that came first.
  void undo();

 private:
  using Stage = ReplacementStage;
  using Order = ReplacementOrder;

  bool mayGiveBack();
  bool watchForWriters();
  bool writersFound();
  bool takeSpares();
  // Keeps the second descriptor of the new file, open as `handle`, and notes which file it is.
  bool identifyNewFile(int handle);
  // Gives the new file the former one's owner, group, access and attributes; renamed, while the
  // lease holds, and a writer that comes meanwhile gets the former file back.
  bool giveNewFileItsKind();
  bool giveOwner();
  mode_t accessBits() const;
  void releaseSpare(int& spare);
  // The new file could not go: it is kept aside, and the run says where.
  void keepNewFileAside(const std::string& name);
  void eraseFormerFile();

  // The order that renames (replacement_renamed.cc).
  bool moveFormerFileAside();
  bool noteMoved();
  // Renames the former file within its directory; returns whether it worked.
  bool moveFormerFile(std::string_view to);
  // After the move: a writer that came for the file meanwhile gets it back under its name.
  bool noWriterCameForTheMovedFile();
  bool createNewFile();
  bool noWriterCameForTheFile();
  // Whether a process that wants to write to the former file waits for the lease to end.
  bool writerWaiting();
  void releaseLease();
  void refuseForWriter();
  // The former file back under its name, by an exchange of the two names or, where names
  // cannot be exchanged, by moving the new file aside first.
  bool formerFileBack();
  bool noteExchanged();

  // The order that links (replacement_linked.cc).
  // Makes the new file without a name: where the file system cannot, the order stays renamed.
  bool makeUnnamedFile();
  bool linkAside();
  bool exchangeNameFree();
  bool giveUnnamedFileItsKind();
  bool takeNewFileLease();
  void holdWritersAndCatchUp();
  bool nameNewFile();
  bool exchangeForFormerFile();
  bool dropExchangeName();
  bool letLateWritersIn();
  // What writers added since the last look, taken.
  bool catchUp();
  void settleLinked();
  bool putBackLinked();
  bool formerFileUnderExchangeName();
  bool exchangeBack();
  bool formerFileAlone();
  bool temporaryNameGoesWhereMoved();
  void dropNewFile();

  // The new file's second descriptor, or the stream's where it could not be had.
  int newFileHandle() const;
  // Every byte the run put into the new file: the stream's and what it followed of writers.
  std::uint64_t writtenBytes() const;
  bool newFileStands() const;
  FailureCause whereTheFilesAre(FailureCause cause) const;

  SystemCalls& system_;
  const FileDirectory& directory_;
  LineReader& source_;
  LineWriter& target_;
  const bool keepsGrowth_;
  RunUser run_;  // as prepare found it
  int spares_[2] = {-1, -1};  // kept for the new file and for its second descriptor
  Order order_ = Order::renamed;
  Stage stage_ = Stage::untouched;
  FormerFile former_;
  NewFile newFile_;
  int unnamed_ = -1;  // the new file made without a name, until the target has it
  // What is left of the wait for writers to close, in milliseconds.
  std::int64_t writersWaitLeft_ = writersCloseWithinMilliseconds;
};

}  // namespace lopline
