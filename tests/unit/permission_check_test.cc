// Who may write in and look up names of a directory, as the kernel checks a process without
// privilege: by the permission bits, or by the access control list where there is one.
#include "text/permission_check.h"

#include <gtest/gtest.h>

#include <string>

namespace lopline {
namespace {

constexpr unsigned writeAndSearch = 3;

// An access control list as system.posix_acl_access holds it.
std::string attributeOf(std::initializer_list<AccessEntry> entries) {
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

struct AccessCase {
  const char* title;
  unsigned permissions;  // of a directory of user 0 and group 10
  std::string list;      // its access control list, "" for none
  Credentials who;
  bool grants;
};

void PrintTo(const AccessCase& row, std::ostream* out) { *out << row.title; }

class PermissionCheckTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(PermissionCheckTest, GrantsAsTheKernelDoes) {
  const AccessCase& row = GetParam();
  std::vector<AccessEntry> entries =
      row.list.empty() ? accessEntriesOf(row.permissions) : accessEntriesOf(row.list);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(grants(entries, 0, 10, row.who, writeAndSearch), row.grants);
}

const AccessEntry::Tag owner = AccessEntry::fileOwner, user = AccessEntry::namedUser,
                       group = AccessEntry::fileGroup, namedGroup = AccessEntry::namedGroup,
                       mask = AccessEntry::mask, others = AccessEntry::others;

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionCheckTest,
    ::testing::Values(
        AccessCase{"theOwnersBits", 0700, "", {0, 5, {}}, true},
        AccessCase{"theOwnersBitsOnly", 0577, "", {0, 10, {}}, false},
        AccessCase{"theGroupsBits", 0770, "", {7, 10, {}}, true},
        AccessCase{"aFurtherGroupsBits", 0770, "", {7, 7, {3, 10}}, true},
        AccessCase{"theGroupsBitsOverTheOthers", 0757, "", {7, 7, {10}}, false},
        AccessCase{"theOthersBits", 0757, "", {7, 7, {}}, true},
        AccessCase{"writeWithoutSearch", 0772, "", {7, 7, {}}, false},
        AccessCase{"aNamedUser",
                   0775,
                   attributeOf({{owner, 7, 0}, {user, 7, 7}, {group, 5, 0}, {mask, 7, 0},
                                {others, 5, 0}}),
                   {7, 7, {}},
                   true},
        AccessCase{"aNamedUserWithinTheMask",
                   0755,
                   attributeOf({{owner, 7, 0}, {user, 7, 7}, {group, 5, 0}, {mask, 5, 0},
                                {others, 7, 0}}),
                   {7, 7, {}},
                   false},
        AccessCase{"aNamedGroup",
                   0775,
                   attributeOf({{owner, 7, 0}, {group, 5, 0}, {namedGroup, 7, 20}, {mask, 7, 0},
                                {others, 5, 0}}),
                   {7, 7, {10, 20}},
                   true},
        // A member of a group without the bits gets none of the others'.
        AccessCase{"aGroupWithoutTheBits",
                   0757,
                   attributeOf({{owner, 7, 0}, {group, 5, 0}, {namedGroup, 5, 20}, {mask, 7, 0},
                                {others, 7, 0}}),
                   {7, 7, {20}},
                   false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(PermissionCheck, AnAttributeThatIsNoListHasNoEntries) {
  EXPECT_TRUE(accessEntriesOf(std::string_view("")).empty());
  EXPECT_TRUE(accessEntriesOf(std::string_view("\2\0\0\0\1\0", 6)).empty());
  EXPECT_TRUE(accessEntriesOf(std::string_view("\1\0\0\0\1\0\7\0\0\0\0\0", 12)).empty());
  EXPECT_EQ(accessEntriesOf(std::string_view("\2\0\0\0\1\0\7\0\0\0\0\0", 12)).size(), 1u);
}

}  // namespace
}  // namespace lopline
