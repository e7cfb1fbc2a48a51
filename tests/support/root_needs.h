#pragma once

// What a test may need that only root has, stated in one place: the test names its need with
// KORVEL_TEST_NEEDS_ROOT(need), in its body or its fixture's SetUp, and is skipped, saying which
// and why, where the account it runs as does not have it. The words are the same as
// tests/support/root_needs.py's, so that a run's list of skips reads alike for both kinds of test.
// A test that needs none of these runs for every account: its fixture makes what it needs as the
// caller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvel::testing {

enum class RootNeed {
  another_account,  // giving a file to another account, or running as one
  mount,            // a mount namespace without a user namespace (`unshare --mount`)
  mapped_root,      // a user namespace where more than the caller's own uid is mapped
  avahi,            // the Avahi daemon
};

constexpr std::string_view root_need_words(RootNeed need) {
  switch (need) {
    case RootNeed::another_account:
      return "needs root to play another account (uid 65534)";
    case RootNeed::mount:
      return "needs root to make a mount namespace without a user namespace";
    case RootNeed::mapped_root:
      return "needs root to map the machine's root and its other accounts in a user namespace "
             "(a regular account's maps only itself: its /tmp and libraries show as another "
             "account's)";
    case RootNeed::avahi:
      return "needs root to run the Avahi daemon (it cannot in a user namespace)";
  }
  return "needs root";
}

// The words of the skip where `need` is not met for this account.
inline std::optional<std::string_view> unmet_root_need(RootNeed need) {
  if (::geteuid() == 0) return std::nullopt;
  return root_need_words(need);
}

// The rows of a table that need what only root has: where the need is unmet they are left out,
// the other rows run, and the test ends skipped, naming the rows left out and why.
class RowsNeedingRoot {
 public:
  explicit RowsNeedingRoot(RootNeed need) : need_(need) {}

  // True when the row `name` needs what this account lacks: the caller leaves it out.
  bool leave_out(std::string_view name) {
    if (!unmet_root_need(need_)) return false;
    left_out_ += (left_out_.empty() ? "" : ", ") + std::string(name);
    return true;
  }
  bool any_left_out() const { return !left_out_.empty(); }
  std::string words() const {
    return std::string(root_need_words(need_)) + "; left out: " + left_out_;
  }

 private:
  RootNeed need_;
  std::string left_out_;
};

}  // namespace korvel::testing

// Ends the test skipped, after its other rows ran, where `rows` (a RowsNeedingRoot) left any out.
#define KORVEL_TEST_SKIP_ROWS_LEFT_OUT(rows) \
  if ((rows).any_left_out()) GTEST_SKIP() << (rows).words()

// Skips the test, in the words of `need`, where the account it runs as does not have it.
#define KORVEL_TEST_NEEDS_ROOT(need)                                           \
  if (const auto korvel_unmet_need = ::korvel::testing::unmet_root_need(need)) \
  GTEST_SKIP() << *korvel_unmet_need
