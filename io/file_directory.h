#pragma once

#include <string>
#include <string_view>

#include "io/system_calls.h"

namespace lopline {

// The directory that holds a named file, opened once. Every later use of the file's name, and of
// names beside it, goes through this descriptor, so that nobody can swap the directory, or a
// directory on the way to it, under the run.
class FileDirectory {
 public:
  // Splits `fileName` at its last slash: what comes before names the directory (the current
  // one when there is no slash), what comes after is the file's name in it.
  FileDirectory(SystemCalls& system, std::string_view fileName);
  // Releases the descriptor.
  ~FileDirectory();
  FileDirectory(const FileDirectory&) = delete;
  FileDirectory& operator=(const FileDirectory&) = delete;

  // Opens the directory; a failure stays pending.
  void open();
  int descriptor() const { return descriptor_; }
  // The file's name inside the directory.
  const std::string& entryName() const { return entryName_; }

 private:
  SystemCalls& system_;
  std::string path_;
  std::string entryName_;
  int descriptor_ = -1;
};

}  // namespace lopline
