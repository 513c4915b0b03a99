// A run waits while another run may hold its directory, and gives up with nothing moved: after
// ten minutes, or at once on a break.
#include <gtest/gtest.h>

#include "app/program_run.h"
#include "text/permission_check.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

const std::string lines = "one\r\ntwo\r\nthree\r\n";

// The run stops before it opens the file: nothing is read, moved or made.
void expectNothingMoved(const FakeSystem& system) {
  EXPECT_TRUE(system.output.ends_with(failureLine));
  EXPECT_EQ(system.contents("log.txt"), lines);
  EXPECT_EQ(system.callCount(Call::openForReading), 0);
  EXPECT_EQ(system.callCount(Call::rename), 0);
  EXPECT_EQ(system.callCount(Call::createExclusive), 0);
}

const std::string waiting =
    "lopline: log.txt: waiting for another run in its directory to end, for at most ten "
    "minutes; Ctrl-C stops the wait\n";
const std::string heldTooLong =
    "lopline: log.txt: another run held the lock of its directory for ten minutes; nothing was "
    "touched\n";

TEST(DirectoryLock, AHeldLockIsWaitedForTenMinutesInSteps) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
  EXPECT_EQ(system.errors, heldTooLong);
  // Every 50 ms for ten minutes, the holder looked for in /proc/locks each time.
  EXPECT_EQ(system.callCount(Call::pause), 10 * 60 * 20);
  EXPECT_EQ(system.callCount(Call::lockExclusive), 10 * 60 * 20 + 1);
  EXPECT_EQ(system.callCount(Call::openSystemFile), 10 * 60 * 20 + 1);
}

TEST(DirectoryLock, ABreakEndsTheWait) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  system.breakAtCall(Call::pause, 3);
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
  EXPECT_EQ(system.callCount(Call::pause), 3);
}

TEST(DirectoryLock, ALockReleasedMeanwhileLetsTheRunGoOn) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  system.beforeCall(Call::lockExclusive, 4, [](FakeSystem& fake) { fake.directoriesLocked = false; });
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
  EXPECT_EQ(system.contents("log.txt"), "three\r\n");
  EXPECT_EQ(system.callCount(Call::pause), 3);
}

// Where in the log the nth call that `entry` tells of lies; the log's size if there is none.
std::size_t nthInLog(const FakeSystem& system, const std::string& entry, int nth) {
  for (std::size_t i = 0; i < system.log.size(); ++i) {
    if (system.log[i] == entry && --nth == 0) return i;
  }
  return system.log.size();
}

// On a terminal the wait is told once, as it starts, before the first status; anywhere else
// only the end of the run is.
TEST(DirectoryLock, AWaitIsToldOnceOnATerminalAsItStarts) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "no terminal");
    FakeSystem system;
    system.putFile("log.txt", lines);
    system.outputIsDevice = true;
    system.errorsOnTerminal = terminal;
    system.directoriesLocked = true;
    system.beforeCall(Call::lockExclusive, 4,
                      [](FakeSystem& fake) { fake.directoriesLocked = false; });
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
    EXPECT_EQ(system.contents("log.txt"), "three\r\n");
    EXPECT_EQ(system.errors, terminal ? waiting : "");
    if (!terminal) continue;
    std::size_t told = nthInLog(system, "write <errors>", 1);
    EXPECT_LT(told, nthInLog(system, "pause 50", 1));
    // The banner's three lines come first, the "Analyzing" status after.
    EXPECT_GT(told, nthInLog(system, "write <output>", 3));
    EXPECT_LT(told, nthInLog(system, "write <output>", 4));
  }
}

TEST(DirectoryLock, AWaitThatLastsTenMinutesIsToldAndSoIsItsEnd) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.errorsOnTerminal = true;
  system.directoriesLocked = true;
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
  expectNothingMoved(system);
  EXPECT_EQ(system.errors, waiting + heldTooLong);
}

