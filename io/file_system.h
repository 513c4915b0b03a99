#pragma once

#include <string_view>

#include "io/line_file.h"

namespace lopline {

// Operations on the name of a stream's file, made only while the name still names the file that
// the stream opened or created: a name that someone has swapped for another file in the meantime
// fails the operation and leaves that other file where it is.

// Gives the stream's file the new name, in the same directory, and the stream goes by it from
// then on. Never replaces a file that exists under the new name.
void renameFile(LineFile& file, std::string_view newName);

// Deletes the stream's file under its bound name; the name stays bound.
void eraseFile(LineFile& file);

}  // namespace lopline
