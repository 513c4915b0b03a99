/*
 * Builds texts of known size for the tests and reads back what a run left on disk. Mismatches are
 * reported through GoogleTest's non-fatal checks, so a test goes on and shows its other
 * differences too. ScratchMount gives a test a file system of its own; a caller has to ask
 * mounted() before relying on it.
 */
#include "tests/end_to_end/disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace lopline::testing {
namespace {

// The bytes themselves when they are short, else their size and where they part from `other`.
std::string described(const std::string& bytes, const std::string& other) {
  if (bytes.size() <= 200) return "\"" + bytes + "\"";
  // Stops at the shorter end: if `bytes` is a prefix of `other`, the offset equals its size;
  // against an empty `other` it is 0.
  auto parted = std::mismatch(bytes.begin(), bytes.end(), other.begin(), other.end());
  return std::to_string(bytes.size()) + " bytes, first different at " +
         std::to_string(parted.first - bytes.begin());
}

}  // namespace

struct stat statOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string numberedLines(int from, int to) {
  std::string text;
  for (int line = from; line <= to; ++line) text += "line " + std::to_string(line) + "\r\n";
  return text;
}

std::string wideLines(int from, int to, std::size_t width) {
  std::string text;
  for (int line = from; line <= to; ++line) {
    std::string number = std::to_string(line);
    text += number + std::string(width - 2 - number.size(), '.') + "\r\n";
  }
  return text;
}

std::string accessControlListOf(const std::filesystem::path& path) {
  std::string command = "getfacl -cp '" + path.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, got);
    ::pclose(pipe);
  }
  return text;
}

void expectSameDisk(const DiskSnapshot& found, const DiskSnapshot& expected) {
  for (const auto& [name, bytes] : expected) {
    auto there = found.find(name);
    if (there == found.end()) {
      ADD_FAILURE() << "nothing under \"" << name << "\", expected " << described(bytes, "");
    } else if (there->second != bytes) {
      ADD_FAILURE() << "\"" << name << "\" holds " << described(there->second, bytes)
                    << ", expected " << described(bytes, there->second);
    }
  }
  for (const auto& [name, bytes] : found) {
    if (!expected.count(name)) {
      ADD_FAILURE() << "unexpected \"" << name << "\" holding " << described(bytes, "");
    }
  }
}

ScratchMount::ScratchMount(const std::filesystem::path& where, const char* type,
                           const char* options)
    : where_(where) {
  std::filesystem::create_directories(where_);
  if (::unshare(CLONE_NEWNS) != 0) return;
  // Without private propagation, a mount made in the new namespace could still spread to the one
  // it was copied from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  mounted_ = ::mount(type, where_.c_str(), type, 0, options) == 0;
}

ScratchMount::~ScratchMount() {
  // Detaching lazily works even while something has the file system open.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace lopline::testing
