/*
 * Counts line ends by their CRs, block by block, and finds where the line after the last one
 * starts. afterCr carries a CR LF split between blocks over, so blocks must come in file order.
 */
#include "text/line_count.h"

#include <cstring>

#include "text/line_scan.h"

namespace lopline {

bool LineCount::add(const char* text, std::size_t size, std::uint64_t offset, LineStart& start) {
  const char* from = text;
  std::size_t span = size;
  if (afterCr && span > 0 && *from == '\n') ++from, --span;
  afterCr = false;
  std::size_t crs = countCarriageReturns(from, span);
  if (crs == 0) {
    if (span > 0) lineOpen = true;
    return false;
  }
  lineEnds += static_cast<std::int64_t>(crs);
  const char* lastCr = static_cast<const char*>(memrchr(from, '\r', span));
  const char* next = lastCr + 1;
  const char* stop = from + span;
  afterCr = next == stop;
  if (next < stop && *next == '\n') ++next;
  lineOpen = next < stop;
  // Measured from text, so an LF skipped at the front still counts.
  start = {offset + static_cast<std::uint64_t>(next - text), lineEnds, afterCr};
  return true;
}

}  // namespace lopline
