#include "guard/file_attributes.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "sys/failure.h"

namespace lopline {
namespace {

constexpr std::string_view accessList = "system.posix_acl_access";

// Not for this file system or this process: left out without a word.
bool notForHere(int result) { return result == -ENOTSUP || result == -EPERM; }

// No such attribute, or none of its kind on this file system (ENOTSUP, which is EOPNOTSUPP on
// Linux).
bool noneThere(int result) { return result == 0 || result == -ENODATA || result == -ENOTSUP; }

}  // namespace

void copyAccessControlList(SystemCalls& system, int from, int to) {
  const std::string name(accessList);
  std::string value;
  int got = system.getAttribute(from, name, value);
  if (got == 0) {
    recordIfFailed(system.setAttribute(to, name, value));
    return;
  }
  if (!noneThere(got)) {
    recordIfFailed(got);
    return;
  }
  int removed = system.removeAttribute(to, name);
  if (!noneThere(removed)) recordIfFailed(removed);
}

void copyExtendedAttributes(SystemCalls& system, int from, int to) {
  std::string names;
  int listed = system.listAttributes(from, names);
  if (notForHere(listed) || recordIfFailed(listed)) return;
  std::string_view rest = names;
  while (!rest.empty()) {
    std::string name(rest.substr(0, rest.find('\0')));
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    if (name == accessList) continue;  // copyAccessControlList gives it
    std::string value;
    int got = system.getAttribute(from, name, value);
    // ENODATA: the attribute went away since the list was made.
    if (notForHere(got) || got == -ENODATA) continue;
    if (recordIfFailed(got)) return;
    int set = system.setAttribute(to, name, value);
    if (notForHere(set)) continue;
    if (recordIfFailed(set)) return;
  }
}

}  // namespace lopline
