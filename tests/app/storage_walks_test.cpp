// The storage walk shared by its callers: one call on named paths for any number of them, and a
// fresh walk once the one joined never found a place by its time to start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/stores/storage_walks.h"
#include "tests/support/test_gate.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
using Clock = StorageWalks::Clock;

using test_support::Gate;

struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Result<std::vector<std::uint64_t>>> got;

  StorageWalks::Answered sink() {
    return [this](Result<std::vector<std::uint64_t>> answer) {
      {
        std::lock_guard lock(mutex);
        got.push_back(std::move(answer));
      }
      changed.notify_all();
    };
  }
  std::size_t wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return got.size() >= count; });
    return got.size();
  }
};

TEST(StorageWalks, CallersMeanwhileShareOneCallAndAWalkThatNeverStartedIsReplaced) {
  NamedPathCalls calls(1);
  auto gate = std::make_shared<Gate>();
  // The one place is held by a call that does not answer yet.
  ASSERT_TRUE(calls.start([gate] { gate->pass(); }, 10s));
  const std::vector<std::filesystem::path> folders{"/nonexistent-storage-walks-test"};
  StorageWalks walks;
  Answers answers;

  const auto soon = Clock::now() + 100ms;
  auto first = walks.join(calls, folders, 10, soon, answers.sink());
  auto second = walks.join(calls, folders, 10, soon, answers.sink());
  EXPECT_EQ(calls.under_way(), 2u) << "the second caller started a walk of its own";
  EXPECT_FALSE(first->load());
  EXPECT_EQ(first, second);

  // Past its time to start the walk never runs: the next caller starts one that does.
  std::this_thread::sleep_for(200ms);
  auto third = walks.join(calls, folders, 10, Clock::now() + 10s, answers.sink());
  EXPECT_NE(third, first);
  gate->release();
  ASSERT_EQ(answers.wait_for(1), 1u);
  {
    std::lock_guard lock(answers.mutex);
    ASSERT_TRUE(answers.got[0]);
    EXPECT_EQ(*answers.got[0], std::vector<std::uint64_t>{0});
  }
  EXPECT_TRUE(third->load());
  EXPECT_FALSE(first->load());
}

TEST(StorageWalks, EveryCallerOfARefusedWalkIsAnsweredWithTheRefusal) {
  // No place and no room to wait: the walk is refused at once.
  NamedPathCalls calls(0, 0);
  StorageWalks walks;
  Answers answers;
  walks.join(calls, {"/nonexistent-storage-walks-test"}, 10, Clock::now() + 10s, answers.sink());
  ASSERT_EQ(answers.wait_for(1), 1u);
  std::lock_guard lock(answers.mutex);
  ASSERT_FALSE(answers.got[0]);
  EXPECT_FALSE(answers.got[0].error().message.empty());
}

}  // namespace
}  // namespace korvel::app
