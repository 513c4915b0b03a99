#pragma once

namespace lopline {

// Puts something on each of the standard descriptors 0, 1 and 2 that the process was started
// without, before anything else is opened: otherwise the file being cut, or the new file, would
// take that number and the messages meant for standard output would land in it. What takes a
// closed place is /dev/null opened for reading only, so a write there still fails as a write to
// a closed handle does.
void occupyClosedStandardDescriptors();

}  // namespace lopline
