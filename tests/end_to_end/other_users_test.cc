// Runs set against what another user (nobody) may do to a file that is not theirs: a default
// access control list on the directory that holds it, a symbolic link or a directory of theirs
// on the way to it, a group they may not give, a file they may write but do not own. Whatever
// they do, the new file lets nobody do more than the former file let them, a run follows no
// way that another user could have laid, and a run that could not hand the new file to the
// former file's owner refuses before anything moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "tests/end_to_end/cause_lines.h"
#include "tests/end_to_end/disk.h"
#include "tests/end_to_end/program.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Path = std::filesystem::path;

constexpr uid_t stranger = 1234;     // neither root nor nobody, and in no group of theirs
constexpr uid_t groupMember = 4321;  // another such user, put in nobody's group
constexpr gid_t users = 100;         // a group that nobody may be put in

// The ten lines every file here starts with, and the three ends of a run on them.
const std::string original = numberedLines(1, 10);

struct RunEnd {
  const char* title;
  std::vector<std::string> arguments;  // after the file's name
  int firstKept;
  int lastKept;

  // No more lines than asked for: the former file goes back under its name.
  bool notNecessary() const { return lastKept - firstKept + 1 == 10; }
};

const RunEnd runEnds[] = {
    {"tail", {"4"}, 7, 10}, {"head", {"4", "1"}, 1, 4}, {"notNecessary", {"50"}, 1, 10}};

std::vector<std::string> argumentsFor(const std::string& name, const RunEnd& end) {
  std::vector<std::string> arguments{name};
  arguments.insert(arguments.end(), end.arguments.begin(), end.arguments.end());
  return arguments;
}

// The whole output of a run of `end` on the ten lines that finishes.
std::string finishedOutput(const std::string& name, const RunEnd& end) {
  if (end.notNecessary()) return notNecessaryOutput(name);
  if (end.arguments.size() == 2) return headOutput(name, "4");
  return tailOutput(name, "4", 6, {40, 100});
}

Path makeDirectory(const Path& path, uid_t owner, mode_t bits) {
  std::filesystem::create_directory(path);
  EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  EXPECT_EQ(::chmod(path.c_str(), bits), 0) << path;
  return path;
}

// A file of the ten lines with `owner`, `group` and `bits`, and no access control list but
// `aclEntries` (setfacl's -m words; none when empty), whatever its directory would hand down.
void makeFile(const Path& path, uid_t owner, gid_t group, mode_t bits,
              const std::string& aclEntries = "") {
  // A new file each time, its list (handed down by the directory, if any) taken off, as
  // setfacl -b does, without the tool.
  std::filesystem::remove(path);
  writeFile(path, original);
  ASSERT_TRUE(::removexattr(path.c_str(), "system.posix_acl_access") == 0 || errno == ENODATA ||
              errno == EOPNOTSUPP)
      << path;
  if (!aclEntries.empty()) {
    std::string setfacl = "setfacl -m " + aclEntries + " '" + path.string() + "'";
    ASSERT_EQ(std::system(setfacl.c_str()), 0) << setfacl;
  }
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), bits), 0) << path;
}

// Whether `user`, in their group of the same number and in `groups`, may open `path` so.
bool mayOpen(uid_t user, const std::vector<gid_t>& groups, const Path& path, int flags) {
  return doneAs(user, user, groups, [&] {
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  });
}

// What a file is to those who are not root: its bits, owner, group and access control list, and
// whether nobody and a member of nobody's group may read it and write it.
struct Access {
  mode_t bits;
  uid_t owner;
  gid_t group;
  std::string acl;
  bool nobodyReads, nobodyWrites, groupMemberReads, groupMemberWrites;

  bool operator==(const Access&) const = default;
};

Access accessOf(const Path& path) {
  struct stat info = statOf(path);
  return {info.st_mode & 07777u,
          info.st_uid,
          info.st_gid,
          accessControlListOf(path),
          mayOpen(nobody, {}, path, O_RDONLY),
          mayOpen(nobody, {}, path, O_WRONLY),
          mayOpen(groupMember, {nobody}, path, O_RDONLY),
          mayOpen(groupMember, {nobody}, path, O_WRONLY)};
}

void PrintTo(const Access& access, std::ostream* out) {
  *out << "bits 0" << std::oct << access.bits << std::dec << ", owner " << access.owner
       << ", group " << access.group << ", nobody reads " << access.nobodyReads << " writes "
       << access.nobodyWrites << ", a member of nobody's group reads " << access.groupMemberReads
       << " writes " << access.groupMemberWrites << ", list:\n"
       << access.acl;
}

class OtherUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set another user against the run";
    ::chmod(scratch_.path().c_str(), 0755);
  }

  // Whether a test can give a file an access control list here: only the rows that set one
  // need setfacl, and a file system that keeps them.
  bool accessListsSettable() {
    Path probe = scratch_ / "probe";
    writeFile(probe, "");
    std::string setfacl = "setfacl -m u:nobody:r '" + probe.string() + "' 2>/dev/null";
    bool set = std::system(setfacl.c_str()) == 0;
    std::filesystem::remove(probe);
    return set;
  }
  std::string noAccessLists() const {
    return "no setfacl, or no access control lists on " + scratch_.path().string();
  }

  ScratchDirectory scratch_;
};

// ---------------------------------------------------------------------------------------------
// A default access control list on the directory.

struct InheritCase {
  const char* title;
  uid_t directoryOwner;
  mode_t bits;
  std::string aclEntries;  // of the file itself
};

void PrintTo(const InheritCase& row, std::ostream* out) { *out << row.title; }

class InheritedListTest : public OtherUsersTest,
                          public ::testing::WithParamInterface<InheritCase> {};

// The owner of the directory (or root, for nobody) hands nobody every right on whatever is
// created in it. Root's file, read-only to nobody or closed to them, stays so after a run in
// each of its ends: the new file has the former file's list, not the directory's.
TEST_P(InheritedListTest, TheNewFileHasTheFormerFilesListNotTheDirectorys) {
  const InheritCase& row = GetParam();
  if (!accessListsSettable()) GTEST_SKIP() << noAccessLists();
  Path directory = makeDirectory(scratch_ / "logs", row.directoryOwner, 0755);
  std::string setDefault = "setfacl -d -m u:nobody:rwx,m:rwx '" + directory.string() + "'";
  ASSERT_EQ(std::system(setDefault.c_str()), 0);
  Path log = directory / "app.log";
  for (const RunEnd& end : runEnds) {
    SCOPED_TRACE(end.title);
    std::filesystem::remove(directory / temporaryName);  // what an earlier end left, if it failed
    makeFile(log, 0, 0, row.bits, row.aclEntries);
    Access before = accessOf(log);
    ProgramRun run = runLopline(scratch_.path(), argumentsFor("logs/app.log", end));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, finishedOutput("logs/app.log", end));
    EXPECT_EQ(readFile(log), numberedLines(end.firstKept, end.lastKept));
    EXPECT_EQ(accessOf(log), before);
    EXPECT_EQ(whatLiesAt(directory / temporaryName), "<none>");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InheritedListTest,
    ::testing::Values(InheritCase{"rootsDirectoryPrivateFile", 0, 0640, ""},
                      InheritCase{"rootsDirectoryReadableFile", 0, 0664, ""},
                      InheritCase{"nobodysDirectoryPrivateFile", nobody, 0640, ""},
                      InheritCase{"nobodysDirectoryReadableFile", nobody, 0664, ""},
                      InheritCase{"nobodysDirectorySetGroupIdFile", nobody, 02640, ""},
                      InheritCase{"nobodysDirectoryFileWithAListOfItsOwn", nobody, 0640,
                                  "u:1234:r"}),
    [](const auto& info) { return std::string(info.param.title); });

// ---------------------------------------------------------------------------------------------
// Links and directories of another user on the way to the file.

struct PathCase {
  const char* title;
  std::function<void(const Path& scratch)> arrange;  // what is made beside the common layout
  std::string name;                                  // as typed, from the scratch directory
  bool asPlainUser;                                  // the run is nobody's, else root's
  std::string cut;  // the file the run cuts, from the scratch directory; empty: refused
  // What standard error tells of a refusal, from the scratch directory's path.
  std::function<std::string(const Path& scratch)> errors = {};
};

// The refusal of a way from nobody's directory or link into one of `entered` (root's unless
// told), the file `name` really lying at `path` (SCRATCH at its start standing for the scratch
// directory).
std::function<std::string(const Path&)> wayRefused(const std::string& name,
                                                   const std::string& path,
                                                   const std::string& entered = "root") {
  return [name, path, entered](const Path& scratch) {
    std::string real = path.starts_with("SCRATCH") ? scratch.string() + path.substr(7) : path;
    return "lopline: " + name + ": its path passes from a directory or link of nobody into one "
           "of " + entered + ", and nobody could lead the run elsewhere: name the file by the "
           "path it really lies at, " + real + "\n";
  };
}

