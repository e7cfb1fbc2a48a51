#include "net/name_lookup.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/asio_helpers.h"
#include "core/threads/off_thread.h"

namespace korvel::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Answer =
    asio::experimental::concurrent_channel<void(error_code, tcp::resolver::results_type)>;

// What the lookup's thread and its waiter share. The waiter withdraws its channel when it stops
// waiting, so that the thread never touches an executor whose io_context may be gone.
struct Lookup {
  std::mutex mutex;
  std::shared_ptr<Answer> answer;

  void deliver(error_code ec, tcp::resolver::results_type results) {
    const std::lock_guard lock(mutex);
    if (answer) answer->try_send(ec, std::move(results));
  }
  void withdraw() {
    const std::lock_guard lock(mutex);
    answer.reset();
  }
};

struct Withdrawal {
  std::shared_ptr<Lookup> lookup;
  ~Withdrawal() { lookup->withdraw(); }
};

}  // namespace

asio::awaitable<Result<tcp::resolver::results_type, error_code>> look_up_name(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  auto lookup = std::make_shared<Lookup>();
  const auto answer = std::make_shared<Answer>(executor, 1);
  lookup->answer = answer;
  const Withdrawal withdrawal{lookup};
  // No stop reaches getaddrinfo, and the waiter has stopped waiting once the thread's owner (this
  // frame) ends: it lets the thread go at once.
  std::optional<OffThread> thread;
  try {
    thread.emplace(
        StopFlag{},
        [lookup, host = std::move(host), port](const StopFlag&) {
          // A synchronous resolve calls getaddrinfo on this thread; its context runs nothing.
          asio::io_context own;
          tcp::resolver resolver(own);
          error_code ec;
          auto results = resolver.resolve(host, std::to_string(port), ec);
          lookup->deliver(ec, std::move(results));
        },
        std::chrono::milliseconds{0});
  } catch (const std::system_error& failure) {
    co_return error_code(failure.code().value(), boost::system::system_category());
  }
  asio::steady_timer timer(executor, deadline);
  auto outcome = co_await (answer->async_receive(kNoThrow) || timer.async_wait(kNoThrow));
  if (outcome.index() == 1) co_return error_code(boost::beast::error::timeout);
  auto [ec, results] = std::get<0>(std::move(outcome));
  if (ec) co_return ec;
  co_return std::move(results);
}

}  // namespace korvel::net
