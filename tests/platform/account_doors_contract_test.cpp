// What the doors to the accounts promise on every system, met through their headers alone: the
// account that raised this program is named only by the tools' variables as a plain decimal id,
// PKEXEC_UID before SUDO_UID, and only where this program runs as root because of them; no group
// is this account's private group. The variables are the test's own, given back at its end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/files/account.h"
#include "core/files/private_group.h"
#include "platform/accounts.h"
#include "platform/environment_variables.h"

namespace korvel::platform {
namespace {

// PKEXEC_UID and SUDO_UID as a case sets them, empty (which names nobody) at its end as before.
class ElevatingVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    pkexec_ = environment_value("PKEXEC_UID");
    sudo_ = environment_value("SUDO_UID");
  }
  void TearDown() override {
    (void)set_environment_variable("PKEXEC_UID", pkexec_.value_or(""));
    (void)set_environment_variable("SUDO_UID", sudo_.value_or(""));
  }
  static void given(const char* pkexec, const char* sudo) {
    ASSERT_TRUE(set_environment_variable("PKEXEC_UID", pkexec));
    ASSERT_TRUE(set_environment_variable("SUDO_UID", sudo));
  }

 private:
  std::optional<std::string> pkexec_, sudo_;
};

TEST_F(ElevatingVariables, OnlyAPlainDecimalIdOfTheToolsNamesTheAccountThatRaisedThisOne) {
  // What a POSIX body names when it runs as root: the account's words, or nobody.
  struct Case {
    const char* pkexec;
    const char* sudo;
    std::optional<std::string> named;
  };
  const Case cases[] = {
      {"", "", std::nullopt},     {"1234", "", "uid 1234"},
      {"", "77", "uid 77"},       {"1234", "77", "uid 1234"},
      {"12x", "77", "uid 77"},    {"-1", "", std::nullopt},
      {" 5", "", std::nullopt},   {"5 ", "", std::nullopt},
      {"0x10", "", std::nullopt}, {"99999999999999999999", "", std::nullopt},
  };
#ifdef _WIN32
  // Windows raises a program by its token, the same user's: no tool's account raised it.
  const bool raised_by_a_tool = false;
#else
  const bool raised_by_a_tool = files::runs_as_root();
#endif
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.pkexec) + " / " + one.sudo);
    given(one.pkexec, one.sudo);
    const std::optional<files::AccountId> raised_by = elevating_account();
    if (!raised_by_a_tool || !one.named) {
      EXPECT_FALSE(raised_by.has_value()) << files::account_words(*raised_by);
      continue;
    }
    ASSERT_TRUE(raised_by.has_value());
    EXPECT_EQ(files::account_words(*raised_by), *one.named);
  }
}

TEST(PrivateGroupContract, NoGroupIsThisAccountsOwn) {
  EXPECT_FALSE(files::is_private_group_of_this_account(files::GroupId()))
      << "a group nobody filled in is taken as shared";
}

}  // namespace
}  // namespace korvel::platform
