// Whose a thing may be: the owner rules over this account, root, another account, and an owner
// nobody filled in, which is nobody's (never root's, whose number it once shared).

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/folder_writers.h"
#include "core/files/open_file.h"
#include "core/files/private_group.h"

namespace korvel::files {
namespace {

// The passes columns below follow this order. A rule added here widens each row's array, and a row
// left without the new value gets false there with no compile error.
constexpr std::array kRules = {OwnerRule::unstated, OwnerRule::this_account,
                               OwnerRule::this_account_or_root, OwnerRule::anyone};

// An account that is neither this one nor root.
AccountId another_account() {
  // 4242 unless the tests themselves run as uid 4242, then 4243. Neither is 0, so the result is
  // never root's either.
  return account_of_uid(::getuid() == 4242 ? 4243 : 4242);
}

TEST(OwnerRules, EachOwnerPassesTheRulesThatNameIt) {
  const bool i_am_root = ::getuid() == 0;
  struct Row {
    const char* owner_name;
    AccountId owner;
    std::array<bool, kRules.size()> passes;  // in the order of kRules
  };
  // Only the root row depends on who runs the tests: run as root, this account is root, so
  // this_account lets root's things pass too.
  const Row rows[] = {
      {"left unfilled", AccountId{}, {false, false, false, false}},
      {"this account", this_account(), {false, true, true, true}},
      {"root", root_account(), {false, i_am_root, true, true}},
      {"another account", another_account(), {false, false, false, true}},
  };
  for (const Row& row : rows) {
    for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
      SCOPED_TRACE(std::string(row.owner_name) + ", rule " + std::to_string(rule));
      EXPECT_EQ(owner_passes(row.owner, kRules[rule]), row.passes[rule]);
      // Words of refusal must come exactly when the rule fails, so the two functions cannot drift
      // apart for any pair of owner and rule.
      EXPECT_EQ(owner_refusal(row.owner, kRules[rule]).has_value(), !row.passes[rule]);
    }
  }
}

TEST(OwnerRules, AnOwnerLeftUnfilledIsNobodysAndSaysSo) {
  const AccountId unfilled;
  EXPECT_NE(unfilled, this_account());
  EXPECT_NE(unfilled, root_account());
  EXPECT_EQ(unfilled, AccountId{});
  EXPECT_EQ(account_of_uid(0), root_account());
  EXPECT_EQ(account_of_uid(::getuid()), this_account());
  // A status nobody filled in has such an owner: no rule takes it for root's or the user's.
  EXPECT_FALSE(owner_passes(FileStatus{}.owner, OwnerRule::this_account_or_root));
  // The whole sentence is compared, so a change of wording must be made here too.
  EXPECT_EQ(owner_refusal(unfilled, OwnerRule::this_account_or_root),
            std::optional<std::string>(
                "has no owner this program could read, so another user could have chosen its "
                "content"));
  // The uid is written out because the refusal quotes it. Run as uid 4242, the owner is this
  // account and there is no refusal to compare.
  EXPECT_EQ(owner_refusal(account_of_uid(4242), OwnerRule::this_account),
            ::getuid() == 4242 ? std::nullopt
                               : std::optional<std::string>(
                                     "belongs to another user (uid 4242), so that user could have "
                                     "chosen its content"));
}

TEST(FolderWriters, AGroupNobodyFilledInOrAFolderOfNobodysIsShared) {
  EXPECT_FALSE(is_private_group_of_this_account(GroupId{}));
  const GroupId my_group = group_of_gid(::getgid());
  struct Row {
    const char* what;
    AccountId owner;
    std::optional<GroupId> group_that_may_write;
    bool others_may_write;
  };
  // The second and third rows expect true whether or not my_group is private to this account: a
  // private group keeps a folder unshared only when the folder is this account's own.
  const Row rows[] = {
      {"this account's, a group nobody filled in may write it", this_account(), GroupId{}, true},
      {"nobody's, only this account's group may write it", AccountId{}, my_group, true},
      {"another account's, only this account's group may write it", another_account(), my_group,
       true},
      {"this account's, others may write it", this_account(), std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FileStatus status;
    status.kind = FileKind::folder;
    status.owner = row.owner;
    // Set for each row, so the result turns on the owner and the group alone. The last row names
    // no group, so nothing narrows who may write.
    status.others_may_write = true;
    status.group_that_may_write = row.group_that_may_write;
    EXPECT_EQ(others_may_write_folder(status), row.others_may_write);
  }
  // others_may_write keeps its default here: a folder with no known owner does not count as shared
  // for that reason alone.
  FileStatus closed;
  closed.owner = AccountId{};
  EXPECT_FALSE(others_may_write_folder(closed));
}

}  // namespace
}  // namespace korvel::files
