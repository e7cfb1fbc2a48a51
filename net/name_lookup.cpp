#include "net/name_lookup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/asio_helpers.h"
#include "core/files/os_error.h"
#include "core/threads/off_thread.h"

namespace korvel::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// What the lookup's thread and its waiter share, and which outlives both. The thread touches no
// object of Asio: it leaves the answer here and makes the wake descriptor readable, so that a
// waiter whose io_context is being destroyed (its frame with it) meets no thread inside it.
struct Lookup {
  std::mutex mutex;
  std::optional<std::pair<error_code, tcp::resolver::results_type>> answer;
  files::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void deliver(error_code ec, tcp::resolver::results_type results) {
    {
      const std::lock_guard lock(mutex);
      answer.emplace(ec, std::move(results));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }
  std::optional<std::pair<error_code, tcp::resolver::results_type>> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(answer, std::nullopt);
  }
};

}  // namespace

asio::awaitable<Result<tcp::resolver::results_type, error_code>> look_up_name(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  auto lookup = std::make_shared<Lookup>();
  if (!lookup->wake.valid()) co_return error_code(errno, boost::system::system_category());
  const int own_wake = ::dup(lookup->wake.get());
  if (own_wake < 0) co_return error_code(errno, boost::system::system_category());
  asio::posix::stream_descriptor woken(executor, own_wake);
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
  auto outcome = co_await (woken.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow) ||
                           timer.async_wait(kNoThrow));
  if (outcome.index() == 1) co_return error_code(boost::beast::error::timeout);
  auto answer = lookup->take();
  // Woken only once the answer is there: a wait that failed is the lookup's error.
  if (!answer) co_return std::get<0>(std::get<0>(outcome));
  if (answer->first) co_return answer->first;
  co_return std::move(answer->second);
}

}  // namespace korvel::net
