#include "text/text.h"


namespace lopline {

std::string assembleText(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) {
    text.append(piece.substr(0, textLimit - text.size()));
    if (text.size() == textLimit) break;
  }
  return text;
}

}  // namespace lopline
