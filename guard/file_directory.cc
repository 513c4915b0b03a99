#include "guard/file_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "sys/failure.h"
#include "guard/failure_causes.h"

namespace lopline {
namespace {

// As many links as the kernel itself follows in one name.
constexpr int linkLimit = 40;

// Puts the names of `path` in front of `names`, in order; an empty name stands for a slash.
void prependNames(std::string_view path, std::deque<std::string>& names) {
  std::deque<std::string> split;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") split.emplace_back(name);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  names.insert(names.begin(), split.begin(), split.end());
}

// Puts `name` at the end of a path given as its names, as far as the path is known to lead
// through directories: ".." takes back the name before it, and leads nowhere above "/".
void appendName(const std::string& name, bool absolute, std::vector<std::string>& names) {
  if (name == ".." && !names.empty() && names.back() != "..") {
    names.pop_back();
  } else if (name != ".." || !absolute) {
    names.push_back(name);
  }
}

// One place on the way: a descriptor that stands for it, and what it is.
struct Step {
  int descriptor = -1;
  FileStatus status;
};

class Walk {
 public:
  // `entryName` is the file's name in the directory at the end of the way.
  Walk(SystemCalls& system, uid_t runUser, const std::string& entryName)
      : system_(system), runUser_(runUser), entryName_(entryName) {}
  ~Walk() { release(current_); }

  // Goes along `path` from the current directory, or from / when it starts with a slash.
  // Returns false with the failure pending.
  bool along(std::string_view path);
  Step& current() { return current_; }

 private:
  bool start(const std::string& from);
  bool enter(const std::string& name);
  bool follow(const Step& link);
  // Passing from what `left` owns into what `entered` owns is safe when the one left is root's,
  // both are the same user's, or the one left is the run's own user's and the one entered
  // root's: only root, or the user who runs it, could then have laid the way.
  bool safeStep(uid_t left, uid_t entered) const {
    return left == 0 || left == entered || (left == runUser_ && entered == 0);
  }
  bool open(int directory, const std::string& name, Step& step);
  // Refuses the way unless it is `safe`: it leads from what `first` owns into what `second`
  // owns, or (sharedLink) through `first`'s link in `second`'s directory for all. The file
  // really lies where the names `ahead`, then those still to come, lead from the place reached
  // so far (from / when `ahead` is an absolute path).
  bool refuseUnless(bool safe, FailureCause::Kind kind, uid_t first, uid_t second,
                    std::string_view ahead);
  std::string pathAhead(std::string_view ahead) const;
  void release(Step& step);

