// The single instance's channel, as both bodies give it: a start reaches its own account's
// instance and hands its line over; no instance is nobody's; a name a listener holds is never
// taken over while it listens; a shut listener comes back at once.
#include "platform/local_boundary/hand_over.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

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

// The instance's side of one hand-over: the start's line, answered with `answer`.
std::string serve_one(const InstanceListener& listener, char answer) {
  if (!listener.start_waiting_within(kLimit)) return "no start came";
  const InstanceChannel start = listener.accept_own_start();
  if (!start.valid()) return "the start was not taken";
  std::string line;
  while (line.find('\n') == std::string::npos && start.readable_within(kLimit)) {
    char bytes[64];
    const auto got = start.receive_some(bytes);
    if (!got) return "the start's line could not be read";
    if (!*got) continue;
    if (**got == 0) break;
    line.append(bytes, **got);
  }
  const auto sent = start.send_some(std::string_view(&answer, 1));
  if (!sent || *sent != 1) return "the answer could not be sent";
  return line;
}

TEST_F(HandOver, AStartReachesItsOwnInstanceAndHandsItsLineOver) {
  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  std::string taken;
  std::thread instance([&] { taken = serve_one(listener, '1'); });
  InstanceConnection start = connect_to_instance(channel(), kLimit);
  EXPECT_EQ(start.kind, InstanceConnection::Kind::connected) << start.refusal;
  char answer = 0;
  if (start.kind == InstanceConnection::Kind::connected) {
    const std::string_view line = "{\"args\":[\"korvel://pair\"]}\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const auto n = start.channel.send_some(line.substr(sent));
      ASSERT_TRUE(n && *n > 0);
      sent += *n;
    }
    ASSERT_TRUE(start.channel.readable_within(kLimit));
    const auto got = start.channel.receive_some(std::span(&answer, 1));
    ASSERT_TRUE(got && *got && **got == 1u);
  } else {
    listener.shut_down();
  }
  instance.join();
  EXPECT_EQ(answer, '1');
  EXPECT_EQ(taken, "{\"args\":[\"korvel://pair\"]}\n");
}

TEST_F(HandOver, NoInstanceIsNobodyAndAListenedNameIsNeverTakenOver) {
  EXPECT_EQ(connect_to_instance(channel(), 1s).kind, InstanceConnection::Kind::nobody);
  {
    const InstanceListener first = listen_for_starts(channel());
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(listen_for_starts(channel()).valid());
  }
  // Once its instance is gone, the name is free again.
  EXPECT_TRUE(listen_for_starts(channel()).valid());
}

TEST_F(HandOver, AShutListenerComesBackAtOnceAndTakesNoStart) {
  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  std::thread shut([&] { listener.shut_down(); });
  shut.join();
  // Bounded by the shut, not by the wait's limit.
  EXPECT_TRUE(listener.start_waiting_within(std::chrono::hours(1)));
  EXPECT_FALSE(listener.accept_own_start().valid());
}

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

}  // namespace
}  // namespace korvel::platform::local_boundary
