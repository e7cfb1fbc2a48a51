// Which lane a command runs in, and that only a waiting command's body can wait: the waits of the
// command layer ask for the context or the scope only the dispatcher's waiting lane hands out, so
// a body declared local that waits does not build (the static assertions below, and each wait in
// lanes_compile_test.py); the commands that answer at once are in the local lane; and the local
// lane's queue has a bound.

#include <gtest/gtest.h>

#include <atomic>
#include <concepts>
#include <future>
#include <string_view>
#include <type_traits>

#include "app/api/call.h"
#include "app/commands/all_commands.h"
#include "app/commands/file_transfer.h"
#include "app/commands/node_request.h"
#include "app/state/pending_replies.h"
#include "app/waits/task_pool.h"
#include "app/waits/waiting_command_scope.h"

namespace korvel::app {
namespace {

template <class Context>
concept waits_for_a_reply = requires(Context& context, const ReplyDeclaration& declared,
                                     const proto::ClientMessage& message) {
  await_reply(context, declared, ReplyKey::tag("t"), message);
};

template <class Context>
concept sends_when_there_is_room = requires(Context& context, const proto::ClientMessage& message) {
  send_request(context, message);
};

// A transfer, a dialog, a pause and the owners' form of a reply wait all ask for the command's
// scope.
template <class Context>
concept has_a_scope_to_wait_in = requires(Context& context) {
  { context.scope } -> std::same_as<WaitingCommandScope&>;
};

static_assert(waits_for_a_reply<WaitingCommand>);
static_assert(!waits_for_a_reply<CommandContext>);
static_assert(sends_when_there_is_room<WaitingCommand>);
static_assert(!sends_when_there_is_room<CommandContext>);
static_assert(has_a_scope_to_wait_in<WaitingCommand>);
static_assert(!has_a_scope_to_wait_in<CommandContext>);
static_assert(!std::is_constructible_v<TransferEnv, ConnectionSlot&, StoreLocks&, EventSink&>);
static_assert(!std::is_constructible_v<WaitingCommandScope, WaitScope&>);
static_assert(
    !std::is_constructible_v<WaitingCommand, const CommandContext&, WaitingCommandScope&>);
static_assert(!std::is_constructible_v<CallingThreadCommand, const CommandContext&>);

const desktop::CommandRow& row_of(std::string_view name) {
  const desktop::CommandRow* row = desktop::find_any_command(name);
  EXPECT_NE(row, nullptr) << name;
  static const desktop::CommandRow none{};
  return row ? *row : none;
}

TEST(CommandLanes, ConnectionControlAndLocalStateRunInTheLocalLane) {
  for (std::string_view name : {"is_connected", "get_profiles", "disconnect",
                                "list_background_profiles", "disconnect_background_profile"}) {
    SCOPED_TRACE(name);
    const desktop::CommandRow& row = row_of(name);
    EXPECT_EQ(row.lane, desktop::CommandLane::Local);
    EXPECT_NE(row.invoke, nullptr);
    EXPECT_EQ(row.invoke_waiting, nullptr);
  }
}

// The dispatcher calls the one entry of a row's kind: the waiting one, the calling thread's, or
// the plain one; every row has that entry and no other.
TEST(CommandLanes, EveryRowHasTheEntryOfWhereAndHowItRuns) {
  for (auto rows : {desktop::all_command_rows(), desktop::all_plugin_command_rows()}) {
    ASSERT_FALSE(rows.empty());
    for (const desktop::CommandRow& row : rows) {
      SCOPED_TRACE(row.name);
      const bool waiting = row.lane == desktop::CommandLane::Waiting;
      const bool calling_thread = !waiting && row.runs_on == desktop::CommandRunsOn::CallingThread;
      EXPECT_EQ(row.invoke_waiting != nullptr, waiting);
      EXPECT_EQ(row.invoke_on_calling_thread != nullptr, calling_thread);
      EXPECT_EQ(row.invoke != nullptr, !waiting && !calling_thread);
      if (waiting) {
        EXPECT_EQ(row.runs_on, desktop::CommandRunsOn::TaskPool);
      }
    }
  }
}

TEST(CommandLanes, PastTheBoundOfItsQueueALocalTaskIsRefused) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> ran{0};
  {
    TaskPool pool(1, 1);
    std::promise<void> holding;
    // The one worker is held, so every later local task stays queued.
    ASSERT_TRUE(pool.post([&] {
      holding.set_value();
      released.wait();
    }));
    holding.get_future().wait();
    for (std::size_t i = 0; i < TaskPool::kMostQueuedLocalTasks; ++i) {
      ASSERT_TRUE(pool.post([&] { ++ran; })) << i;
    }
    EXPECT_FALSE(pool.post([&] { ++ran; }));
    release.set_value();
  }
  EXPECT_EQ(ran, TaskPool::kMostQueuedLocalTasks);
}

}  // namespace
}  // namespace korvel::app
