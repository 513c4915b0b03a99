#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "guard/file_directory.h"
#include "guard/file_system.h"
#include "io/line_reader.h"
#include "guard/new_file.h"
#include "guard/owner_right.h"
#include "guard/writer_search.h"
#include "text/failure_cause.h"

namespace lopline {

// The name under which the former file waits while the run works, beside the file.
inline constexpr std::string_view temporaryName = "$tmp$tmp.666";

// How far a replacement has got, in the order of its steps. The undo and the line on standard
// error read it: each stage says what lies under the two names.
enum class ReplacementStage {
  untouched,       // the former file under its name; nothing of the run's beside it
  movedAside,      // the former file under the temporary name, the name free
  newFileMade,     // and the new file, made and open, under the name
  newFileWritten,  // and what the new file holds after the run's last write is noted
  settled,         // the run's outcome is on disk: nothing is left to undo
};

// The file being cut, as the run keeps watch on it.
struct FormerFile {
  NamedFile named;
  bool leaseHeld = false;  // a read lease tells of a writer that comes for it
  std::optional<SearchedFile> searched = {};  // where no lease is to be had: writers looked for
  bool erased = false;
};

// The rules about the two names of a run: the file's own, under which the new file is made, and
// the temporary name, under which the former file waits. The former file is read through
// `source`; the replacement makes the new one and hands it to `target` to be written. Every
// step fails by leaving its failure pending, for the check behind it.
//
// What each step leaves under the two names when it fails:
//   prepare          the file as it was, nothing else (a refusal: nothing has moved)
//   moveAside        the former file under the temporary name, nothing under the name; a
//                    writer that came for the file meanwhile gets it back under its name, and
//                    nothing is left under the temporary name
//   makeNewFile      the new file, empty, under the name, the former under the temporary name
//   finishNewFile    the new file with the kept lines under the name, the former file under
//                    the temporary name
//   putBack          the former file under the name; the new file erased, or kept aside under
//                    keptName when someone else has it open or has written to it
//   undo             after any of these failed: the former file back under the name, by
//                    putBack or, before the new file exists, a rename; where a call of the
//                    undo fails, what that call's step leaves
class Replacement {
 public:
  Replacement(SystemCalls& system, const FileDirectory& directory, LineReader& source,
              LineWriter& target);
  // Releases the descriptors it holds.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // With the former file open and before anything moves: refuses a file whose new file could
  // not be handed back to its owner, and one that another process holds open for writing (a
  // read lease, held from now until the new file stands with its owner; where none can be had,
  // a search of /proc), and takes the descriptors the rest of the run needs.
  void prepare();
  // Moves the former file to the temporary name.
  void moveAside();
  // Makes the new, empty file under the name, hands it to the target, and gives it the former
  // file's owner, group, access control list, bits (without set-user-ID, set-group-ID and
  // sticky) and extended attributes, in that order.
  void makeNewFile();
  // After the new file's last write: notes what it holds, and gives it the set-user-ID,
  // set-group-ID and sticky bits, which a write would clear.
  void finishNewFile();
  // Both files are as the run left them: nobody else has written to the former file since it
  // was opened, nor to the new one beside the run. Otherwise lines of another writer would go
  // with the file that is erased.
  void checkNobodyElseWrote();
  // The former file back under its name, and the new file gone.
  void putBack();
  // The end of a cut: the former file gone.
  void eraseFormerFile();
  // After a failure or a break: the file as it was under its name, where the run's outcome is
  // not on disk yet, and the failure's cause told with where the run's files lie. Leaves no
  // failure pending: the run ends with the one that came first.
  void undo();

 private:
  using Stage = ReplacementStage;

  bool mayGiveBack();
  bool watchForWriters();
  bool writersFound();
  bool takeSpares();
  bool moveFormerFileAside();
  bool noteMoved();
  // Renames the former file within its directory; returns whether it worked.
  bool moveFormerFile(std::string_view to);
  // After the move: a writer that came for the file meanwhile gets it back under its name.
  bool noWriterCameForTheMovedFile();
  bool createNewFile();
  // Gives the new file the former one's owner, group, access and attributes while the lease
  // holds; a writer that comes meanwhile gets the former file back.
  bool giveNewFileItsKind();
  bool giveOwner();
  bool noWriterCameForTheFile();
  mode_t accessBits() const;
  // Whether a process that wants to write to the former file waits for the lease to end.
  bool writerWaiting();
  void releaseLease();
  void refuseForWriter();
  void releaseSpare(int& spare);
  // The former file back under its name, by an exchange of the two names or, where names
  // cannot be exchanged, by moving the new file aside first.
  bool formerFileBack();
  bool noteExchanged();
  // The new file could not go: it is kept aside, and the run says where.
  void keepNewFileAside(const std::string& name);
  // The new file's second descriptor, or the stream's where it could not be had.
  int newFileHandle() const;
  bool newFileStands() const;
  FailureCause whereTheFilesAre(FailureCause cause) const;

  SystemCalls& system_;
  const FileDirectory& directory_;
  LineReader& source_;
  LineWriter& target_;
  RunUser run_;  // as prepare found it
  int spares_[2] = {-1, -1};  // kept for the new file and for its second descriptor
  Stage stage_ = Stage::untouched;
  FormerFile former_;
  NewFile newFile_;
};

}  // namespace lopline
