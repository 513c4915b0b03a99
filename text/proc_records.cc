#include "text/proc_records.h"

#include <algorithm>
#include <charconv>

namespace lopline {
namespace {

// The lines of a text, one at a time.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

template <typename Number>
std::optional<Number> numberOf(std::string_view word, int base = 10) {
  Number value{};
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The words after `key` on the line that starts with it.
std::vector<std::string_view> fieldOf(std::string_view text, std::string_view key) {
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (line.starts_with(key)) return wordsOf(line.substr(key.size()));
  }
  return {};
}

}  // namespace

namespace {

// A flock lock as a line of /proc/locks, or of fdinfo after "lock:", tells of it:
// "1: FLOCK  ADVISORY  WRITE 1234 fd:01:131090 0 EOF"; a waiter's line has "->" after the
// number, and the process may show as 0 where it lies in another PID namespace.
struct FlockLine {
  int pid;
  unsigned major;
  unsigned minor;
  std::uint64_t inode;

  bool on(unsigned otherMajor, unsigned otherMinor, std::uint64_t otherInode) const {
    return major == otherMajor && minor == otherMinor && inode == otherInode;
  }
};

std::optional<FlockLine> flockLineOf(std::string_view line) {
  std::vector<std::string_view> words = wordsOf(line);
  if (words.size() < 6 || words[1] != "FLOCK") return std::nullopt;
  std::string_view place = words[5];
  std::size_t first = place.find(':');
  std::size_t second = place.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = numberOf<unsigned>(place.substr(0, first), 16);
  auto minor = numberOf<unsigned>(place.substr(first + 1, second - first - 1), 16);
  auto inode = numberOf<std::uint64_t>(place.substr(second + 1));
  auto pid = numberOf<int>(words[4]);
  if (!major || !minor || !inode || !pid) return std::nullopt;
  return FlockLine{*pid, *major, *minor, *inode};
}

}  // namespace

std::vector<int> flockHolders(std::string_view locks, unsigned major, unsigned minor,
                              std::uint64_t inode) {
  std::vector<int> holders;
  Lines lines(locks);
  std::string_view line;
  while (lines.next(line)) {
    std::optional<FlockLine> lock = flockLineOf(line);
    if (lock && lock->on(major, minor, inode)) holders.push_back(lock->pid);
  }
  return holders;
}

bool holdsFlock(std::string_view fdinfo, unsigned major, unsigned minor, std::uint64_t inode) {
  constexpr std::string_view key = "lock:";
  Lines lines(fdinfo);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.starts_with(key)) continue;
    std::optional<FlockLine> lock = flockLineOf(line.substr(key.size()));
    if (lock && lock->on(major, minor, inode)) return true;
  }
  return false;
}

std::optional<int> mountIdOf(std::string_view fdinfo) {
  std::vector<std::string_view> id = fieldOf(fdinfo, "mnt_id:");
  if (id.empty()) return std::nullopt;
  return numberOf<int>(id[0]);
}

std::optional<std::pair<unsigned, unsigned>> mountDeviceOf(std::string_view mountinfo, int id) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the mount's id, its
  // parent's, and its file system's device in decimal.
  Lines lines(mountinfo);
  std::string_view line;
  while (lines.next(line)) {
    std::vector<std::string_view> words = wordsOf(line);
    if (words.size() < 3 || numberOf<int>(words[0]) != id) continue;
    std::size_t colon = words[2].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto major = numberOf<unsigned>(words[2].substr(0, colon));
    auto minor = numberOf<unsigned>(words[2].substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return std::pair{*major, *minor};
  }
  return std::nullopt;
}

std::optional<Credentials> credentialsOf(std::string_view status) {
  // "Uid:" and "Gid:" each give the real, effective, saved and file system ids; "Groups:" the
  // further groups, none on a line of its own.
  std::vector<std::string_view> users = fieldOf(status, "Uid:");
  std::vector<std::string_view> groups = fieldOf(status, "Gid:");
  if (users.size() < 2 || groups.size() < 2) return std::nullopt;
  auto user = numberOf<std::uint32_t>(users[1]);
  auto group = numberOf<std::uint32_t>(groups[1]);
  if (!user || !group) return std::nullopt;
  Credentials credentials{*user, *group, {}};
  for (std::string_view word : fieldOf(status, "Groups:")) {
    auto further = numberOf<std::uint32_t>(word);
    if (!further) return std::nullopt;
    credentials.groups.push_back(*further);
  }
  return credentials;
}

