// What the single instance's channel promises on every system, met through its header alone: a
// start reaches its own account's instance and hands its line over, and the instance tells the
// start's process; no instance is nobody's; a name a listener holds is never taken over while it
// listens; a shut listener comes back at once; the channel and the instance's place are named in
// the hand-over's words. The same cases run on Linux and, in the Windows build, under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/files/process_id.h"
#include "platform/local_boundary/hand_over.h"
#include "platform/temporary_folder.h"

namespace korvel::platform::local_boundary {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 10s;

// A folder only this account may enter, as the runtime folder is; the channel's name is in it.
class HandOverContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = temporary_folder() /
              ("korvel-hand-over-" + std::to_string(random()) + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(folder_));
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path channel() const { return folder_ / name_; }

 private:
  std::filesystem::path folder_;
  // Its own name too: a Windows channel is named by the file name alone.
  std::string name_ = "korvel-app.test-" + std::to_string(std::random_device()()) + ".sock";
};

// The instance's side of one hand-over: the start's line, answered with `answer`; the start's
// process as the channel tells it, into `peer`.
std::string serve_one(const InstanceListener& listener, char answer,
                      std::optional<std::int64_t>* peer = nullptr) {
  if (!listener.start_waiting_within(kLimit)) return "no start came";
  const InstanceChannel start = listener.accept_own_start();
  if (!start.valid()) return "the start was not taken";
  if (peer) *peer = start.peer_process();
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

TEST_F(HandOverContract, AStartReachesItsOwnInstanceAndHandsItsLineOver) {
  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  std::string taken;
  std::optional<std::int64_t> peer;
  std::thread instance([&] { taken = serve_one(listener, '1', &peer); });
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
#ifndef _WIN32
  ASSERT_TRUE(peer.has_value()) << "the peer's credentials tell the start's process";
#endif
  // The Windows body tells none: its pipe's peers are of one session, which no display parts.
  if (peer) {
    EXPECT_EQ(*peer, files::this_process().number()) << "the start is this process";
  }
}

// A start that gives up on its answer stops receiving: what the instance sent before is still
// read, and a send of the instance after it fails, so that the instance knows its answer was not
// taken.
TEST_F(HandOverContract, AStartThatStopsReceivingKeepsWhatCameAndRefusesWhatComesAfter) {
  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  InstanceConnection start = connect_to_instance(channel(), kLimit);
  ASSERT_EQ(start.kind, InstanceConnection::Kind::connected) << start.refusal;
  ASSERT_TRUE(listener.start_waiting_within(kLimit));
  const InstanceChannel instance = listener.accept_own_start();
  ASSERT_TRUE(instance.valid());
  const auto before = instance.send_some("1");
  ASSERT_TRUE(before && *before == 1u);

  start.channel.stop_receiving();
  const auto after = instance.send_some("2");
  EXPECT_FALSE(after && *after != 0) << "a send after the start stopped receiving was taken";
  ASSERT_TRUE(start.channel.readable_within(kLimit));
  char bytes[4] = {};
  const auto got = start.channel.receive_some(bytes);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::string(bytes, **got), "1");
  ASSERT_TRUE(start.channel.readable_within(kLimit)) << "the end is not told";
  const auto end = start.channel.receive_some(bytes);
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, 0u) << "nothing is received past what came before";
}

TEST_F(HandOverContract, NoInstanceIsNobodyAndAListenedNameIsNeverTakenOver) {
  EXPECT_EQ(connect_to_instance(channel(), 1s).kind, InstanceConnection::Kind::nobody);
  {
    const InstanceListener first = listen_for_starts(channel());
    ASSERT_TRUE(first.valid());
    // Another start holds the name's claim: this one hands over to it, never listens beside it.
    const InstanceListener beside = listen_for_starts(channel());
    EXPECT_FALSE(beside.valid());
    EXPECT_TRUE(beside.claimed_elsewhere());
  }
  // Once its instance is gone, the name is free again.
  EXPECT_TRUE(listen_for_starts(channel()).valid());
}

TEST_F(HandOverContract, AShutListenerComesBackAtOnceAndTakesNoStart) {
  const InstanceListener listener = listen_for_starts(channel());
  ASSERT_TRUE(listener.valid());
  std::thread shut([&] { listener.shut_down(); });
  shut.join();
  // Bounded by the shut, not by the wait's limit.
  EXPECT_TRUE(listener.start_waiting_within(std::chrono::hours(1)));
  EXPECT_FALSE(listener.accept_own_start().valid());
}

TEST_F(HandOverContract, TheChannelAndTheInstancesPlaceAreNamedInTheHandOversWords) {
  const std::string name = instance_channel_name(channel());
#ifdef _WIN32
  EXPECT_EQ(name.rfind("\\\\.\\pipe\\korvel.", 0), 0u) << name;
  const std::string file = "." + channel().filename().string();
  EXPECT_EQ(name.substr(name.size() - file.size()), file) << name;
  EXPECT_EQ(instance_place_words("3"), "in logon session 3");
#else
  EXPECT_EQ(name, channel().string());
  EXPECT_EQ(instance_place_words(":1"), "on display :1");
  EXPECT_EQ(instance_place_words(std::nullopt), "with no display");
#endif
}

}  // namespace
}  // namespace korvel::platform::local_boundary
