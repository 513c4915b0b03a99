#pragma once

#include <string_view>

#include "io/line_file.h"
#include "io/system_calls.h"

namespace lopline {

// Gives the file under the stream's bound name the new name, which then becomes the bound name.
// Never replaces a file that exists under the new name, and fails across file systems.
void renameFile(LineFile& file, std::string_view newName);

// Deletes the file under the stream's bound name; the name stays bound.
void eraseFile(LineFile& file);

// The permission bits and owner of the file under the stream's bound name.
FileMode fileModeOf(const LineFile& file);

}  // namespace lopline
