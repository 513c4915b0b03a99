// Who the run may give the new file to, and which group it keeps, inside a user namespace as in
// the first one: the ids that stand for every user and group a namespace does not map are
// never taken for the run's own, for an owner it may give, or for a group it keeps.
#include "guard/owner_right.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sys/failure.h"
#include "tests/support/fake_system.h"

namespace lopline::testing {
namespace {

using Call = FakeSystem::Call;

constexpr uid_t nobody = 65534;
const std::string everyId = "         0          0 4294967295\n";
const std::string nobodyAlone = "     65534      65534          1\n";  // --map-user=65534
const std::string rootAlone = "         0      65534          1\n";    // --map-root-user
const std::string container = "         0     100000      65536\n";
const std::string mayChown = "CapEff:\t000001ffffffffff\n";
const std::string mayNotChown = "CapEff:\t0000000000000000\n";

using SystemFiles = std::map<std::string, std::string>;

SystemFiles namespaceFiles(const std::string& map, const std::string& capabilities = "") {
  SystemFiles files{{"/proc/self/uid_map", map}};
  if (!capabilities.empty()) files["/proc/self/status"] = capabilities;
  return files;
}

TEST(RunUser, TheUnmappedIdsAreTheKernelsOverflowIdsOutsideTheFirstNamespace) {
  struct Case {
    const char* title;
    SystemFiles files;
    std::optional<uid_t> user;
    std::optional<gid_t> group;
  };
  const Case cases[] = {
      {"theFirstNamespace", namespaceFiles(everyId), std::nullopt, std::nullopt},
      {"nobodyMappedAlone", namespaceFiles(nobodyAlone), nobody, nobody},
      {"overflowIdsSetOtherwise",
       {{"/proc/self/uid_map", container},
        {"/proc/sys/kernel/overflowuid", "4000\n"},
        {"/proc/sys/kernel/overflowgid", "4001\n"}},
       4000,
       4001},
      // Where /proc does not tell, the run may be in any namespace, with the kernel's defaults.
      {"noProc", {}, nobody, nobody},
      {"unreadableOverflowIds",
       {{"/proc/self/uid_map", container}, {"/proc/sys/kernel/overflowuid", "many\n"}},
       nobody,
       nobody},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    FakeSystem system;
    system.systemFiles = row.files;
    RunUser run = runUserOf(system);
    EXPECT_EQ(run.id, 0u);
    EXPECT_EQ(run.unmappedUser, row.user);
    EXPECT_EQ(run.unmappedGroup, row.group);
  }
}

TEST(RunUser, TheFirstNamespaceCostsOneLook) {
  FakeSystem system;
  system.systemFiles = namespaceFiles(everyId);
  runUserOf(system);
  EXPECT_EQ(system.callCount(Call::openKernelFile), 1);
}

TEST(OwnerRight, AnOwnerThatStandsForEveryUnmappedUserIsNeverTheRunsToGive) {
  struct Case {
    const char* title;
    RunUser run;
    uid_t owner;
    SystemFiles files;
    bool mayGive;
  };
  const RunUser firstRoot{0, std::nullopt, std::nullopt};
  const RunUser firstNobody{nobody, std::nullopt, std::nullopt};
  const RunUser mappedNobody{nobody, nobody, nobody};  // nobody mapped alone, as nobody
  const RunUser namespaceRoot{0, nobody, nobody};
  const Case cases[] = {
      {"theOwnerInTheFirstNamespace", firstNobody, nobody, namespaceFiles(everyId), true},
      {"rootInTheFirstNamespace", firstRoot, 1000, namespaceFiles(everyId, mayChown), true},
      {"aPlainUserAnothersFile", firstNobody, 1000, namespaceFiles(everyId, mayNotChown), false},
      // Root's file, a third user's and the run's own all read as nobody's: none is cut.
      {"nobodyMappedAloneOnAFileThatReadsAsTheirs", mappedNobody, nobody,
       namespaceFiles(nobodyAlone, mayNotChown), false},
      {"containerRootOnAUserItMaps", namespaceRoot, 1000, namespaceFiles(container, mayChown),
       true},
      // 65534 is mapped there too, but an owner the container does not map reads the same.
      {"containerRootOnAFileThatReadsAsNobodys", namespaceRoot, nobody,
       namespaceFiles(container, mayChown), false},
      {"namespaceRootOnAUserItDoesNotMap", namespaceRoot, 1000,
       namespaceFiles(rootAlone, mayChown), false},
      {"rootWithoutProc", namespaceRoot, 1000, {}, true},
      {"aPlainUserWithoutProc", {1000, nobody, nobody}, 1001, {}, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    FakeSystem system;
    system.systemFiles = row.files;
    EXPECT_EQ(mayGiveOwner(system, row.run, row.owner), row.mayGive);
  }
}

TEST(OwnerRight, AGroupThatStandsForEveryUnmappedGroupIsNotKept) {
  struct Case {
    const char* title;
    RunUser run;
    FileMode former;
    int chownRefusal;  // of the first change of owner, 0 for none
    bool kept;
    FileMode given;  // the new file's owner and group after; it was made 0:0
    int changes;     // of owner and group
  };
  const RunUser firstRoot{0, std::nullopt, std::nullopt};
  const RunUser firstUser{1000, std::nullopt, std::nullopt};
  const RunUser inNamespace{1000, nobody, nobody};  // 1000 mapped to itself, nogroup
  const Case cases[] = {
      {"rootGivesOwnerAndGroup", firstRoot, {0640, 1000, 100}, 0, true, {0600, 1000, 100}, 1},
      {"rootGivesNogroupInTheFirstNamespace", firstRoot, {0640, 1000, nobody}, 0, true,
       {0600, 1000, nobody}, 1},
      {"theOwnerGivesAGroupOfTheirs", firstUser, {0640, 1000, 100}, 0, true, {0600, 0, 100}, 1},
      {"theOwnerMayNotGiveTheGroup", firstUser, {0640, 1000, 100}, EPERM, false, {0600, 0, 0},
       1},
      {"rootGivesTheOwnerWhereTheGroupIsRefused", firstRoot, {0640, 1000, 100}, EINVAL, false,
       {0600, 1000, 0}, 2},
      // The run could give nogroup, which is its own; the file's group may be another.
      {"theOwnerInANamespaceOnAGroupThatReadsAsNogroup", inNamespace, {0640, 1000, nobody}, 0,
       false, {0600, 0, 0}, 0},
      {"theOwnerInANamespaceOnAGroupItMaps", inNamespace, {0640, 1000, 100}, 0, true,
       {0600, 0, 100}, 1},
      {"containerRootOnAGroupThatReadsAsNogroup", {0, nobody, nobody}, {0640, 1000, nobody}, 0,
       false, {0600, 1000, 0}, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.title);
    FakeSystem system;
    int newFile = system.createExclusive(currentDirectory, "new");
    ASSERT_GE(newFile, 0);
    if (row.chownRefusal != 0) system.failCall(Call::changeOwner, 1, row.chownRefusal);
    EXPECT_EQ(giveFormerOwner(system, row.run, newFile, row.former), row.kept);
    EXPECT_EQ(pendingFailure(), 0);
    const FileMode& now = system.files.at("new")->mode;
    EXPECT_EQ(now.owner, row.given.owner);
    EXPECT_EQ(now.group, row.given.group);
    EXPECT_EQ(system.callCount(Call::changeOwner), row.changes);
    clearPendingFailure();
  }
}

}  // namespace
}  // namespace lopline::testing
