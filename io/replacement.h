#pragma once

#include <optional>
#include <string>

#include "io/file_directory.h"
#include "io/file_system.h"
#include "io/line_file.h"
#include "io/owner_right.h"
#include "io/writer_search.h"
#include "text/failure_cause.h"

namespace lopline {

// The name under which the former file waits while the run works, beside the file.
inline constexpr std::string_view temporaryName = "$tmp$tmp.666";

// The rules about the two names of a run: the file's own, under which the new file is made, and
// the temporary name, under which the former file waits. The former file is read through
// `source`, the new one written through `target`; every step fails by leaving its failure
// pending, for the check behind it.
//
// What each step leaves under the two names when it fails:
//   prepare          the file as it was, nothing else (a refusal: nothing has moved)
//   makeNewFile      the move aside: the former file under the temporary name, nothing under
//                    the name; the create and later: the new file, empty, under the name; a
//                    writer that came for the file meanwhile gets it back under its name, and
//                    nothing is left under the temporary name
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
  // Moves the former file aside and makes the new, empty file under its name with the former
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
  // After a failure or a break, while the run's outcome is not on disk: the file as it was
  // under its name. Leaves no failure pending: the run ends with the one that came first.
  void undo();

 private:
  FailureCause whereTheFilesAre(FailureCause cause) const;
  // Gives the new file the former one's owner, group, access and attributes while the lease
  // holds; returns whether a writer came for the former file meanwhile.
  bool giveNewFileItsKind();
  mode_t accessBits() const;
  // Whether a process that wants to write to the former file waits for the lease to end.
  bool writerWaiting();
  void releaseLease();
  void refuseForWriter();
  void releaseSpare(int& spare);
  // Erases the new file where it lies now, under `name`, only while nobody else has it open and
  // it holds what the run wrote; returns whether it is gone.
  bool eraseNewFile(const std::string& name);
  bool mayEraseNewFile(const std::string& name);
  bool nobodyElseHasItOpen();
  // Gives the new file, under `name`, the first free name of the kept ones.
  void keepNewFile(const std::string& name);
  // Takes what the new file holds at a failure for the run's own; returns whether it could.
  bool noteNewFileAtFailure();
  // The new file's second descriptor, or the stream's where it could not be had.
  int newFileHandle() const;

  SystemCalls& system_;
  const FileDirectory& directory_;
  LineReader& source_;
  LineWriter& target_;
  NamedFile former_;   // the file being cut, under the name it has now
  NamedFile newFile_;  // the file made in its place
  RunUser run_;  // as prepare found it
  bool leaseHeld_ = false;
  std::optional<SearchedFile> searched_;  // no lease to be had: the former file's writers are
                                          // looked for instead
  int spares_[2] = {-1, -1};  // kept for the new file and for its second descriptor
  int newHandle_ = -1;        // the new file's second descriptor: it outlives the stream
  bool groupKept_ = true;
  bool movedAside_ = false;    // the former file went to the temporary name
  bool newFileMade_ = false;   // the create made it, whatever failed after
  bool newFileErased_ = false;
  bool newFileKnown_ = false;  // and newFile_ tells which file it is
  bool writtenNoted_ = false;  // written_ was taken after the last write
  bool settled_ = false;       // the run's outcome is on disk: nothing to undo
  FileStatus written_;        // the new file after its last write
  std::optional<FileStatus> exchanged_;  // and right after the names were exchanged
};

}  // namespace lopline