bool hasEnded(std::string_view status) {
  // "State:\tZ (zombie)", or X (dead) for the moment before the process goes.
  std::vector<std::string_view> state = fieldOf(status, "State:");
  return !state.empty() && (state[0] == "Z" || state[0] == "X");
}

std::optional<std::uint32_t> effectiveUserOf(std::string_view status) {
  // "Uid:\treal\teffective\tsaved\tfile system"
  std::vector<std::string_view> ids = fieldOf(status, "Uid:");
  if (ids.size() < 2) return std::nullopt;
  return numberOf<std::uint32_t>(ids[1]);
}

bool hasCapability(std::string_view status, int capability) {
  std::vector<std::string_view> mask = fieldOf(status, "CapEff:");
  if (mask.empty() || capability < 0 || capability > 63) return false;
  auto bits = numberOf<std::uint64_t>(mask[0], 16);
  return bits && (*bits >> capability & 1) != 0;
}

bool idMapped(std::string_view map, std::uint32_t id) {
  // "inside outside count" a range per line, the first column as this process sees the ids.
  Lines lines(map);
  std::string_view line;
  while (lines.next(line)) {
    std::vector<std::string_view> words = wordsOf(line);
    if (words.size() < 3) continue;
    auto inside = numberOf<std::uint64_t>(words[0]);
    auto count = numberOf<std::uint64_t>(words[2]);
    if (inside && count && id >= *inside && id - *inside < *count) return true;
  }
  return false;
}

std::optional<unsigned> openFlagsOf(std::string_view fdinfo) {
  std::vector<std::string_view> flags = fieldOf(fdinfo, "flags:");
  if (flags.empty()) return std::nullopt;
  return numberOf<unsigned>(flags[0], 8);
}

bool mapsEveryId(std::string_view map) {
  // "         0          0 4294967295\n": one range from 0 to the last id; 4294967295 itself,
  // (uid_t)-1, is no id.
  if (map.ends_with('\n')) map.remove_suffix(1);
  if (map.find('\n') != std::string_view::npos) return false;
  std::vector<std::string_view> words = wordsOf(map);
  return words.size() == 3 && numberOf<std::uint32_t>(words[0]) == 0u &&
         numberOf<std::uint32_t>(words[1]) == 0u &&
         numberOf<std::uint32_t>(words[2]) == 4294967295u;
}

std::optional<std::uint32_t> soleNumberOf(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> words = wordsOf(text);
  if (words.size() != 1) return std::nullopt;
  return numberOf<std::uint32_t>(words[0]);
}

bool procHidesProcesses(std::string_view mountinfo) {
  // The mount point is the fifth word; the file system's type and options follow the "-".
  bool hides = false;
  Lines lines(mountinfo);
  std::string_view line;
  while (lines.next(line)) {
    std::vector<std::string_view> words = wordsOf(line);
    auto separator = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || words[4] != "/proc" || words.end() - separator < 4 ||
        separator[1] != "proc") {
      continue;
    }
    // A later mount at /proc covers the earlier ones: its options are the ones in force.
    hides = false;
    std::string_view options = separator[3];
    for (std::size_t at = 0; at <= options.size();) {
      std::size_t comma = std::min(options.find(',', at), options.size());
      std::string_view option = options.substr(at, comma - at);
      if (option.starts_with("hidepid=")) {
        std::string_view value = option.substr(8);
        hides = value != "0" && value != "off";
      }
      at = comma + 1;
    }
  }
  return hides;
}

bool mapsSharedWritable(std::string_view maps, const std::vector<DeviceNumber>& devices,
                        std::uint64_t inode) {
  // "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:2d 1311   /srv/app.log": the range, the
  // permissions (read, write, execute, shared or private), the offset, the device in
  // hexadecimal and the inode.
  Lines lines(maps);
  std::string_view line;
  while (lines.next(line)) {
    std::vector<std::string_view> words = wordsOf(line);
    if (words.size() < 5 || words[1].size() != 4 || words[1][1] != 'w' || words[1][3] != 's' ||
        numberOf<std::uint64_t>(words[4]) != inode) {
      continue;
    }
    std::size_t colon = words[3].find(':');
    if (colon == std::string_view::npos) continue;
    auto major = numberOf<unsigned>(words[3].substr(0, colon), 16);
    auto minor = numberOf<unsigned>(words[3].substr(colon + 1), 16);
    if (major && minor &&
        std::find(devices.begin(), devices.end(), DeviceNumber{*major, *minor}) != devices.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace lopline
