// The single instance's channel as the Linux body checks its ends: a runtime folder that is not
// this account's alone is refused before anything is sent, and another account's start is not
// taken. What both bodies give is hand_over_contract_test.cpp's.
#include "platform/local_boundary/hand_over.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/child_end.h"
#include "tests/support/root_needs.h"

namespace korvel::platform::local_boundary {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 10s;

// A folder only this account may enter, as the runtime folder is; the channel's name is in it.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() /
              ("korvel-hand-over-" + std::to_string(random()) + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(folder_));
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path channel() const { return folder_ / "korvel-app.test.sock"; }

 private:
  std::filesystem::path folder_;
};

// A start checks the folder that holds the instance's socket before it sends anything: one its
// group or others may enter, or that another account holds, is no runtime folder of this
// account's, whoever listens in it.
TEST_F(HandOver, AStartRefusesARuntimeFolderThatIsNotTheAccountsAlone) {
  struct Case {
    const char* what;
    std::filesystem::perms mode;
    bool given_away;
    std::string refusal;
  };
  const std::string folder = channel().parent_path().string();
  const Case cases[] = {
      {"its group may enter", std::filesystem::perms(0750), false,
       "another account may enter the runtime folder " + folder + " (mode 0750; it must be 0700)"},
      {"others may enter", std::filesystem::perms(0701), false,
       "another account may enter the runtime folder " + folder + " (mode 0701; it must be 0700)"},
      {"another account holds it", std::filesystem::perms(0700), true,
       "the runtime folder " + folder + " belongs to another account, uid 65534"},
  };
  korvel::testing::RowsNeedingRoot needing_root(korvel::testing::RootNeed::another_account);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.given_away && needing_root.leave_out(c.what)) continue;
    const InstanceListener listener = listen_for_starts(channel());
    ASSERT_TRUE(listener.valid());
    std::filesystem::permissions(channel().parent_path(), c.mode,
                                 std::filesystem::perm_options::replace);
    if (c.given_away) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    const InstanceConnection start = connect_to_instance(channel(), kLimit);
    EXPECT_EQ(start.kind, InstanceConnection::Kind::refused);
    EXPECT_EQ(start.refusal.rfind(c.refusal, 0), 0u) << start.refusal;
    if (c.given_away) {
      ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    }
    std::filesystem::permissions(channel().parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  if (needing_root.any_left_out()) GTEST_SKIP() << needing_root.words();
}

// A start of another account that reaches the listener (its socket opened to all, its folder
// entered by all) is not taken: its connection is closed unread.
TEST_F(HandOver, AStartOfAnotherAccountIsNotTaken) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  std::filesystem::permissions(channel().parent_path(), std::filesystem::perms(0711),
                               std::filesystem::perm_options::replace);
  std::filesystem::permissions(channel(), std::filesystem::perms(0666),
                               std::filesystem::perm_options::replace);
  const pid_t start = ::fork();
  if (start == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    (void)connect_to_instance(channel(), kLimit);
    ::_exit(0);
  }
  ASSERT_TRUE(listener.start_waiting_within(kLimit));
  EXPECT_FALSE(listener.accept_own_start().valid()) << "another account's start was taken";
  const auto end = korvel::testing::reap_within(start, kLimit);
  EXPECT_EQ(end.status, std::optional(0)) << korvel::testing::describe(end);
}

// Becoming the instance is one claim, the lock beside the socket: while a listener holds it, no
// other start listens there, even at a socket left behind; a process killed with it lets go of it,
// and the next start replaces what it left and listens.
TEST_F(HandOver, OneListenerHoldsTheClaimUntilItsProcessEnds) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const InstanceListener listener = listen_for_starts(channel());
    char got = listener.valid() ? '1' : '0';
    (void)!::write(ready[1], &got, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(got, '1');
  {
    const InstanceListener beside = listen_for_starts(channel());
    EXPECT_FALSE(beside.valid());
    EXPECT_TRUE(beside.claimed_elsewhere());
  }
  // Its socket stays, and takes no connection once it is gone: the next start's to replace.
  korvel::testing::kill_on_purpose(holder, "the claim's holder");
  ASSERT_TRUE(std::filesystem::exists(channel()));
  const InstanceListener next = listen_for_starts(channel());
  EXPECT_TRUE(next.valid());
  const InstanceListener beside = listen_for_starts(channel());
  EXPECT_FALSE(beside.valid());
  EXPECT_TRUE(beside.claimed_elsewhere());
  EXPECT_EQ(connect_to_instance(channel(), kLimit).kind, InstanceConnection::Kind::connected);
}

// The lock file is this account's own file in the checked folder: a link there (to a file that
// would be made through it) is refused, never followed, and no listener is made. The holder
// removes the file at its end only while the name leads to the file it locked.
TEST_F(HandOver, TheClaimsFileIsNeverALinkAndGoesOnlyWhileItIsTheOneMade) {
  const auto lock = channel().parent_path() / "korvel-app.test.lock";
  const auto target = channel().parent_path() / "elsewhere";
  std::filesystem::create_symlink(target, lock);
  {
    const InstanceListener refused = listen_for_starts(channel());
    EXPECT_FALSE(refused.valid());
    EXPECT_FALSE(refused.claimed_elsewhere());
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(channel()));
  }
  std::filesystem::remove(lock);

  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  ASSERT_TRUE(listener.claim());
  ASSERT_TRUE(std::filesystem::is_regular_file(lock));
  EXPECT_EQ(std::filesystem::status(lock).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Another file put at its name is left to whoever put it there.
  const auto other = channel().parent_path() / "other.lock";
  { std::ofstream(other).put('x'); }
  std::filesystem::rename(other, lock);
  listener.claim()->remove_its_file();
  EXPECT_TRUE(std::filesystem::exists(lock));
  std::filesystem::remove(lock);
  // Its own goes, while its lock is still held.
  const InstanceListener ended = listen_for_starts(channel().parent_path() / "korvel-app.end.sock");
  ASSERT_TRUE(ended.valid());
  const auto ended_lock = channel().parent_path() / "korvel-app.end.lock";
  ASSERT_TRUE(std::filesystem::exists(ended_lock));
  ended.claim()->remove_its_file();
  EXPECT_FALSE(std::filesystem::exists(ended_lock));
}

}  // namespace
}  // namespace korvel::platform::local_boundary
