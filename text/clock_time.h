#pragma once

#include <cstdint>
#include <string>

namespace lopline {

// A moment as `ls --full-time` shows it, to the second: "2024-05-01 12:34:56 +0200", the local
// time `utcOffsetSeconds` east of UTC at that moment. `seconds` count from 1970-01-01 00:00 UTC.
std::string clockTimeText(std::int64_t seconds, std::int32_t utcOffsetSeconds);

}  // namespace lopline
