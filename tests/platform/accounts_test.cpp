// The account that raised this program to root, read from what pkexec and sudo leave, and the
// words a refusal names an account with.
#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "core/files/account_linux.h"

namespace korvel::platform {
namespace {

// Sets or clears a variable for the scope and gives its value back after.
class ScopedVariable {
 public:
  // A null value removes the variable and an empty string sets it to empty, so the cases can tell
  // "not set" from "set to nothing".
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, since the pointer getenv returns may not outlast a
    // setenv or unsetenv of the same name.
    if (const char* was = std::getenv(name)) was_ = was;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // An empty was_ means the variable did not exist, so it is removed again and not left behind
    // as an empty one.
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, at the end of its own life.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass literals.
  const char* name_;
  std::optional<std::string> was_;
};

TEST(Accounts, TheElevatingAccountIsADecimalUidOfPkexecElseSudo) {
  if (::getuid() != 0) GTEST_SKIP() << "only a program that runs as root was raised to it";
  struct Case {
    const char* name;
    const char* pkexec;
    const char* sudo;
    std::optional<uid_t> expected;
  };
  const Case cases[] = {
      {"pkexec's", "1000", "1001", 1000},
      {"sudo's when pkexec left none", nullptr, "1001", 1001},
      {"sudo's when pkexec's is empty", "", "1001", 1001},
      {"sudo's when pkexec's is not a number", "1000x", "1001", 1001},
      {"none from a signed number", "-1", nullptr, std::nullopt},
      {"none from a number with blanks", " 1000", "1001 ", std::nullopt},
      {"none when neither is set", nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are set afresh in each turn and given back before the next. A null matters here too: it
    // clears a SUDO_UID that a real sudo left in the environment of this run.
    const ScopedVariable pkexec("PKEXEC_UID", c.pkexec);
    const ScopedVariable sudo("SUDO_UID", c.sudo);
    const auto found = elevating_account();
    // Stops the case on a mismatch, so that a found account below implies an expected one to
    // compare with.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(files::uid_of(*found), *c.expected);
    }
  }
}

TEST(Accounts, ARefusalNamesAnAccountByItsUid) {
  EXPECT_EQ(files::account_words(files::account_of_uid(65534)), "uid 65534");
  EXPECT_EQ(files::account_words(files::root_account()), "uid 0");
}

}  // namespace
}  // namespace korvel::platform
