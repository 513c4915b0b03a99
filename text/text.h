#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lopline {

// Every message is a text of at most 255 bytes; one assembled from longer pieces is cut there.
inline constexpr std::size_t textLimit = 255;

// The bytes that open every message but the banner: 0xFE, shown as a small square by the DOS code
// page, and a blank.
inline constexpr std::string_view bullet = "\xFE ";

std::string assembleText(std::initializer_list<std::string_view> pieces);

// The backspaces that walk back over a status text that stands alone on its line: one more than
// its pieces have characters, counted from the pieces and not from the text, which is cut at 255
// bytes while the walk-back is not.
int walkBackOver(std::initializer_list<std::string_view> pieces);

}  // namespace lopline
