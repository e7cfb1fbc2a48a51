// A thread's end signal: the watch wakes once the notice ends, however it ends (ended, dropped,
// from another thread), and not before; a wake alone never reads as the end.
#include "platform/thread_end_signal.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "core/asio_helpers.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Whether the watch woke within `within` (false: the timer came first), and then whether it read
// the notice's end.
struct Seen {
  bool woke = false;
  bool ended = false;
};

Seen watch_for(asio::io_context& loop, EndWatch& watch, std::chrono::milliseconds within) {
  std::optional<Seen> seen;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, within);
        auto outcome = co_await (watch.wait_ready() || timer.async_wait(kNoThrow));
        Seen now;
        now.woke = outcome.index() == 0 && !std::get<0>(std::get<0>(outcome));
        now.ended = watch.ended();
        seen = now;
      },
      asio::detached);
  loop.run_for(std::chrono::seconds(10));
  loop.restart();
  EXPECT_TRUE(seen.has_value());
  return seen.value_or(Seen{});
}

TEST(ThreadEndSignal, TheWatchWakesOnceTheNoticeEndsHoweverItEnds) {
  struct Case {
    const char* how;
    std::function<void(EndNotice&)> end;
  };
  const Case cases[] = {
      {"ended", [](EndNotice& notice) { notice.end(); }},
      {"dropped", [](EndNotice& notice) { EndNotice gone = std::move(notice); }},
      {"ended on another thread",
       [](EndNotice& notice) {
         std::thread([given = std::move(notice)]() mutable { given.end(); }).join();
       }},
  };
  for (const Case& c : cases) {
    asio::io_context loop;
    auto signal = open_end_signal(loop.get_executor());
    ASSERT_TRUE(signal.ok()) << signal.error().message();
    c.end(signal->notice);
    const Seen seen = watch_for(loop, signal->watch, std::chrono::seconds(5));
    EXPECT_TRUE(seen.woke) << c.how;
    EXPECT_TRUE(seen.ended) << c.how;
  }
}

TEST(ThreadEndSignal, NothingEndsWhileTheNoticeLives) {
  asio::io_context loop;
  auto signal = open_end_signal(loop.get_executor());
  ASSERT_TRUE(signal.ok()) << signal.error().message();
  const Seen before = watch_for(loop, signal->watch, std::chrono::milliseconds(50));
  EXPECT_FALSE(before.woke);
  EXPECT_FALSE(before.ended);
  signal->notice.end();
  const Seen after = watch_for(loop, signal->watch, std::chrono::seconds(5));
  EXPECT_TRUE(after.woke);
  EXPECT_TRUE(after.ended);
}

}  // namespace
}  // namespace korvel::platform
