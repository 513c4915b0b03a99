/*
 * Turns the text of the kernel's control group and mount listings into the folder that holds the
 * process's processor limit, and the text of the limit files into a number of processors. No file
 * is opened here: callers hand in the contents. For each hierarchy version, one helper finds the
 * group's path and another the mount, and the two are joined into a controller. The helpers pass
 * views into the caller's text, while the controller returned owns its strings.
 */
#include "text/cpu_controller.h"

#include <charconv>
#include <vector>

namespace lopline {
namespace {

// Empty parts are kept, since "0::/a" must give "0", "" and "/a"; a text ending in the separator
// gives a last empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

bool listHolds(std::string_view list, std::string_view item) {
  for (std::string_view part : split(list, ',')) {
    if (part == item) return true;
  }
  return false;
}

// The whole word must be a number: "max", "" and "5x" give none. A sign passes, so "-1" is left
// for ratio to refuse.
std::optional<double> numberOf(std::string_view word) {
  long long value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> ratio(std::optional<double> quota, std::optional<double> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return *quota / *period;
}

// The process's group in the hierarchy of the first version that holds the cpu controller, or
// in the second version's ("0::").
std::optional<std::string_view> groupPath(std::string_view cgroups, bool version2) {
  for (std::string_view line : split(cgroups, '\n')) {
    std::vector<std::string_view> fields = split(line, ':');
    if (fields.size() < 3) continue;
    bool second = fields[0] == "0" && fields[1].empty();
    if (version2 ? second : !second && listHolds(fields[1], "cpu")) {
      // Cut from the line, not taken from fields[2], because a path may itself hold colons:
      // "4:cpu,cpuacct:/a:b" skips 1 + 11 + 2 characters and gives "/a:b".
      return line.substr(fields[0].size() + fields[1].size() + 2);
    }
  }
  return std::nullopt;
}

// The mount of the hierarchy: its root within the hierarchy and its mount point; false where
// none shows.
bool hierarchyMount(std::string_view mounts, bool version2, std::string_view& root,
                    std::string_view& point) {
  // "36 27 0:32 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu"
  for (std::string_view line : split(mounts, '\n')) {
    std::vector<std::string_view> fields = split(line, ' ');
    // Optional fields may stand between the sixth field and the dash, so the dash is searched for,
    // from the first place it can have.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) continue;
    std::string_view type = fields[dash + 1];
    bool found = version2 ? type == "cgroup2"
                          : type == "cgroup" && listHolds(fields[dash + 3], "cpu");
    if (found) {
      root = fields[3];
      point = fields[4];
      return true;
    }
  }
  return false;
}

std::optional<CpuController> controllerOf(std::string_view cgroups, std::string_view mounts,
                                          bool version2) {
  std::optional<std::string_view> path = groupPath(cgroups, version2);
  std::string_view mountRoot;
  std::string_view point;
  if (!path || !hierarchyMount(mounts, version2, mountRoot, point)) return std::nullopt;
  CpuController controller{version2, std::string(point), std::string(point)};
  // A group outside the mount's root is not to be seen from here: the top stands for it.
  std::string_view root = mountRoot == "/" ? std::string_view() : mountRoot;
  // With mount root "/docker", path "/docker/ab" and mount point "/sys/fs/cgroup/cpu", the group
  // becomes "/sys/fs/cgroup/cpu/ab".
  if (path->substr(0, root.size()) == root) {
    std::string_view below = path->substr(root.size());
    if (!below.empty() && below != "/") {
      if (controller.group.ends_with('/')) controller.group.pop_back();
      controller.group.append(below);
    }
  }
  return controller;
}

}  // namespace

std::optional<CpuController> findCpuController(std::string_view cgroups, std::string_view mounts) {
  if (auto first = controllerOf(cgroups, mounts, false)) return first;
  return controllerOf(cgroups, mounts, true);
}

std::string parentFolder(const std::string& folder) {
  std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return folder;
  return folder.substr(0, slash);
}

std::optional<double> processorsOfCpuMax(std::string_view text) {
  // The line feed at the end must go first, or the second number would not parse.
  std::vector<std::string_view> words = split(trimmed(text), ' ');
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  return ratio(numberOf(words[0]), numberOf(words[1]));
}

std::optional<double> processorsOfCfs(std::string_view quota, std::string_view period) {
  return ratio(numberOf(trimmed(quota)), numberOf(trimmed(period)));
}

}  // namespace lopline
