// Where no lease can be had, the writers of the file are looked for in what /proc shows: here the
// fake's /proc, laid out process by process. A writer shows by a descriptor or by a shared
// writable mapping; a process the run may not look into counts where its user may write the
// file, and all do where /proc hides them.
#include "guard/writer_search.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "tests/support/fake_system.h"
#include "tests/support/messages.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;
using Found = WriterSearch::Found;

const std::string lines = "one\r\ntwo\r\nthree\r\n";

// The file log.txt is alice's (1000), of her group (1000), and the fake shows it as inode
// `inode` of the device 00:01.
constexpr uid_t alice = 1000, bob = 1001, carol = 1002;

std::string statusOf(uid_t user, gid_t group, const std::string& groups = "") {
  const std::string u = std::to_string(user), g = std::to_string(group);
  return "Name:\tsvc\nUid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\nGid:\t" + g + "\t" + g +
         "\t" + g + "\t" + g + "\nGroups:\t" + groups + "\n";
}

std::string sharedWritable(const std::string& device, ino_t inode) {
  return "7f2c3e000000-7f2c3e001000 rw-s 00000000 " + device + " " + std::to_string(inode) +
         " /srv/log.txt\n";
}

// A process as /proc shows it: the device under which it maps the file shared and writable
// (none where empty), or that it may not be looked into, and who it acts as.
struct Process {
  std::string pid;
  std::string mappedOn;
  std::string status;
  int refused = 0;  // the errno with which its descriptors and maps are refused
};

// Shows `process` in the fake's /proc; the file it may map is the inode `inode`.
void show(FakeSystem& system, const Process& process, ino_t inode) {
  const std::string at = "/proc/" + process.pid;
  system.systemDirectories["/proc"].push_back(process.pid);
  system.systemDirectories[at + "/fd"] = {};
  system.systemFiles[at + "/maps"] =
      process.mappedOn.empty() ? "" : sharedWritable(process.mappedOn, inode);
  system.systemFiles[at + "/status"] = process.status;
  if (process.refused != 0) {
    system.refusedSystemPaths[at + "/fd"] = process.refused;
    system.refusedSystemPaths[at + "/maps"] = process.refused;
  }
}

