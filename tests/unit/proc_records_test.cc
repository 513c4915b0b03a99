// What lopline reads of the kernel's texts under /proc, from texts as a kernel writes them.
#include "text/proc_records.h"

#include <gtest/gtest.h>

namespace lopline {
namespace {

// The device is written as major:minor in hexadecimal and the inode in decimal, so fd:01:1311 is
// asked for as 0xfd, 1, 1311. Process 902 only waits, as its arrow shows, 903 holds a lock on
// inode 13110, which merely begins with 1311, and POSIX and OFDLCK locks are of other kinds. A
// shared lock (READ) counts as held too.
TEST(SystemFiles, FlockHoldersOfOneFileAndNotTheirWaiters) {
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 812 fd:01:1311 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 901 fd:01:1311 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 902 fd:01:1311 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 903 fd:01:13110 0 EOF\n"
      "4: FLOCK  ADVISORY  READ  904 00:2d:1311 0 EOF\n"
      "5: OFDLCK ADVISORY  READ  -1 fd:01:1311 0 EOF\n";
  EXPECT_EQ(flockHolders(locks, 0xfd, 1, 1311), std::vector<int>{901});
  EXPECT_EQ(flockHolders(locks, 0, 0x2d, 1311), std::vector<int>{904});
  EXPECT_TRUE(flockHolders(locks, 0xfd, 2, 1311).empty());
  EXPECT_TRUE(flockHolders("", 0xfd, 1, 1311).empty());
}

// The four numbers are the real, effective, saved and file system user. A process started by 1000
// that runs as root is therefore user 0, and a line with only one number gives no value.
TEST(SystemFiles, TheEffectiveUserIsTheSecondOfFour) {
  EXPECT_EQ(effectiveUserOf("Name:\tcat\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n"), 0u);
  EXPECT_EQ(effectiveUserOf("Uid:\t0\t65534\t65534\t65534\n"), 65534u);
  EXPECT_FALSE(effectiveUserOf("Name:\tcat\n").has_value());
  EXPECT_FALSE(effectiveUserOf("Uid:\t1000\n").has_value());
}

// The mask is hexadecimal and capability n is bit n: 0x10000000 is 1 << 28, so it holds 28 and not
// 0. The CapInh line of zeros comes first to show that only the CapEff line is read.
TEST(SystemFiles, CapabilitiesInEffect) {
  const std::string root = "CapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\n";
  const std::string plain = "CapEff:\t0000000000000000\n";
  const std::string onlyLease = "CapEff:\t0000000010000000\n";
  EXPECT_TRUE(hasCapability(root, 0));
  EXPECT_TRUE(hasCapability(root, 28));
  EXPECT_FALSE(hasCapability(plain, 0));
  EXPECT_FALSE(hasCapability(onlyLease, 0));
  EXPECT_TRUE(hasCapability(onlyLease, 28));
  EXPECT_FALSE(hasCapability("", 0));
}

// A line holds the first id inside, the first id outside and the length of the range, and the ids
// asked for are those inside. The container's range runs from 0 to 0 + 65536 - 1 = 65535, so 65536
// is out. A length of 4294967295 from 0 ends at 4294967294, which leaves out the highest 32-bit
// number.
TEST(SystemFiles, IdsThatTheNamespaceMaps) {
  const std::string everyone = "         0          0 4294967295\n";
  const std::string container = "         0     100000      65536\n";
  EXPECT_TRUE(idMapped(everyone, 65534));
  EXPECT_FALSE(idMapped(everyone, 4294967295u));
  EXPECT_TRUE(idMapped(container, 0));
  EXPECT_TRUE(idMapped(container, 65535));
  EXPECT_FALSE(idMapped(container, 65536));
  EXPECT_FALSE(idMapped("", 0));
}

// Read as decimal, 0102001 would be 102001 instead of 33793, and every flag tested on it would be
// wrong.
TEST(SystemFiles, OpenFlagsAreOctal) {
  EXPECT_EQ(openFlagsOf("pos:\t0\nflags:\t0102001\nmnt_id:\t27\n"), 0102001u);
  EXPECT_EQ(openFlagsOf("pos:\t0\nflags:\t02100000\n"), 02100000u);
  EXPECT_FALSE(openFlagsOf("pos:\t0\n").has_value());
}

// A descriptor's fdinfo shows the locks its open file holds, each after "lock:", with the
// number of the process that took it, which may have gone.
TEST(SystemFiles, AFlockThatADescriptorHolds) {
  const std::string holder =
      "pos:\t0\nflags:\t02200000\nmnt_id:\t32\nino:\t10953586\n"
      "lock:\t1: FLOCK  ADVISORY  WRITE 32632 fe:00:10953586 0 EOF\n";
  EXPECT_TRUE(holdsFlock(holder, 0xfe, 0, 10953586));
  // The inode asked for is the held one without its last digit, so the numbers must be compared
  // whole and not by their beginning.
  EXPECT_FALSE(holdsFlock(holder, 0xfe, 0, 1095358));
  EXPECT_FALSE(holdsFlock(holder, 0xfe, 1, 10953586));
  EXPECT_FALSE(holdsFlock("pos:\t0\nflags:\t02200000\nmnt_id:\t32\n", 0xfe, 0, 10953586));
  EXPECT_FALSE(
      holdsFlock("lock:\t1: POSIX  ADVISORY  WRITE 32632 fe:00:10953586 0 EOF\n", 0xfe, 0,
                 10953586));
}

TEST(SystemFiles, TheDeviceOfADescriptorsMount) {
  EXPECT_EQ(mountIdOf("pos:\t0\nflags:\t02200000\nmnt_id:\t32\nino:\t7\n"), 32);
  EXPECT_FALSE(mountIdOf("pos:\t0\n").has_value());
  // The first field is the mount's own id and the second its parent's, so 32 stands in both lines
  // but names only the first. The device is in decimal here, unlike in the lock texts: 254:0 is
  // 254 and not 0x254. Asking for 4 must not find 41.
  const std::string mounts =
      "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "41 32 0:44 /home /home rw,relatime shared:5 - btrfs /dev/vdb rw,subvol=/home\n";
  EXPECT_EQ(mountDeviceOf(mounts, 32), (std::pair<unsigned, unsigned>{254, 0}));
  EXPECT_EQ(mountDeviceOf(mounts, 41), (std::pair<unsigned, unsigned>{0, 44}));
  EXPECT_FALSE(mountDeviceOf(mounts, 4).has_value());
  EXPECT_FALSE(mountDeviceOf("", 32).has_value());
}

// User and group are the effective ones, the second number of each line. The further groups are
// kept as listed, even where one repeats the effective group, as 100 does. An empty Groups line
// still gives credentials, while a text with the Uid line alone gives none.
TEST(SystemFiles, WhoAProcessIs) {
  const std::string status =
      "Name:\tflock\nState:\tS (sleeping)\nUid:\t1000\t65534\t65534\t65534\n"
      "Gid:\t1000\t100\t100\t100\nFDSize:\t64\nGroups:\t27 100 1000 \n";
  std::optional<Credentials> who = credentialsOf(status);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->user, 65534u);
  EXPECT_EQ(who->group, 100u);
  EXPECT_EQ(who->groups, (std::vector<std::uint32_t>{27, 100, 1000}));
  std::optional<Credentials> alone = credentialsOf("Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\n");
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->groups.empty());
  EXPECT_FALSE(credentialsOf("Uid:\t0\t0\t0\t0\n").has_value());
  EXPECT_FALSE(credentialsOf("Name:\tcat\n").has_value());
}

