#pragma once

#include <string>
#include <string_view>

#include "sys/system_calls.h"

namespace lopline {

// The directory that holds a named file, opened once. Every later use of the file's name, and of
// names beside it, goes through this descriptor, so that nobody can swap the directory, or a
// directory on the way to it, under the run.
class FileDirectory {
 public:
  // Splits `fileName` at its last slash: what comes before names the directory (the current
  // one when there is no slash), what comes after is the file's name in it.
  FileDirectory(SystemCalls& system, std::string_view fileName);
  // Releases the descriptor, and with it the directory's lock.
  ~FileDirectory();
  FileDirectory(const FileDirectory&) = delete;
  FileDirectory& operator=(const FileDirectory&) = delete;

  // Finds the directory one name at a time, links followed by hand, and opens it; a failure
  // stays pending. Each name is opened once, and what it is, its owner and a link's target come
  // from that descriptor. Refused (unsafePathFailure) where the way passes from a directory or
  // link of a user other than root into one of somebody else's: whoever owns the first could
  // lead the run anywhere, root's own files among them. Out of the run's own user's into root's
  // is safe for that user's run: nobody else could have laid it. And a link in a sticky
  // directory that anyone may write to is followed only when the directory's owner or the run's
  // user made it. What some names give for a run as root, ann being another user:
  //   app.log                 the current directory, whoever owns it: no step is taken
  //   /var/log/app.log        /var/log, every step on the way root's
  //   /home/ann/logs/app.log  where logs is ann's link to /srv/log, refused: from ann's into
  //                           root's (ann's own run follows it: only she could have laid it)
  //   /home/ann/../x/app.log  refused: ".." leads from ann's directory back into root's
  //   /tmp/app/app.log        where app is ann's link in /tmp (sticky, open to all), refused,
  //                           wherever it leads; followed where root or the run's user made it
  void open();
  int descriptor() const { return descriptor_; }
  // What the directory is, as found at the open.
  const FileStatus& status() const { return status_; }
  // The file's name inside the directory.
  const std::string& entryName() const { return entryName_; }
  // The file's name as given.
  const std::string& fileName() const { return fileName_; }

 private:
  SystemCalls& system_;
  std::string fileName_;
  std::string path_;
  std::string entryName_;
  int descriptor_ = -1;
  FileStatus status_;
};

}  // namespace lopline
