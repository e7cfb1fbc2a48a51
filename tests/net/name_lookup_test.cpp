#include "net/name_lookup.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace korvel::net {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::optional<Result<asio::ip::tcp::resolver::results_type, boost::system::error_code>> look_up(
    const char* host, Clock::duration within) {
  asio::io_context loop;
  std::optional<Result<asio::ip::tcp::resolver::results_type, boost::system::error_code>> found;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        found.emplace(co_await look_up_name(host, 9178, Clock::now() + within));
      },
      asio::detached);
  loop.run_for(std::chrono::seconds(10));
  return found;
}

// An address is answered as it is, a name (here the machine's own, from its hosts file) by the
// lookup's thread.
TEST(NameLookup, GivesTheAddresses) {
  const auto loopback = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 9178);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto found = look_up(host, std::chrono::seconds(5));
    ASSERT_TRUE(found.has_value()) << host;
    ASSERT_TRUE(found->ok()) << host << ": " << found->error().message();
    bool has_loopback = false;
    for (const auto& entry : **found) has_loopback = has_loopback || entry.endpoint() == loopback;
    EXPECT_TRUE(has_loopback) << host;
  }
}

// A lookup asked for by a coroutine already cancelled (a route's follow-up once its dial was
// cancelled at its scope's end) is not made: it would hold the loop for its whole deadline.
TEST(NameLookup, ACancelledCallerStartsNoLookup) {
  asio::io_context loop;
  asio::cancellation_signal cancel;
  std::optional<Result<asio::ip::tcp::resolver::results_type, boost::system::error_code>> found;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await asio::this_coro::throw_if_cancelled(false);
        asio::steady_timer held(co_await asio::this_coro::executor, std::chrono::seconds(30));
        (void)co_await held.async_wait(asio::as_tuple(asio::use_awaitable));
        for (const char* host : {"localhost", "127.0.0.1"}) {
          found.emplace(co_await look_up_name(host, 9178, Clock::now() + std::chrono::seconds(5)));
          if (found->ok()) break;
        }
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  loop.poll();
  cancel.emit(asio::cancellation_type::terminal);
  loop.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(found.has_value());
  ASSERT_FALSE(found->ok());
  EXPECT_EQ(found->error(), asio::error::operation_aborted);
}

// The loop that awaits a lookup ends (its io_context is destroyed) at every point of the lookup's
// own thread: just before it answers, while it answers, just after. The answer that comes late
// touches nothing of the loop that is gone; its arrival while the loop's services are shutting
// down is the narrow case, so the loop's end is moved across the thread's answer a microsecond at
// a time. Nothing resumes a waiter whose loop has ended, and every thread let go gives back its
// place among the lookups under way: as many as may run at once are then all answered.
TEST(NameLookup, ALoopThatEndsAtAnyPointOfTheLookupIsLeftAlone) {
  constexpr int kEnds = 3000;
  std::atomic<int> resumed{0};
  for (int round = 0; round < kEnds; ++round) {
    int resumed_while_running = 0;
    {
      asio::io_context loop;
      asio::co_spawn(
          loop,
          [&resumed]() -> asio::awaitable<void> {
            // A name, so that the lookup runs on its thread.
            (void)co_await look_up_name("localhost", 9178, Clock::now() + std::chrono::seconds(5));
            ++resumed;
          },
          asio::detached);
      // The coroutine runs to its wait for the answer, its thread started.
      loop.poll();
      resumed_while_running = resumed.load();
      const auto until = Clock::now() + std::chrono::microseconds(round % 100);
      while (Clock::now() < until) {
      }
    }
    ASSERT_EQ(resumed.load(), resumed_while_running) << "a waiter ran after its loop ended";
  }
  // The last answers land after every loop is gone, and their threads give their places back.
  std::vector<Result<asio::ip::tcp::resolver::results_type, boost::system::error_code>> answers;
  for (int attempt = 0; attempt < 100; ++attempt) {
    answers.clear();
    asio::io_context loop;
    for (std::size_t i = 0; i < kNameLookupsAtOnce; ++i) {
      asio::co_spawn(
          loop,
          [&answers]() -> asio::awaitable<void> {
            answers.push_back(
                co_await look_up_name("localhost", 9178, Clock::now() + std::chrono::seconds(5)));
          },
          asio::detached);
    }
    loop.run_for(std::chrono::seconds(10));
    const bool room = std::none_of(answers.begin(), answers.end(), [](const auto& answer) {
      return !answer.ok() && answer.error() == asio::error::no_buffer_space;
    });
    if (room) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(answers.size(), kNameLookupsAtOnce);
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer.ok()) << answer.error().message();
  }
}

}  // namespace
}  // namespace korvel::net