// The refusal of nobody's link in root's sticky directory that all may write to.
std::function<std::string(const Path&)> sharedLinkRefused(const std::string& name,
                                                          const std::string& path) {
  return [name, path](const Path&) {
    return "lopline: " + name + ": its path follows a link that nobody made in a directory of "
           "root that anyone may write to: name the file by the path it really lies at, " +
           path + "\n";
  };
}

void PrintTo(const PathCase& row, std::ostream* out) { *out << row.title; }

class PathTest : public OtherUsersTest, public ::testing::WithParamInterface<PathCase> {};

void makeLink(const std::string& target, const Path& at, uid_t owner) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

// The common layout: root's private directory `secret` with root's private file, nobody's own
// directory `nobodys` with nobody's file `own.log` in `nobodys/real`, root's directory
// `srv/log` with root's file, and `shared`, sticky and open to all, as /tmp is.
void arrangeCommonLayout(const Path& scratch) {
  makeDirectory(scratch / "secret", 0, 0700);
  makeFile(scratch / "secret" / "app.log", 0, 0, 0600);
  makeDirectory(scratch / "nobodys", nobody, 0755);
  makeDirectory(scratch / "nobodys" / "real", nobody, 0755);
  makeFile(scratch / "nobodys" / "real" / "own.log", nobody, nobody, 0644);
  makeDirectory(scratch / "srv", 0, 0755);
  makeDirectory(scratch / "srv" / "log", 0, 0755);
  makeFile(scratch / "srv" / "log" / "app.log", 0, 0, 0640);
  makeDirectory(scratch / "shared", 0, 01777);
}

// nobody's directory `shared/mine` with nobody's file, and nobody's link `shared/app` to it.
void arrangeNobodysLinkInShared(const Path& scratch) {
  makeDirectory(scratch / "shared" / "mine", nobody, 0755);
  makeFile(scratch / "shared" / "mine" / "own.log", nobody, nobody, 0644);
  makeLink("mine", scratch / "shared" / "app", nobody);
}

// nobody's directory `srv/mine` in root's, with nobody's file, and nobody's link `nobodys/logs`
// to it by its full path, as a user's ~/logs leads to /srv/me/logs.
void arrangeNobodysLinkToTheirDirectoryInRoots(const Path& scratch) {
  makeDirectory(scratch / "srv" / "mine", nobody, 0755);
  makeFile(scratch / "srv" / "mine" / "own.log", nobody, nobody, 0644);
  makeLink((scratch / "srv" / "mine").string(), scratch / "nobodys" / "logs", nobody);
}