  SystemCalls& system_;
  uid_t runUser_;
  const std::string& entryName_;
  Step current_;
  // The directories passed so far, as names from where the way started.
  bool absolute_ = false;
  std::vector<std::string> reached_;
  uid_t leftOwner_ = 0;  // the owner of what the last step left: a directory or a link
  std::deque<std::string> names_;
  int links_ = 0;
};

bool Walk::along(std::string_view path) {
  if (!start(path.starts_with('/') ? "/" : ".")) return false;
  prependNames(path, names_);
  while (!names_.empty()) {
    std::string name = std::move(names_.front());
    names_.pop_front();
    if (!enter(name)) return false;
  }
  return true;
}

bool Walk::start(const std::string& from) {
  Step step;
  if (!open(currentDirectory, from, step)) return false;
  release(current_);
  current_ = step;
  leftOwner_ = step.status.mode.owner;
  absolute_ = from == "/";
  reached_.clear();
  return true;
}

bool Walk::enter(const std::string& name) {
  Step next;
  if (!open(current_.descriptor, name, next)) return false;
  if (next.status.symlink) {
    bool followed = follow(next);
    release(next);
    return followed;
  }
  if (!next.status.directory) {
    release(next);
    recordSystemError(ENOTDIR);
    return false;
  }
  if (!refuseUnless(safeStep(leftOwner_, next.status.mode.owner), FailureCause::Kind::unsafePath,
                    leftOwner_, next.status.mode.owner, name)) {
    release(next);
    return false;
  }
  release(current_);
  current_ = next;
  leftOwner_ = next.status.mode.owner;
  appendName(name, absolute_, reached_);
  return true;
}

// A link leads on from where it lies: its target's names come next, from / when absolute. The
// target is read from the descriptor whose owner was looked at: whoever may rename in the
// directory could by now have put another link under the name.
bool Walk::follow(const Step& link) {
  if (++links_ > linkLimit) {
    recordSystemError(ELOOP);
    return false;
  }
  std::string target;
  if (recordIfFailed(system_.readLink(link.descriptor, target))) return false;
  const FileStatus& here = current_.status;
  bool shared = (here.mode.permissions & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  uid_t maker = link.status.mode.owner;
  if (!refuseUnless(!shared || maker == here.mode.owner || maker == runUser_,
                    FailureCause::Kind::sharedLink, maker, here.mode.owner, target) ||
      !refuseUnless(safeStep(leftOwner_, maker), FailureCause::Kind::unsafePath, leftOwner_,
                    maker, target)) {
    return false;
  }
  leftOwner_ = maker;
  if (target.starts_with('/')) {
    Step root;
    if (!open(currentDirectory, "/", root)) return false;
    bool safe = refuseUnless(safeStep(maker, root.status.mode.owner),
                             FailureCause::Kind::unsafePath, maker, root.status.mode.owner, target);
    release(current_);
    current_ = root;
    if (!safe) return false;
    leftOwner_ = root.status.mode.owner;
    absolute_ = true;
    reached_.clear();
  }
  prependNames(target, names_);
  return true;
}

bool Walk::open(int directory, const std::string& name, Step& step) {
  int descriptor = system_.openPathStep(directory, name);
  if (recordIfFailed(descriptor)) return false;
  step.descriptor = descriptor;
  if (!recordIfFailed(system_.fileStatus(descriptor, step.status))) return true;
  release(step);
  return false;
}

bool Walk::refuseUnless(bool safe, FailureCause::Kind kind, uid_t first, uid_t second,
                        std::string_view ahead) {
  if (safe) return true;
  FailureCause cause = causeOfKind(kind);
  cause.firstUser = userText(system_, first);
  cause.secondUser = userText(system_, second);
  cause.path = pathAhead(ahead);
  setPendingFailure(unsafePathFailure, cause);
  return false;
}

std::string Walk::pathAhead(std::string_view ahead) const {
  bool absolute = absolute_ || ahead.starts_with('/');
  std::vector<std::string> names = ahead.starts_with('/') ? std::vector<std::string>() : reached_;
  std::deque<std::string> rest(names_);
  prependNames(ahead, rest);
  for (const std::string& name : rest) appendName(name, absolute, names);
  appendName(entryName_, absolute, names);
  std::string path = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) path += (i > 0 ? "/" : "") + names[i];
  return path;
}

void Walk::release(Step& step) {
  if (step.descriptor >= 0) system_.close(step.descriptor);
  step.descriptor = -1;
}

}  // namespace

FileDirectory::FileDirectory(SystemCalls& system, std::string_view fileName)
    : system_(system), fileName_(fileName) {
  std::size_t slash = fileName.rfind('/');
  // "/log" lies in "/", "logs/x.log" in "logs/"; a name that ends in a slash leaves an empty
  // name, which names no file.
  path_ = slash == std::string_view::npos ? "." : std::string(fileName.substr(0, slash + 1));
  entryName_ = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
}

FileDirectory::~FileDirectory() {
  if (descriptor_ >= 0) system_.close(descriptor_);
}

void FileDirectory::open() {
  Walk walk(system_, system_.effectiveUser(), entryName_);
  if (!walk.along(path_)) return;
  int descriptor = system_.reopenDirectory(walk.current().descriptor);
  if (recordIfFailed(descriptor)) return;
  descriptor_ = descriptor;
  status_ = walk.current().status;
}

}  // namespace lopline
