/*
 * Joins pieces up to the limit, and counts their backspaces without it.
 */
#include "text/text.h"

namespace lopline {

std::string assembleText(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) {
    // The text never exceeds the limit, so the subtraction cannot wrap; after 250 bytes, 5 more
    // fit.
    text.append(piece.substr(0, textLimit - text.size()));
    if (text.size() == textLimit) break;
  }
  return text;
}

int walkBackOver(std::initializer_list<std::string_view> pieces) {
  std::size_t characters = 0;
  for (std::string_view piece : pieces) characters += piece.size();
  return static_cast<int>(characters + 1);
}

}  // namespace lopline
