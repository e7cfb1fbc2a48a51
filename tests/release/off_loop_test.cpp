// Blocking work off the event loop, owned by its waiter: the waiter gets the work's result or its
// exception, and a waiter dropped while the work's GET waits on a loopback server that never
// answers stops the transfer and joins the thread before it is gone, whether it is dropped on its
// own or with the event loop it waits on (as the command line's end drops a release check).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/update/off_loop.h"
#include "release/http/http_client.h"
#include "tests/support/silent_listener.h"

namespace korvel::update {
namespace {

namespace asio = boost::asio;
using testing::SilentListener;

// What the work did, kept apart from its owner so that it can be read once the owner is gone.
struct Seen {
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::string failure;  // written by the work before `ended`
};

// A GET of the silent server with the stop it is handed; it ends only when that is requested.
OffLoop<bool>::Work silent_get(const SilentListener& server, const std::shared_ptr<Seen>& seen) {
  return [url = server.base() + "/manifest.json", seen](const http::TransferStop& stop) {
    seen->started = true;
    auto client = http::http_client(std::nullopt, stop);
    if (!client) {
      seen->failure = client.error().message;
    } else if (auto got = client->client->get(url); !got) {
      seen->failure = got.error().message;
    }
    seen->ended = true;
    return seen->failure.empty();
  };
}

void wait_started(const Seen& seen) {
  for (int i = 0; i < 1000 && !seen.started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(seen.started);
}

TEST(OffLoop, TheWaiterGetsTheWorksResultOrItsException) {
  asio::io_context loop;
  std::optional<int> value;
  std::string failure;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        const auto answer = start_off_loop<int>([](const http::TransferStop&) { return 42; });
        value = co_await await_off_loop(*answer);
        const auto throws = start_off_loop<int>(
            [](const http::TransferStop&) -> int { throw std::runtime_error("no manifest"); });
        try {
          co_await await_off_loop(*throws);
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(failure, "no manifest");
}

TEST(OffLoop, AnOwnerDroppedWhileTheWorkWaitsOnASilentServerStopsAndJoinsIt) {
  SilentListener server;
  ASSERT_NE(server.port(), 0);
  auto seen = std::make_shared<Seen>();
  {
    const auto owner = start_off_loop<bool>(silent_get(server, seen));
    wait_started(*seen);
  }
  EXPECT_TRUE(seen->ended);
  EXPECT_NE(seen->failure.find("the transfer was stopped"), std::string::npos) << seen->failure;
}

TEST(OffLoop, ALoopDestroyedWhileItsTaskAwaitsTheWorkStopsAndJoinsIt) {
  SilentListener server;
  ASSERT_NE(server.port(), 0);
  auto seen = std::make_shared<Seen>();
  bool finished = false;
  {
    asio::io_context loop(1);
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          const auto check = start_off_loop<bool>(silent_get(server, seen));
          co_await await_off_loop(*check);
          finished = true;
        },
        asio::detached);
    // The loop runs until the work is under way, then stops with its task still waiting.
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer pause(loop);
          for (int i = 0; i < 1000 && !seen->started; ++i) {
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
          }
          loop.stop();
        },
        asio::detached);
    loop.run();
    ASSERT_TRUE(seen->started);
  }
  EXPECT_FALSE(finished);
  EXPECT_TRUE(seen->ended);
  EXPECT_NE(seen->failure.find("the transfer was stopped"), std::string::npos) << seen->failure;
}

}  // namespace
}  // namespace korvel::update
