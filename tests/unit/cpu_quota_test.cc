// The threads of a count stay within a quota of processor time, read from the control groups as
// the kernel shows them: of the first version and of the second, on a host that has both.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "io/count_plan.h"
#include "tests/support/fake_system.h"
#include "text/cpu_controller.h"

namespace lopline::testing {
namespace {

// This machine's kind: the cpu controller on the first version, a "0::" line beside it.
const std::string hybridGroups =
    "9:name=systemd:/\n4:memory:/job\n2:cpuacct:/\n1:cpu:/batch/job\n0::/\n";
const std::string hybridMounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n";
// A container of the second version, which sees its own group as the mount's root.
const std::string unifiedGroups = "0::/system.slice/app.service\n";
const std::string unifiedMounts =
    "30 25 0:26 /system.slice /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";

TEST(CpuController, FoundWhereEachVersionHoldsIt) {
  auto first = findCpuController(hybridGroups, hybridMounts);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->version2);
  EXPECT_EQ(first->group, "/sys/fs/cgroup/cpu/batch/job");
  EXPECT_EQ(first->top, "/sys/fs/cgroup/cpu");
  auto second = findCpuController(unifiedGroups, unifiedMounts);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->version2);
  EXPECT_EQ(second->group, "/sys/fs/cgroup/app.service");
  EXPECT_EQ(second->top, "/sys/fs/cgroup");
  // A v1 cpu controller mounted together with cpuacct.
  auto together = findCpuController(
      "3:cpu,cpuacct:/a\n", "40 36 0:35 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n");
  ASSERT_TRUE(together);
  EXPECT_EQ(together->group, "/sys/fs/cgroup/cpu,cpuacct/a");
  EXPECT_FALSE(findCpuController("4:memory:/\n", hybridMounts));
  EXPECT_FALSE(findCpuController("", ""));
}

TEST(CpuController, LimitTexts) {
  EXPECT_EQ(processorsOfCpuMax("50000 100000\n"), 0.5);
  EXPECT_EQ(processorsOfCpuMax("250000 100000\n"), 2.5);
  EXPECT_FALSE(processorsOfCpuMax("max 100000\n"));
  EXPECT_FALSE(processorsOfCpuMax(""));
  EXPECT_EQ(processorsOfCfs("150000\n", "100000\n"), 1.5);
  EXPECT_FALSE(processorsOfCfs("-1\n", "100000\n"));
  EXPECT_EQ(parentFolder("/sys/fs/cgroup/cpu/a"), "/sys/fs/cgroup/cpu");
}

struct QuotaCase {
  const char* label;
  std::map<std::string, std::string> files;  // besides /proc/self/cgroup and mountinfo
  bool version2;
  int parts;  // of a count that 8 processors would share out 8 ways
};

FileStatus fileOfSize(std::uint64_t size) {
  FileStatus file;
  file.size = size;
  return file;
}

int partsUnder(const QuotaCase& row) {
  FakeSystem fake;
  fake.processors = 8;
  fake.systemFiles = row.files;
  fake.systemFiles["/proc/self/cgroup"] = row.version2 ? unifiedGroups : hybridGroups;
  fake.systemFiles["/proc/self/mountinfo"] = row.version2 ? unifiedMounts : hybridMounts;
  fake.putFile("in", std::string(1 << 20, '\r'));
  return planCount(fake, 3, fileOfSize(1 << 20), {.minimumSize = 0, .minimumPartSize = 1}).parts;
}

TEST(CpuQuota, TheThreadsAreTheWholeProcessorsOfTheSmallestLimit) {
  const std::string v1 = "/sys/fs/cgroup/cpu";
  const QuotaCase cases[] = {
      {"noLimit", {}, false, 8},
      {"halfAProcessor", {{v1 + "/batch/job/cpu.cfs_quota_us", "50000\n"},
                          {v1 + "/batch/job/cpu.cfs_period_us", "100000\n"}}, false, 1},
      {"twoAndAHalf", {{v1 + "/batch/job/cpu.cfs_quota_us", "250000\n"},
                       {v1 + "/batch/job/cpu.cfs_period_us", "100000\n"}}, false, 2},
      {"aSmallerLimitAbove", {{v1 + "/batch/job/cpu.cfs_quota_us", "600000\n"},
                              {v1 + "/batch/job/cpu.cfs_period_us", "100000\n"},
                              {v1 + "/batch/cpu.cfs_quota_us", "300000\n"},
                              {v1 + "/batch/cpu.cfs_period_us", "100000\n"},
                              {v1 + "/cpu.cfs_quota_us", "-1\n"},
                              {v1 + "/cpu.cfs_period_us", "100000\n"}}, false, 3},
      {"moreThanTheProcessors", {{v1 + "/batch/job/cpu.cfs_quota_us", "1600000\n"},
                                 {v1 + "/batch/job/cpu.cfs_period_us", "100000\n"}}, false, 8},
      {"secondVersion", {{"/sys/fs/cgroup/app.service/cpu.max", "150000 100000\n"},
                         {"/sys/fs/cgroup/cpu.max", "max 100000\n"}}, true, 1},
      {"secondVersionUnlimited", {{"/sys/fs/cgroup/app.service/cpu.max", "max 100000\n"}},
       true, 8},
      {"secondVersionAtTheTop", {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}}, true, 4},
  };
  for (const QuotaCase& row : cases) EXPECT_EQ(partsUnder(row), row.parts) << row.label;
}

// A small file is counted on the run's thread without a look at the groups.
TEST(CpuQuota, ASmallFileReadsNoGroup) {
  FakeSystem fake;
  fake.processors = 8;
  fake.putFile("in", "a\r\n");
  EXPECT_EQ(planCount(fake, 3, fileOfSize(3), {}).parts, 1);
  EXPECT_EQ(fake.callCount(FakeSystem::Call::openSystemFile), 0);
}

}  // namespace
}  // namespace lopline::testing