// A way that another user could have laid, or changed while the run follows it, is refused
// before anything moves; one that only root or the run's own user could lay is followed.
TEST_P(PathTest, FollowsOnlyAWayNoOtherUserCouldLay) {
  const PathCase& row = GetParam();
  arrangeCommonLayout(scratch_.path());
  row.arrange(scratch_.path());
  DiskSnapshot before = snapshot(scratch_.path());
  Path secret = scratch_ / "secret" / "app.log";
  Access secretBefore = accessOf(secret);

  RunOptions options = row.asPlainUser ? asNobody() : RunOptions{};
  ProgramRun run = runLopline(scratch_.path(), {row.name, "4"}, options);
  DiskSnapshot expected = before;
  EXPECT_EQ(run.errors, row.errors ? row.errors(scratch_.path()) : "");
  if (row.cut.empty()) {
    EXPECT_EQ(run.output, banner + failureLine);
    EXPECT_EQ(run.status, 1);
  } else {
    EXPECT_EQ(run.output, tailOutput(row.name, "4", 6, {40, 100}));
    EXPECT_EQ(run.status, 0);
    expected[row.cut] = numberedLines(7, 10);
  }
  expectSameDisk(snapshot(scratch_.path()), expected);
  EXPECT_EQ(accessOf(secret), secretBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PathTest,
    ::testing::Values(
        // nobody puts a link where root's job expects their directory of logs.
        PathCase{"aUsersLinkToRootsDirectory",
                 [](const Path& s) {
                   makeLink((s / "secret").string(), s / "nobodys" / "logs", nobody);
                 },
                 "nobodys/logs/app.log", false, "",
                 wayRefused("nobodys/logs/app.log", "SCRATCH/secret/app.log")},
        PathCase{"aUsersRelativeLinkOutOfTheirDirectory",
                 [](const Path& s) { makeLink("../secret", s / "nobodys" / "logs", nobody); },
                 "nobodys/logs/app.log", false, "",
                 wayRefused("nobodys/logs/app.log", "secret/app.log")},
        // In a sticky directory open to all, as /tmp.
        PathCase{"aUsersLinkInAStickyDirectoryToRootsDirectory",
                 [](const Path& s) { makeLink("../secret", s / "shared" / "app", nobody); },
                 "shared/app/app.log", false, "",
                 sharedLinkRefused("shared/app/app.log", "secret/app.log")},
        // Only whose link it is tells these two apart: it leads to nobody's directory beside it.
        PathCase{"aUsersLinkInAStickyDirectoryToTheirOwn", arrangeNobodysLinkInShared,
                 "shared/app/own.log", false, "",
                 sharedLinkRefused("shared/app/own.log", "shared/mine/own.log")},
        // nobody may rename root's directory away from inside their own and put another there.
        PathCase{"rootsDirectoryInsideAUsersDirectory",
                 [](const Path& s) {
                   makeDirectory(s / "nobodys" / "roots", 0, 0755);
                   makeFile(s / "nobodys" / "roots" / "app.log", 0, 0, 0600);
                 },
                 "nobodys/roots/app.log", false, "",
                 wayRefused("nobodys/roots/app.log", "nobodys/roots/app.log")},
        PathCase{"backOutOfAUsersDirectory", [](const Path&) {}, "nobodys/../secret/app.log", false,
                 "", wayRefused("nobodys/../secret/app.log", "secret/app.log")},
        PathCase{"theFileItselfALinkOfRoots",
                 [](const Path& s) { makeLink("secret/app.log", s / "app.log", 0); }, "app.log",
                 false, "",
                 [](const Path&) { return symbolicLinkLine("app.log", "secret/app.log"); }},
        // Ways that only root, or the run's own user, could have laid.
        PathCase{"rootsLinkToRootsDirectory",
                 [](const Path& s) { makeLink((s / "srv" / "log").string(), s / "log", 0); },
                 "log/app.log", false, "srv/log/app.log"},
        PathCase{"rootsRelativeLinkToRootsDirectory",
                 [](const Path& s) { makeLink("srv/log", s / "log", 0); }, "log/app.log", false,
                 "srv/log/app.log"},
        PathCase{"rootThroughAUsersLinkWithinTheirDirectory",
                 [](const Path& s) { makeLink("real", s / "nobodys" / "logs", nobody); },
                 "nobodys/logs/own.log", false, "nobodys/real/own.log"},
        PathCase{"theUserThroughTheirOwnLinkInAStickyDirectory", arrangeNobodysLinkInShared,
                 "shared/app/own.log", true, "shared/mine/own.log"},
        // Out of the run's own user's link or directory into root's: only that user could have
        // laid the way, for their own run; root's run on it is refused, as another user's would.
        PathCase{"theUserThroughTheirOwnLinkIntoRootsDirectoryThenTheirs",
                 arrangeNobodysLinkToTheirDirectoryInRoots, "nobodys/logs/own.log", true,
                 "srv/mine/own.log"},
        PathCase{"rootThroughAUsersLinkIntoRootsDirectoryThenTheirs",
                 arrangeNobodysLinkToTheirDirectoryInRoots, "nobodys/logs/own.log", false, "",
                 wayRefused("nobodys/logs/own.log", "SCRATCH/srv/mine/own.log")},
        PathCase{"theUserBackOutOfTheirOwnDirectory", [](const Path&) {},
                 "nobodys/../nobodys/real/own.log", true, "nobodys/real/own.log"},
        // Out of the run's own user's link straight into a third user's directory.
        PathCase{"theUserThroughTheirOwnLinkIntoAThirdUsersDirectory",
                 [](const Path& s) {
                   makeDirectory(s / "nobodys" / "theirs", stranger, 0755);
                   makeFile(s / "nobodys" / "theirs" / "own.log", nobody, nobody, 0644);
                   makeLink("theirs", s / "nobodys" / "logs", nobody);
                 },
                 "nobodys/logs/own.log", true, "",
                 wayRefused("nobodys/logs/own.log", "nobodys/theirs/own.log", "1234")}),
    [](const auto& info) { return std::string(info.param.title); });

// ---------------------------------------------------------------------------------------------
// A plain user's own file in a group they may not give.

struct GroupCase {
  const char* title;
  gid_t group;
  mode_t bits;
  std::string aclEntries;
  bool groupKept;
};

void PrintTo(const GroupCase& row, std::ostream* out) { *out << row.title; }

class GroupTest : public OtherUsersTest, public ::testing::WithParamInterface<GroupCase> {};

// nobody, in the group users as well as their own, cuts their own file. Where the file's group
// is one they may give, the new file keeps it with its bits and list. Where it is not, the new
// file is nobody's group's, and that group gets no right on it: the group bits, and with them
// the mask of a list, are cleared, exactly as chmod g-rwx clears them on the former file; so is
// a set-group-ID bit, which stood for the former group.
TEST_P(GroupTest, AGroupThatCannotBeKeptGetsNoRights) {
  const GroupCase& row = GetParam();
  if (!row.aclEntries.empty() && !accessListsSettable()) GTEST_SKIP() << noAccessLists();
  Path directory = makeDirectory(scratch_ / "logs", nobody, 0755);
  Path log = directory / "own.log";
  Path reference = directory / "reference";
  makeFile(reference, nobody, row.group, row.bits, row.aclEntries);
  if (!row.groupKept) {
    ASSERT_EQ(std::system(("chmod g-rwxs '" + reference.string() + "'").c_str()), 0);
    ASSERT_EQ(::chown(reference.c_str(), nobody, nobody), 0);
  }
  Access cleared = accessOf(reference);
  std::filesystem::remove(reference);

  for (const RunEnd& end : runEnds) {
    SCOPED_TRACE(end.title);
    std::filesystem::remove(directory / temporaryName);  // what an earlier end left, if it failed
    makeFile(log, nobody, row.group, row.bits, row.aclEntries);
    Access before = accessOf(log);
    ProgramRun run =
        runLopline(directory, argumentsFor("own.log", end), asUser(nobody, nobody, {users}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, finishedOutput("own.log", end));
    EXPECT_EQ(readFile(log), numberedLines(end.firstKept, end.lastKept));
    EXPECT_EQ(accessOf(log), end.notNecessary() ? before : cleared);
    EXPECT_EQ(whatLiesAt(directory / temporaryName), "<none>");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GroupTest,
    ::testing::Values(GroupCase{"rootsGroupReads", 0, 0640, "", false},
                      GroupCase{"rootsGroupWrites", 0, 0660, "", false},
                      GroupCase{"rootsGroupAndOthersRead", 0, 0644, "", false},
                      GroupCase{"rootsGroupWithANamedEntry", 0, 0640, "u:1234:r", false},
                      GroupCase{"rootsGroupSetGroupId", 0, 02750, "", false},
                      GroupCase{"usersKept", users, 0640, "", true},
                      GroupCase{"usersKeptWithANamedEntry", users, 0640, "u:1234:r", true}),
    [](const auto& info) { return std::string(info.param.title); });

// ---------------------------------------------------------------------------------------------
// A plain user's own file in a group that their user namespace does not map.

// Whether a plain user may make a user namespace here: the kernel may forbid it
// (kernel.unprivileged_userns_clone, user.max_user_namespaces, a security module).
bool plainUsersMakeNamespaces() {
  return std::system("setpriv --reuid=65534 --regid=65534 --clear-groups unshare --user "
                     "--map-user=65534 --map-group=65534 true >/dev/null 2>&1") == 0;
}

constexpr const char* noPlainNamespaces =
    "a plain user may not make a user namespace here (unprivileged user namespaces are off)";

// The run as `user` in `group`, in a user namespace of theirs that maps them to themselves and
// their group to nogroup, as `unshare --user --map-user=USER --map-group=65534` does.
RunOptions inNamespaceOfTheirOwn(uid_t user, gid_t group) {
  RunOptions options = asUser(user, group);
  options.launcher = {"/usr/bin/unshare", "--user", "--map-user=" + std::to_string(user),
                      "--map-group=65534"};
  return options;
}

// In a user namespace of their own that maps them to themselves and their group to nogroup, a
// user cuts their own file. Every group that the namespace does not map reads as nogroup there,
// and nogroup is theirs to give: the file's group cannot be told from it, so it is not taken as
// kept. The new file is nogroup's, the group it was made with, and that group gets none of the
// former group's rights; a file that really is nogroup's loses them too.
struct NamespaceGroupCase {
  const char* title;
  gid_t group;
  mode_t bits;
};

void PrintTo(const NamespaceGroupCase& row, std::ostream* out) { *out << row.title; }

class NamespaceGroupTest : public OtherUsersTest,
                           public ::testing::WithParamInterface<NamespaceGroupCase> {};

TEST_P(NamespaceGroupTest, AGroupThatReadsAsEveryUnmappedGroupIsNotKept) {
  const NamespaceGroupCase& row = GetParam();
  if (!plainUsersMakeNamespaces()) GTEST_SKIP() << noPlainNamespaces;
  Path directory = makeDirectory(scratch_ / "logs", stranger, 0755);
  Path log = directory / "own.log";
  Path reference = directory / "reference";
  makeFile(reference, stranger, row.group, row.bits);
  ASSERT_EQ(std::system(("chmod g-rwxs '" + reference.string() + "'").c_str()), 0);
  ASSERT_EQ(::chown(reference.c_str(), stranger, nobody), 0);
  Access cleared = accessOf(reference);
  std::filesystem::remove(reference);

  for (const RunEnd& end : runEnds) {
    SCOPED_TRACE(end.title);
    std::filesystem::remove(directory / temporaryName);  // what an earlier end left, if it failed
    makeFile(log, stranger, row.group, row.bits);
    Access before = accessOf(log);
    ProgramRun run = runLopline(directory, argumentsFor("own.log", end),
                                inNamespaceOfTheirOwn(stranger, nobody));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, finishedOutput("own.log", end));
    EXPECT_EQ(readFile(log), numberedLines(end.firstKept, end.lastKept));
    EXPECT_EQ(accessOf(log), end.notNecessary() ? before : cleared);
    EXPECT_EQ(whatLiesAt(directory / temporaryName), "<none>");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, NamespaceGroupTest,
    ::testing::Values(NamespaceGroupCase{"rootsGroupReads", 0, 0640},
                      NamespaceGroupCase{"usersWrite", users, 0660},
                      NamespaceGroupCase{"usersSetGroupId", users, 02750},
                      NamespaceGroupCase{"nogroupItself", nobody, 0640}),
    [](const auto& info) { return std::string(info.param.title); });

// ---------------------------------------------------------------------------------------------
// A file the run cannot hand back to its owner.

struct OwnerCase {
  const char* title;
  uid_t owner;
  mode_t bits;
  std::string aclEntries;
  uid_t directoryOwner;
  mode_t directoryBits;
  enum class Run {
    nobody,
    rootOfANamespace,    // root, in a user namespace that maps root alone
    nobodyInANamespace,  // nobody, in one of their own that maps nobody alone
    rootOfAContainer,    // root, in a user namespace that maps a container's range
    // nobody in a namespace that maps nobody alone, nested in one where nobody was root and
    // bound a file of theirs over /proc/sys/kernel/overflowuid, saying 4000
    nobodyUnderAFalseOverflowUser,
  } run;
  // As standard error names them: the owner as the run sees it (a user that the namespace does
  // not map is nobody there), the run's user, and " or as root" unless the owner is root.
  std::string ownerSeen;
  std::string runUser;
  std::string orRoot;
};

void PrintTo(const OwnerCase& row, std::ostream* out) { *out << row.title; }

class OwnerTest : public OtherUsersTest, public ::testing::WithParamInterface<OwnerCase> {};

bool userNamespacesWork() {
  return std::system("unshare --user --map-root-user true >/dev/null 2>&1") == 0;
}

// A rootless container's range, 0 to 65535 inside as 100000 to 165535 outside: root has the
// right to give files away there, and nobody is one of the users it maps.
constexpr uid_t containerBase = 100000;

bool writeText(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool written =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// The run as root of a user namespace of the container's range, whose maps a process outside
// writes, as newuidmap does for a container.
RunOptions asContainerRoot() {
  return {.inChild = [] {
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(120);
    const std::string proc = "/proc/" + std::to_string(::getpid());
    const std::string range = "0 " + std::to_string(containerBase) + " 65536\n";
    pid_t mapper = ::fork();
    if (mapper == 0) {
      char byte;
      bool mapped = ::read(ready[0], &byte, 1) == 1 && writeText(proc + "/uid_map", range) &&
                    writeText(proc + "/gid_map", range);
      ::_exit(mapped ? 0 : 1);
    }
    int status = -1;
    if (mapper < 0 || ::unshare(CLONE_NEWUSER) != 0 || ::write(ready[1], "", 1) != 1 ||
        ::waitpid(mapper, &status, 0) != mapper || status != 0 || !becomeUser(0, 0)) {
      ::_exit(120);
    }
  }};
}

// nobody's run in a namespace that maps nobody alone, nested in one where nobody is root and
// has bound `falseOverflow` over /proc/sys/kernel/overflowuid.
RunOptions underAFalseOverflowUser(const Path& falseOverflow) {
  RunOptions options = asNobody();
  options.launcher = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh",
                      "-c",
                      "mount --bind '" + falseOverflow.string() +
                          "' /proc/sys/kernel/overflowuid && exec unshare --user "
                          "--map-user=65534 --map-group=65534 \"$@\"",
                      "sh"};
  return options;
}

RunOptions optionsFor(OwnerCase::Run run, const Path& scratch) {
  switch (run) {
    case OwnerCase::Run::nobody:
      return asNobody();
    case OwnerCase::Run::rootOfANamespace:
      return {.launcher = {"/usr/bin/unshare", "--user", "--map-root-user"}};
    case OwnerCase::Run::nobodyInANamespace:
      return inNamespaceOfTheirOwn(nobody, nobody);
    case OwnerCase::Run::rootOfAContainer:
      return asContainerRoot();
    case OwnerCase::Run::nobodyUnderAFalseOverflowUser:
      writeFile(scratch / "overflowuid", "4000\n");
      return underAFalseOverflowUser(scratch / "overflowuid");
  }
  return {};
}

// A run that may write the file and its directory but could not give the new file the former
// file's owner refuses in each of its ends before anything moves: the file stays its owner's,
// whole, with its bits and list, and nothing else lies beside it.
TEST_P(OwnerTest, ARunThatCannotGiveTheFileBackToItsOwnerRefuses) {
  const OwnerCase& row = GetParam();
  if (!row.aclEntries.empty() && !accessListsSettable()) GTEST_SKIP() << noAccessLists();
  using Run = OwnerCase::Run;
  if ((row.run == Run::rootOfANamespace || row.run == Run::rootOfAContainer) &&
      !userNamespacesWork()) {
    GTEST_SKIP() << "no user namespaces here";
  }
  if ((row.run == Run::nobodyInANamespace || row.run == Run::nobodyUnderAFalseOverflowUser) &&
      !plainUsersMakeNamespaces()) {
    GTEST_SKIP() << noPlainNamespaces;
  }
  Path directory = makeDirectory(scratch_ / "logs", row.directoryOwner, row.directoryBits);
  Path log = directory / "app.log";
  RunOptions options = optionsFor(row.run, scratch_.path());
  for (const RunEnd& end : runEnds) {
    SCOPED_TRACE(end.title);
    std::filesystem::remove(directory / temporaryName);  // what an earlier end left, if it failed
    makeFile(log, row.owner, row.owner, row.bits, row.aclEntries);
    Access before = accessOf(log);
    DiskSnapshot disk = snapshot(directory);
    ProgramRun run = runLopline(directory, argumentsFor("app.log", end), options);
    EXPECT_EQ(run.output, banner + failureLine);
    EXPECT_EQ(run.errors, "lopline: app.log: it belongs to " + row.ownerSeen + ", and a run as " +
                              row.runUser + " cannot give the new file back to " + row.ownerSeen +
                              ": cut it as " + row.ownerSeen + row.orRoot + "\n");
    EXPECT_EQ(run.status, 1);
    expectSameDisk(snapshot(directory), disk);
    EXPECT_EQ(accessOf(log), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OwnerTest,
    ::testing::Values(
        OwnerCase{"rootsFileOpenToAllInNobodysDirectory", 0, 0666, "", nobody, 0755,
                  OwnerCase::Run::nobody, "root", "nobody", ""},
        OwnerCase{"rootsFileWhoseListLetsNobodyWrite", 0, 0644, "u:nobody:rw", 0, 0777,
                  OwnerCase::Run::nobody, "root", "nobody", ""},
        OwnerCase{"aThirdUsersFileInNobodysDirectory", stranger, 0666, "", nobody, 0755,
                  OwnerCase::Run::nobody, "1234", "nobody", " or as root"},
        OwnerCase{"aFileWhoseOwnerTheNamespaceDoesNotMap", stranger, 0644, "", 0, 0755,
                  OwnerCase::Run::rootOfANamespace, "nobody", "root", " or as root"},
        // nobody mapped to nobody: every user the namespace does not map reads as nobody there,
        // as the run's own user does, so whose the file is cannot be told. Root's file and a
        // third user's, which nobody may only read, are not theirs to cut; neither is their own.
        OwnerCase{"rootsFileThatReadsAsNobodysInTheirNamespace", 0, 0644, "", nobody, 0755,
                  OwnerCase::Run::nobodyInANamespace, "nobody", "nobody", " or as root"},
        OwnerCase{"aThirdUsersFileThatReadsAsNobodysInTheirNamespace", stranger, 0644, "",
                  nobody, 0755, OwnerCase::Run::nobodyInANamespace, "nobody", "nobody",
                  " or as root"},
        OwnerCase{"rootsFileInRootsDirectoryOpenToAllThatReadsAsNobodys", 0, 0644, "", 0, 0777,
                  OwnerCase::Run::nobodyInANamespace, "nobody", "nobody", " or as root"},
        OwnerCase{"nobodysOwnFileInTheirNamespace", nobody, 0644, "", nobody, 0755,
                  OwnerCase::Run::nobodyInANamespace, "nobody", "nobody", " or as root"},
        // The container's root may give files to its nobody, as to every user it maps, but
        // root's file reads as nobody's too: given to the container's nobody, it would be
        // 165534's, an id of whoever was handed the range.
        OwnerCase{"rootsFileThatReadsAsNobodysInAContainer", 0, 0644, "", containerBase, 0755,
                  OwnerCase::Run::rootOfAContainer, "nobody", "root", " or as root"},
        // What the kernel says, not what a user mounted over it: the overflow user is nobody.
        OwnerCase{"rootsFileUnderAFalseOverflowUser", 0, 0644, "", nobody, 0755,
                  OwnerCase::Run::nobodyUnderAFalseOverflowUser, "nobody", "nobody",
                  " or as root"}),
    [](const auto& info) { return std::string(info.param.title); });

// ---------------------------------------------------------------------------------------------
// A directory the run may not write to.

struct RefusalCase {
  const char* title;
  uid_t directoryOwner;
  mode_t directoryBits;
  const char* attribute;  // chattr's letter for the file: a, append only; i, immutable; or ""
  bool fromAbove;         // the file is named logs/own.log from the directory above
  std::string errors;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.title; }

class RefusedDirectoryTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to set a plain user against a directory";
    ::chmod(scratch_.path().c_str(), 0755);
  }
  void TearDown() override {
    // An append-only or immutable file could not be removed with its directory.
    if (*GetParam().attribute) std::system(("chattr -ai '" + log().string() + "'").c_str());
  }
  Path directory() const { return scratch_ / "logs"; }
  Path log() const { return directory() / "own.log"; }

  ScratchDirectory scratch_;
};

// nobody cuts a file of their own that they may write, and is refused before anything moves. A
// directory that they may not write to is named in the line, with them, also where the file is
// append-only, as the kernel looks at the directory first; an append-only or immutable file in a
// directory they may write to, which the kernel refuses to move (EPERM), keeps the system's own
// words. Standard output and the status are those of any failure.
TEST_P(RefusedDirectoryTest, SaysWhichPermissionFailed) {
  const RefusalCase& row = GetParam();
  std::filesystem::create_directory(directory());
  writeFile(log(), original);
  ASSERT_EQ(::chown(log().c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(directory().c_str(), row.directoryOwner, row.directoryOwner), 0);
  ASSERT_EQ(::chmod(directory().c_str(), row.directoryBits), 0);
  if (*row.attribute) {
    std::string chattr = "chattr +" + std::string(row.attribute) + " '" + log().string() + "'";
    if (std::system((chattr + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "no chattr, or no such attribute on " << scratch_.path();
    }
  }
  DiskSnapshot disk = snapshot(scratch_.path());
  ProgramRun run = row.fromAbove
                       ? runLopline(scratch_.path(), {"logs/own.log", "4"}, asNobody())
                       : runLopline(directory(), {"own.log", "4"}, asNobody());
  EXPECT_EQ(run.output, banner + failureLine);
  EXPECT_EQ(run.errors, row.errors);
  EXPECT_EQ(run.status, 1);
  expectSameDisk(snapshot(scratch_.path()), disk);
  EXPECT_EQ(statOf(log()).st_uid, nobody);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedDirectoryTest,
    ::testing::Values(
        RefusalCase{"rootsDirectory", 0, 0755, "", false,
                    directoryNotWritableLine("own.log", "", "nobody")},
        RefusalCase{"rootsDirectoryNamedOnThePath", 0, 0755, "", true,
                    directoryNotWritableLine("logs/own.log", "logs", "nobody")},
        RefusalCase{"ownDirectoryWithoutTheWriteBit", nobody, 0555, "", false,
                    directoryNotWritableLine("own.log", "", "nobody")},
        RefusalCase{"appendOnlyFileInRootsDirectory", 0, 0755, "a", false,
                    directoryNotWritableLine("own.log", "", "nobody")},
        RefusalCase{"appendOnlyFile", nobody, 0755, "a", false,
                    "lopline: own.log: Operation not permitted\n"},
        RefusalCase{"immutableFile", nobody, 0755, "i", true,
                    "lopline: logs/own.log: Operation not permitted\n"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