// A file system that cannot lock, and a lock that fails for another reason.
TEST(DirectoryLock, NoLocksHereMeansNoWait) {
  for (int error : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    FakeSystem system;
    system.putFile("log.txt", lines);
    system.failCall(Call::lockExclusive, 1, error);
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0) << error;
    EXPECT_EQ(system.contents("log.txt"), "three\r\n");
  }
}

// Ten minutes of the clock that only goes forward, however long each pause and each look into
// /proc take: a machine under load that sleeps a second for every 50 ms asked, or reads /proc
// slowly, still gives up after ten minutes, not after 12000 pauses.
TEST(DirectoryLock, TheTenMinutesAreTheClocksWhateverThePollsTake) {
  struct Slowness {
    const char* title;
    Call call;
    std::int64_t milliseconds;  // what each such call takes beyond a pause's own wait
  };
  for (const Slowness& slow : {Slowness{"pauses that oversleep", Call::pause, 950},
                               Slowness{"slow looks into /proc", Call::openSystemFile, 7}}) {
    SCOPED_TRACE(slow.title);
    FakeSystem system;
    system.putFile("log.txt", lines);
    system.directoriesLocked = true;
    system.callMilliseconds[slow.call] = slow.milliseconds;
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 1);
    expectNothingMoved(system);
    EXPECT_EQ(system.errors, heldTooLong);
    // A round: the lock asked for, /proc/locks looked into, a pause.
    std::int64_t round = 50 + slow.milliseconds;
    EXPECT_LE(system.callCount(Call::pause), 10 * 60 * 1000 / round + 1);
    // Given up within a round of the ten minutes, counted from the first refusal's look.
    std::int64_t firstLook = slow.call == Call::openSystemFile ? slow.milliseconds : 0;
    EXPECT_GE(system.clockMilliseconds - firstLook, 10 * 60 * 1000);
    EXPECT_LT(system.clockMilliseconds - firstLook, 10 * 60 * 1000 + round);
  }
}

// Who holds the lock, as /proc tells it, and whether the run waits for it. The directory is
// device 00:01, inode 0, as the fake's directories are.
const std::string thisLock = "1: FLOCK  ADVISORY  WRITE 42 00:01:0 0 EOF\n";

enum class FdInfo {
  showsThisLock,     // one of its descriptors holds the directory's lock
  showsAnotherLock,  // its descriptors hold a lock of another directory only
  refused,           // the run may not look into its descriptors
  filesRefused,      // it may list them, but not read one
};

struct HolderCase {
  const char* title;
  std::string locks = thisLock;  // /proc/locks
  // /proc/42/status; "" where the process has gone.
  std::string status;
  FdInfo fdinfo = FdInfo::showsThisLock;
  uid_t runUser = 0;
  FileMode directory = {0755, 0, 0};
  std::string accessList = "";  // the directory's, as system.posix_acl_access holds it
  bool waits;
};

void PrintTo(const HolderCase& row, std::ostream* out) { *out << row.title; }

std::string statusOf(uid_t user, gid_t group, const std::string& groups = "",
                     const std::string& state = "S (sleeping)") {
  std::string uid = std::to_string(user), gid = std::to_string(group);
  return "Name:\tlopline\nState:\t" + state + "\nTgid:\t42\nPid:\t42\nPPid:\t1\n" +
         "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n" + "Gid:\t" + gid + "\t" +
         gid + "\t" + gid + "\t" + gid + "\nFDSize:\t64\nGroups:\t" + groups + "\n";
}

// An access control list as system.posix_acl_access holds it: its entries in the kernel's
// order, each a tag, the bits and an id.
std::string accessList(std::initializer_list<AccessEntry> entries) {
  std::string bytes{'\2', '\0', '\0', '\0'};
  auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
  };
  for (const AccessEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.bits, 2);
    put(entry.id, 4);
  }
  return bytes;
}

