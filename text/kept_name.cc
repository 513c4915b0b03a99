#include "text/kept_name.h"

#include <algorithm>

namespace lopline {

std::string keptName(const std::string& name, int number) {
  // The longest name a directory entry may have.
  constexpr std::size_t longestName = 255;
  std::string suffix = ".lopline-kept";
  if (number > 1) suffix.append(".").append(std::to_string(number));
  std::string kept(name, 0, std::min(name.size(), longestName - suffix.size()));
  kept.append(suffix);
  return kept;
}

}  // namespace lopline
