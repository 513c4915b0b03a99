#include "io/file_directory.h"

#include "io/failure.h"

namespace lopline {

FileDirectory::FileDirectory(SystemCalls& system, std::string_view fileName) : system_(system) {
  std::size_t slash = fileName.rfind('/');
  // "/log" lies in "/", "logs/x.log" in "logs/"; a name that ends in a slash leaves an empty
  // name, which names no file.
  path_ = slash == std::string_view::npos ? "." : std::string(fileName.substr(0, slash + 1));
  entryName_ = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
}

FileDirectory::~FileDirectory() {
  if (descriptor_ >= 0) system_.close(descriptor_);
}

void FileDirectory::open() {
  int descriptor = system_.openDirectory(path_);
  if (!recordIfFailed(descriptor)) descriptor_ = descriptor;
}

}  // namespace lopline