void setUpHolder(FakeSystem& system, const HolderCase& row) {
  system.runUser = row.runUser;
  system.directoriesMode = row.directory;
  system.directoriesAccessList = row.accessList;
  system.systemFiles["/proc/locks"] = row.locks;
  if (!row.status.empty()) system.systemFiles["/proc/42/status"] = row.status;
  const std::string fdinfo = "/proc/42/fdinfo";
  if (row.status.empty()) return;
  if (row.fdinfo == FdInfo::refused) {
    system.refusedSystemPaths[fdinfo] = EACCES;
    return;
  }
  system.systemDirectories[fdinfo] = {"0", "1", "2", "3"};
  for (const char* fd : {"0", "1", "2"}) {
    system.systemFiles[fdinfo + "/" + fd] = "pos:\t0\nflags:\t0100002\nmnt_id:\t25\nino:\t7\n";
  }
  const std::string held = row.fdinfo == FdInfo::showsAnotherLock
                               ? "1: FLOCK  ADVISORY  WRITE 42 00:01:77 0 EOF\n"
                               : thisLock;
  system.systemFiles[fdinfo + "/3"] =
      "pos:\t0\nflags:\t02200000\nmnt_id:\t25\nino:\t0\nlock:\t" + held;
  if (row.fdinfo == FdInfo::filesRefused) {
    for (const char* fd : {"0", "1", "2", "3"}) {
      system.refusedSystemPaths[fdinfo + "/" + fd] = EACCES;
    }
  }
}

class LockHolderTest : public ::testing::TestWithParam<HolderCase> {};

// The run cuts log.txt, a file of user 1000's. Where it waits, the lock is let go of as it
// asks for the third time; where it does not, it goes on at once.
TEST_P(LockHolderTest, WaitsOnlyForALiveHolderOfThisLockThatCouldBeARunThere) {
  const HolderCase& row = GetParam();
  FakeSystem system;
  system.putFile("log.txt", lines);
  system.directoriesLocked = true;
  setUpHolder(system, row);
  system.beforeCall(Call::lockExclusive, 3,
                    [](FakeSystem& fake) { fake.directoriesLocked = false; });
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
  EXPECT_EQ(system.contents("log.txt"), "three\r\n");
  EXPECT_EQ(system.errors, "");
  EXPECT_EQ(system.callCount(Call::pause), row.waits ? 2 : 0);
}

const std::string root = statusOf(0, 0);
const std::string user = statusOf(1000, 1000);  // the file's owner
const AccessEntry::Tag ownerEntry = AccessEntry::fileOwner, groupEntry = AccessEntry::fileGroup,
                       userEntry = AccessEntry::namedUser, maskEntry = AccessEntry::mask,
                       othersEntry = AccessEntry::others;

