// Another account may name its processes as it likes: a "claude" or "korveld" of its own is
// never taken for the user's, by pid or by name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "client/commands/claude_processes.h"
#include "platform/processes.h"
#include "tests/support/root_needs.h"

namespace korvel {
namespace {

constexpr uid_t kOtherAccount = 65534;

// A child that takes `name` (and, for another account, that account's uids) and waits to be
// killed; its end is checked to be the kill.
class NamedChild {
 public:
  NamedChild(const char* name, bool other_account) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::prctl(PR_SET_NAME, name);
      if (other_account && ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0) {
        ::_exit(3);
      }
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~NamedChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  NamedChild(const NamedChild&) = delete;
  NamedChild& operator=(const NamedChild&) = delete;

  bool started() const { return started_; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST(OwnProcesses, AnotherAccountsProcessIsLeftOut) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  NamedChild mine("claude", false);
  NamedChild theirs("claude", true);
  NamedChild their_daemon("korveld", true);
  ASSERT_TRUE(mine.started() && theirs.started() && their_daemon.started());

  const auto own = platform::list_own_processes();
  const auto listed = [&](std::uint32_t pid) {
    return std::any_of(own.begin(), own.end(), [&](const platform::ProcessEntry& entry) {
      return entry.pid.number() == pid;
    });
  };
  EXPECT_TRUE(listed(mine.pid()));
  EXPECT_FALSE(listed(theirs.pid()));
  EXPECT_FALSE(listed(their_daemon.pid()));

  const auto claude = commands::list_claude_processes();
  const auto offered = [&](std::uint32_t pid) {
    return std::any_of(claude.begin(), claude.end(),
                       [&](const commands::ClaudeProcess& entry) { return entry.pid == pid; });
  };
  EXPECT_TRUE(offered(mine.pid()));
  EXPECT_FALSE(offered(theirs.pid()));
}

}  // namespace
}  // namespace korvel
