#pragma once

#include <string>

namespace lopline {

// The name under which a new file that may not be erased is kept: NAME.lopline-kept, then
// NAME.lopline-kept.2 and so on; NAME shortened where the name would pass 255 bytes.
std::string keptName(const std::string& name, int number);

}  // namespace lopline