INSTANTIATE_TEST_SUITE_P(
    Holders, LockHolderTest,
    ::testing::Values(
        HolderCase{.title = "rootsRun", .status = root, .waits = true},
        // The process that took the lock has gone and left it to a child; or its number is now
        // another process's, or a zombie's, which holds no descriptors.
        HolderCase{.title = "takerGone", .status = "", .waits = false},
        HolderCase{.title = "numberTakenByAnotherProcess",
                   .status = root,
                   .fdinfo = FdInfo::showsAnotherLock,
                   .waits = false},
        HolderCase{.title = "zombie", .status = statusOf(0, 0, "", "Z (zombie)"), .waits = false},
        // Another PID namespace's process, which /proc shows as 0.
        HolderCase{.title = "pidZero",
                   .locks = "1: FLOCK  ADVISORY  WRITE 0 00:01:0 0 EOF\n",
                   .status = root,
                   .waits = false},
        // /proc/locks shows no holder of this directory: asked for again at once, then gone on
        // without.
        HolderCase{.title = "notShown",
                   .locks = "1: FLOCK  ADVISORY  WRITE 42 00:01:77 0 EOF\n",
                   .status = root,
                   .waits = false},
        // A plain user's run may not look into root's descriptors: root's being alive does.
        HolderCase{.title = "rootsRunBeforeAPlainRun",
                   .status = root,
                   .fdinfo = FdInfo::refused,
                   .runUser = 1000,
                   .waits = true},
        HolderCase{.title = "descriptorsUnreadable",
                   .status = root,
                   .fdinfo = FdInfo::filesRefused,
                   .runUser = 1000,
                   .waits = true},
        HolderCase{.title = "theDirectoryOwnersRun",
                   .status = statusOf(2000, 2000),
                   .directory = {0755, 2000, 2000},
                   .waits = true},
        HolderCase{.title = "thePlainRunnersOwnRun",
                   .status = user,
                   .runUser = 1000,
                   .directory = {01777, 0, 0},
                   .waits = true},
        HolderCase{.title = "anotherUser", .status = statusOf(3000, 3000), .waits = false},
        // The file's owner, who cuts there only where that user may write in the directory.
        HolderCase{.title = "fileOwnerWhoMayNotWriteThere", .status = user, .waits = false},
        HolderCase{.title = "fileOwnerInTheWritingGroup",
                   .status = statusOf(1000, 1000, "27 100"),
                   .directory = {0775, 0, 100},
                   .waits = true},
        HolderCase{.title = "fileOwnerOfTheWritingGroup",
                   .status = statusOf(1000, 100),
                   .directory = {0775, 0, 100},
                   .waits = true},
        HolderCase{.title = "fileOwnerWhereAllMayWrite",
                   .status = user,
                   .directory = {01777, 0, 0},
                   .waits = true},
        // The group's bits count for a member, even where the others' would let it write.
        HolderCase{.title = "fileOwnerInAGroupThatMayNotWrite",
                   .status = statusOf(1000, 1000, "100"),
                   .directory = {0757, 0, 100},
                   .waits = false},
        HolderCase{.title = "fileOwnerNamedInTheDirectorysList",
                   .status = user,
                   .directory = {0775, 0, 0},
                   .accessList = accessList({{ownerEntry, 7, 0},
                                             {userEntry, 7, 1000},
                                             {groupEntry, 5, 0},
                                             {maskEntry, 7, 0},
                                             {othersEntry, 5, 0}}),
                   .waits = true},
        HolderCase{.title = "fileOwnerNamedButMasked",
                   .status = user,
                   .directory = {0755, 0, 0},
                   .accessList = accessList({{ownerEntry, 7, 0},
                                             {userEntry, 7, 1000},
                                             {groupEntry, 5, 0},
                                             {maskEntry, 5, 0},
                                             {othersEntry, 5, 0}}),
                   .waits = false}),
    [](const auto& info) { return std::string(info.param.title); });

// On btrfs /proc/locks and fdinfo name the lock's file by its file system's device, which
// mountinfo gives the directory's mount, not by what stat shows.
TEST(DirectoryLock, ALockShownUnderTheMountsDeviceIsThisDirectorysToo) {
  for (bool mountsDevice : {true, false}) {
    SCOPED_TRACE(mountsDevice ? "the mount's device" : "another device");
    FakeSystem system;
    system.putFile("log.txt", lines);
    system.directoriesLocked = true;
    const std::string shown = "1: FLOCK  ADVISORY  WRITE 42 00:2c:0 0 EOF\n";
    setUpHolder(system, {.title = "", .locks = shown, .status = root, .waits = true});
    system.systemFiles["/proc/42/fdinfo/3"] = "pos:\t0\nmnt_id:\t30\nlock:\t" + shown;
    for (int fd = 3; fd < 64; ++fd) {
      system.systemFiles["/proc/self/fdinfo/" + std::to_string(fd)] = "pos:\t0\nmnt_id:\t30\n";
    }
    system.systemFiles["/proc/self/mountinfo"] =
        "25 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + std::string("30 25 0:") +
        (mountsDevice ? "44" : "45") + " / /srv rw,relatime - btrfs /dev/vdb rw\n";
    system.beforeCall(Call::lockExclusive, 3,
                      [](FakeSystem& fake) { fake.directoriesLocked = false; });
    EXPECT_EQ(runProgram({"log.txt", "1"}, system), 0);
    EXPECT_EQ(system.contents("log.txt"), "three\r\n");
    EXPECT_EQ(system.callCount(Call::pause), mountsDevice ? 2 : 0);
  }
}

}  // namespace
}  // namespace lopline::testing