TEST(SystemFiles, AProcessThatHasEnded) {
  EXPECT_TRUE(hasEnded("Name:\tsh\nState:\tZ (zombie)\n"));
  EXPECT_TRUE(hasEnded("State:\tX (dead)\n"));
  EXPECT_FALSE(hasEnded("Name:\tsh\nState:\tS (sleeping)\n"));
  EXPECT_FALSE(hasEnded("State:\tR (running)\n"));
  EXPECT_FALSE(hasEnded(""));
}

// Only the first user namespace's map is the one range of every id; in any other, some users
// and groups are not mapped and read as the overflow ids.
TEST(SystemFiles, OnlyTheFirstNamespaceMapsEveryId) {
  struct Case {
    const char* map;
    bool mapsEvery;
  };
  // The text must be that one range and nothing else: a second range or a stray word after it
  // makes the answer false, though spacing and the final newline are free.
  const Case cases[] = {
      {"         0          0 4294967295\n", true},
      {"0 0 4294967295", true},
      {"         0          0 4294967294\n", false},  // one id short of them all
      {"         0          1 4294967295\n", false},
      {"     65534      65534          1\n", false},  // unshare --map-user=65534 as nobody
      {"         0      65534          1\n", false},  // unshare --map-root-user as nobody
      {"         0     100000      65536\n", false},  // a container's range
      {"         0          0 4294967295\n         5          5 1\n", false},
      {"         0          0 4294967295 x\n", false},
      {"", false},  // a namespace whose map is not written yet
  };
  for (const Case& row : cases) EXPECT_EQ(mapsEveryId(row.map), row.mapsEvery) << row.map;
}

