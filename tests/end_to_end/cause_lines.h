#pragma once

#include <filesystem>
#include <string>

namespace lopline::testing {

// The lines lopline writes to standard error, as the end-to-end tests expect them.

// Another program holds the file `name` open for writing.
std::string writtenElsewhereLine(const std::string& name);

// A break ended the run on `name`.
std::string brokenOffLine(const std::string& name);

// `name` is a symbolic link to `target`.
std::string symbolicLinkLine(const std::string& name, const std::string& target);

// The line about `name` that tells of the former file of an earlier run lying at `leftover`:
// its size and the local time of its last write, as the C library shows them.
std::string leftoverLine(const std::string& name, const std::filesystem::path& leftover);

// What the lines after the usage line and message #oo1 tell of a hexadecimal count that the
// shell may have changed.
extern const std::string hexadecimalQuoting;

// After the usage line: of a run that typed nothing, and of one that typed only `name`.
std::string nothingTypedLine();
std::string noLineCountLine(const std::string& name);

// The run's `user` may not write to the directory of `name`, shown as `directory` ("" for the
// current one).
std::string directoryNotWritableLine(const std::string& name, const std::string& directory,
                                     const std::string& user);

}  // namespace lopline::testing
