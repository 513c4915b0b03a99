#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lopline {

// The command line as the system hands it over: one argument each, so a quoted name with blanks
// is one argument.
class Arguments {
 public:
  // `programPath` stands for argument 0 and is cut to 255 bytes; `typed` are arguments 1 onwards.
  Arguments(const std::string& programPath, std::vector<std::string> typed);

  // How many arguments were typed, argument 0 not counted.
  std::int16_t argumentCount() const;
  // Whether a file and a line count were typed; without them the run shows its usage line.
  bool namesACut() const { return argumentCount() >= 2; }
  // Argument n; argument 0 is the program's path, and any n beyond the count gives "".
  const std::string& argumentText(int n) const;

 private:
  std::string programPath_;
  std::vector<std::string> typed_;
};

// A decimal or "$" hexadecimal integer with an optional sign and leading blanks; any other text,
// and a decimal outside 32 bits, gives 0. A hexadecimal of up to 32 bits is read as two's
// complement.
std::int32_t parseInteger(std::string_view text);

}  // namespace lopline
