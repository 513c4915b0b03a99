#pragma once

#include <string_view>

#include "io/line_file.h"

namespace lopline {

// Operations on the name of a stream's file, made only while the name still names the file that
// the stream opened or created: a name that someone has swapped for another file in the meantime
// fails the operation and leaves that other file where it is.

// Whether the bound name still names the file the stream holds; when it does not, or cannot be
// looked at, the failure is pending.
bool stillNamesTheFile(const LineFile& file);

// Gives the stream's file the new name, in the same directory, and the stream goes by it from
// then on. Never replaces a file that exists under the new name. A file swapped in under the old
// name just before, and so moved instead, is moved back, the failure pending.
void renameFile(LineFile& file, std::string_view newName);

// A rename within `directory` that never replaces, also where the file system cannot rename so;
// returns 0 or the negated errno.
int renameWithoutReplacing(SystemCalls& system, int directory, const std::string& from,
                           const std::string& to);

// Deletes the stream's file under its bound name; the name stays bound.
void eraseFile(LineFile& file);

}  // namespace lopline