// An access list that lets carol write, within a mask that lets write, and the group only read.
std::string carolMayWrite() {
  const unsigned char bytes[] = {2, 0, 0, 0,                           // version
                                 0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  // owner rw-
                                 0x02, 0, 6, 0, carol & 0xff, carol >> 8, 0, 0,  // carol rw-
                                 0x04, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  // group r--
                                 0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  // mask rw-
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};  // others ---
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

struct SearchCase {
  const char* title;
  std::vector<Process> processes;
  Found found;
  uid_t user = 0;  // unseenWriter: whose process
  mode_t bits = 0660;
  std::string accessList;
  int accessListError = 0;  // with which the list cannot be read
  std::string mountinfo;  // the run's /proc/self/mountinfo
  uid_t runUser = alice;
  std::string fdinfo;  // of the file's descriptor
};

void PrintTo(const SearchCase& row, std::ostream* out) { *out << row.title; }

// The search as the run makes it, from the file's own descriptor.
WriterSearch searchFor(FakeSystem& system, const SearchCase& row) {
  system.putFile("log.txt", lines, row.bits);
  if (!row.accessList.empty()) {
    system.files["log.txt"]->attributes["system.posix_acl_access"] = row.accessList;
  }
  if (row.accessListError != 0) system.failCall(Call::getAttribute, 1, row.accessListError);
  system.runUser = row.runUser;
  system.systemDirectories["/proc"] = {"self", "thread-self", "1"};
  show(system, {"1", "", statusOf(0, 0)}, 0);
  system.systemFiles["/proc/self/mountinfo"] = row.mountinfo;
  int fd = system.openForReading(currentDirectory, "log.txt");
  system.systemFiles["/proc/self/fdinfo/" + std::to_string(fd)] = row.fdinfo;
  FileStatus identity;
  system.fileStatus(fd, identity);
  for (const Process& process : row.processes) show(system, process, identity.inode);
  return searchForWriters(system, searchedFile(system, fd, identity));
}

class WriterSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(WriterSearchTest, FindsWhatTheRunCanSeeAndTellsWhatItCannot) {
  const SearchCase& row = GetParam();
  FakeSystem system;
  WriterSearch search = searchFor(system, row);
  EXPECT_EQ(search.found, row.found);
  if (row.found == Found::unseenWriter) {
    EXPECT_EQ(search.user, row.user);
  }
}

// Two mounts of one btrfs file system; the file lies in the subvolume mounted at /home, whose
// files stat shows under a device of their own (00:01 here), and maps under the file system's,
// in hexadecimal where mountinfo writes it in decimal.
const std::string btrfs =
    "22 1 0:31 / / rw,relatime shared:1 - btrfs /dev/vda2 rw,subvolid=5,subvol=/\n"
    "26 22 0:31 /home /home rw,relatime shared:2 - btrfs /dev/vda2 rw,subvolid=256,subvol=/home\n";
const std::string btrfsInMaps = "00:1f";
const std::string hidden = "27 22 0:24 / /proc rw,relatime - proc proc rw,hidepid=invisible\n";

INSTANTIATE_TEST_SUITE_P(
    Search, WriterSearchTest,
    ::testing::Values(
        SearchCase{.title = "nobody", .processes = {}, .found = Found::nobody},
        SearchCase{.title = "aSharedWritableMapping",
                   .processes = {{"812", "00:01", statusOf(alice, alice)}},
                   .found = Found::writer},
        // maps shows the device of the file's file system, which its mount tells.
        SearchCase{.title = "aMappingUnderTheMountsDevice",
                   .processes = {{"812", btrfsInMaps, statusOf(alice, alice)}},
                   .found = Found::writer,
                   .mountinfo = btrfs,
                   .fdinfo = "pos:\t0\nflags:\t0100000\nmnt_id:\t26\n"},
        SearchCase{.title = "aMappingOfAnotherDevice",
                   .processes = {{"812", btrfsInMaps, statusOf(alice, alice)}},
                   .found = Found::nobody,
                   .mountinfo = btrfs,
                   .fdinfo = "pos:\t0\nflags:\t0100000\n"},
        SearchCase{.title = "aGroupMembersProcessUnseen",
                   .processes = {{"900", "", statusOf(bob, 50, "7 1000"), EACCES}},
                   .found = Found::unseenWriter,
                   .user = bob},
        SearchCase{.title = "theRunUsersOwnProcessUnseen",
                   .processes = {{"901", "", statusOf(alice, alice), EACCES}},
                   .found = Found::unseenWriter,
                   .user = alice,
                   .bits = 0600},
        SearchCase{.title = "aProcessThatMayNotWriteUnseen",
                   .processes = {{"900", "", statusOf(bob, 50, "7 1000"), EACCES}},
                   .found = Found::nobody,
                   .bits = 0640},
                // The kernel checks a process's effective user, and so does the search.
        SearchCase{.title = "aProcessWhoseEffectiveUserMayWrite",
                   .processes = {{"900", "",
                                  "Uid:\t1001\t1005\t1005\t1005\nGid:\t50\t50\t50\t50\n"
                                  "Groups:\t1000\n",
                                  EPERM}},
                   .found = Found::unseenWriter,
                   .user = 1005},
        SearchCase{.title = "rootsProcessUnseen",
                   .processes = {{"902", "", "Uid:\t1001\t0\t0\t0\nGid:\t0\t0\t0\t0\n", EACCES}},
                   .found = Found::nobody},
        SearchCase{.title = "aProcessGoneMeanwhile",
                   .processes = {{"903", "", "", ENOENT}},
                   .found = Found::nobody},
        SearchCase{.title = "aNamedUserOfTheAccessList",
                   .processes = {{"904", "", statusOf(carol, carol), EACCES}},
                   .found = Found::unseenWriter,
                   .user = carol,
                   .accessList = carolMayWrite()},
        // A list that cannot be read might let anyone write within the group's bits.
        SearchCase{.title = "anAccessListThatCannotBeRead",
                   .processes = {{"904", "", statusOf(carol, carol), EACCES}},
                   .found = Found::unseenWriter,
                   .user = carol,
                   .accessListError = EIO},
        SearchCase{.title = "aUserTheBitsAloneKeepOut",
                   .processes = {{"904", "", statusOf(carol, carol), EACCES}},
                   .found = Found::nobody},
        SearchCase{.title = "procHidesOtherUsers", .found = Found::hiddenProcesses,
                   .mountinfo = hidden},
        SearchCase{.title = "procHidesNothingFromRoot",
                   .found = Found::nobody,
                   .mountinfo = hidden,
                   .runUser = 0}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(WriterSearch, NothingIsKnownWhereProcCannotBeRead) {
  FakeSystem system;
  system.putFile("log.txt", lines);
  EXPECT_EQ(searchForWriters(system, SearchedFile{}).found, Found::unreadable);
}

// The whole run on a file on which no lease can be had: what it writes, what it leaves.
struct RunCase {
  const char* title;
  std::function<void(FakeSystem&)> layOut;
  std::string errors;
  int status = 1;
};

void PrintTo(const RunCase& row, std::ostream* out) { *out << row.title; }

class WithoutALeaseTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(WithoutALeaseTest, ARunRefusesWhatTheSearchFindsOrCannotSee) {
  const RunCase& row = GetParam();
  FakeSystem system;
  system.putFile("log.txt", lines, 0660);
  system.failCall(Call::setLease, 1, EINVAL);
  system.systemDirectories["/proc"] = {"self"};
  system.userNames[bob] = "bob";
  system.runUser = alice;
  row.layOut(system);
  EXPECT_EQ(runProgram({"log.txt", "1"}, system), row.status);
  EXPECT_TRUE(system.output.ends_with(failureLine));
  EXPECT_EQ(system.errors, row.errors);
  EXPECT_EQ(system.contents("log.txt"), lines);
  EXPECT_EQ(system.contents("$tmp$tmp.666"), "<none>");
}

const std::string writtenElsewhere =
    "lopline: log.txt: another program holds it open for writing, and its next lines would be "
    "lost with the former file: stop that program for the cut, or let it rotate its own log\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, WithoutALeaseTest,
    ::testing::Values(
        RunCase{"unseenWriter",
                [](FakeSystem& system) {
                  show(system, {"900", "", statusOf(bob, alice), EACCES}, 0);
                },
                "lopline: log.txt: no lease can be had on it here, and lopline may not look into "
                "a process of bob, who may write to it: that program's next lines could be lost "
                "with the former file; a run as root with CAP_SYS_PTRACE sees every process\n"},
        RunCase{"hiddenProcesses",
                [](FakeSystem& system) { system.systemFiles["/proc/self/mountinfo"] = hidden; },
                "lopline: log.txt: no lease can be had on it here, and /proc hides other users' "
                "processes from this run (hidepid=), so a program that writes to it could not be "
                "seen; a run as root sees every process\n"},
        // A writer that maps the file after the first search, before the move: the run looks
        // again before it erases the former file, and puts the file back.
        RunCase{"aWriterThatCameAfterTheFirstSearch",
                [](FakeSystem& system) {
                  system.beforeCall(Call::rename, 1, [](FakeSystem& fake) {
                    show(fake, {"905", "00:01", statusOf(alice, alice)},
                         fake.files["log.txt"]->inode);
                  });
                },
                writtenElsewhere}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace lopline::testing
