#pragma once

#include <filesystem>
#include <string>

namespace lopline::testing {

// The lines lopline writes to standard error, as the end-to-end tests expect them.

// The line about `name` that tells of the former file of an earlier run lying at `leftover`:
// its size and the local time of its last write, as the C library shows them.
std::string leftoverLine(const std::string& name, const std::filesystem::path& leftover);

}  // namespace lopline::testing