// The whole text must be one unsigned number, with or without a final newline, so a sign, a word
// or a second number gives no value.
TEST(SystemFiles, TheSoleNumberOfAKernelSetting) {
  EXPECT_EQ(soleNumberOf("65534\n"), 65534u);
  EXPECT_EQ(soleNumberOf("4000"), 4000u);
  EXPECT_FALSE(soleNumberOf("").has_value());
  EXPECT_FALSE(soleNumberOf("nobody\n").has_value());
  EXPECT_FALSE(soleNumberOf("1 2\n").has_value());
  EXPECT_FALSE(soleNumberOf("65534\n1\n").has_value());
  EXPECT_FALSE(soleNumberOf("-1\n").has_value());
}

struct HidepidCase {
  const char* title;
  std::string mountinfo;
  bool hides;
};

TEST(SystemFiles, ProcThatHidesProcesses) {
  // Ends just before the file system's own options, the last field after the dash, so each case
  // appends them. hidepid counts only there, not among the mount's options before the dash, and
  // may be a word or a number.
  const std::string procAt = "60 22 0:44 / /proc rw,relatime - proc proc ";
  const HidepidCase cases[] = {
      {"none", procAt + "rw\n", false},
      {"invisible", procAt + "rw,hidepid=invisible\n", true},
      {"noaccess", procAt + "rw,hidepid=noaccess,gid=4\n", true},
      {"ptraceable", procAt + "rw,hidepid=ptraceable\n", true},
      {"asANumber", procAt + "rw,hidepid=2\n", true},
      {"one", procAt + "rw,gid=4,hidepid=1\n", true},
      {"off", procAt + "rw,hidepid=off\n", false},
      {"zero", procAt + "rw,hidepid=0\n", false},
      // The last mount at /proc is the one seen there; others elsewhere do not count.
      {"coveredByOneThatHidesNothing", procAt + "rw,hidepid=2\n" + procAt + "rw\n", false},
      {"coveringOneThatHidesNothing", procAt + "rw\n" + procAt + "rw,hidepid=2\n", true},
      {"elsewhere", "61 22 0:45 / /srv/proc rw - proc proc rw,hidepid=2\n", false},
      {"notProc", "62 22 0:46 / /proc rw - tmpfs tmpfs rw,hidepid=2\n", false},
      {"mountOptionsAreNotTheFileSystems",
       "63 22 0:47 / /proc rw,hidepid=2 - proc proc rw\n", false},
  };
  for (const HidepidCase& c : cases) EXPECT_EQ(procHidesProcesses(c.mountinfo), c.hides) << c.title;
}

struct MappingCase {
  const char* title;
  std::string line;
  bool writable;
};

// A mapping is known by device, in hexadecimal, and inode, not by its path, so a renamed or
// deleted file still matches. It must be both shared (s) and writable (w); being readable is not
// needed.
TEST(SystemFiles, SharedWritableMappingsOfOneFile) {
  const std::vector<DeviceNumber> devices{{0, 0x2d}, {0, 0x31}};
  const MappingCase cases[] = {
      {"sharedWritable", "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:2d 1311 /srv/app.log", true},
      {"sharedWriteOnly", "7f2c3e000000-7f2c3e001000 -w-s 00001000 00:2d 1311 /srv/app.log", true},
      {"theOtherDevice", "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:31 1311 /srv/app.log", true},
      {"movedAside", "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:2d 1311 /srv/$tmp$tmp.666",
       true},
      {"erased", "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:2d 1311 /srv/a (deleted)", true},
      {"private", "7f2c3e000000-7f2c3e001000 rw-p 00000000 00:2d 1311 /srv/app.log", false},
      {"sharedReadOnly", "7f2c3e000000-7f2c3e001000 r--s 00000000 00:2d 1311 /srv/app.log",
       false},
      {"anotherInode", "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:2d 13110 /srv/other", false},
      {"anotherDevice", "7f2c3e000000-7f2c3e001000 rw-s 00000000 08:01 1311 /srv/other", false},
      {"anonymous", "7ffd1a2b3000-7ffd1a2d4000 rw-s 00000000 00:00 0", false},
      {"cutShort", "7f2c3e000000-7f2c3e001000 rw-s 00000000 00:2d", false},
  };
  // Neither of these lines matches, so each result rests on the case's line, tried once after
  // others with a newline and once alone without one.
  const std::string others =
      "55d0c0a00000-55d0c0a21000 r-xp 00000000 fd:01 2621 /usr/bin/logger\n"
      "7ffd1a2b3000-7ffd1a2d4000 rw-p 00000000 00:00 0 [stack]\n";
  for (const MappingCase& c : cases) {
    EXPECT_EQ(mapsSharedWritable(others + c.line + "\n", devices, 1311), c.writable) << c.title;
    EXPECT_EQ(mapsSharedWritable(c.line, devices, 1311), c.writable) << c.title << ", last";
  }
  EXPECT_FALSE(mapsSharedWritable("", devices, 1311));
}

}  // namespace
}  // namespace lopline
