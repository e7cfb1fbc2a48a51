#include "net/name_lookup.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/asio_helpers.h"
#include "core/threads/off_thread.h"
#include "platform/thread_end_signal.h"

namespace korvel::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// What the lookup's thread leaves for its waiter, and the notice it ends once it has. The
// thread touches nothing else: no executor, no channel, nothing whose io_context may be shutting
// down or gone when the answer comes.
struct Answer {
  std::mutex mutex;
  std::optional<std::pair<error_code, tcp::resolver::results_type>> given;
  platform::EndNotice answered;

  void give(error_code ec, tcp::resolver::results_type results) {
    const std::lock_guard lock(mutex);
    given.emplace(ec, std::move(results));
    answered.end();
  }
};

// Lookups whose thread is under way in this process, those left inside a getaddrinfo that never
// came back counted. The one count of its kind: the threads outlive every scope that started
// them, so nothing narrower than the process can hold it.
std::atomic<std::size_t>& lookups_under_way() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// A taken place among the lookups under way; the thread gives it back when its call returns.
struct LookupPlace {
  LookupPlace() : taken(lookups_under_way().fetch_add(1) < kNameLookupsAtOnce) {
    if (!taken) --lookups_under_way();
  }
  LookupPlace(LookupPlace&& other) noexcept : taken(std::exchange(other.taken, false)) {}
  LookupPlace& operator=(LookupPlace&&) = delete;
  ~LookupPlace() {
    if (taken) --lookups_under_way();
  }
  bool taken;
};

}  // namespace

asio::awaitable<Result<tcp::resolver::results_type, error_code>> look_up_name(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // A cancellation reaches only the waits under way when it comes: a lookup asked for after it
  // (a route's follow-up once its dial was cancelled) would hold its owner's loop, and the end,
  // for its whole deadline.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return error_code(asio::error::operation_aborted);
  }
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  // An address needs no lookup, and no thread.
  error_code numeric;
  const auto address = asio::ip::make_address(host, numeric);
  if (!numeric) {
    co_return tcp::resolver::results_type::create(tcp::endpoint(address, port), host,
                                                  std::to_string(port));
  }
  // The waiter's watch reads as ready once the thread has ended its notice.
  LookupPlace place;
  if (!place.taken) co_return error_code(asio::error::no_buffer_space);
  auto signal = platform::open_end_signal(executor);
  if (!signal) co_return signal.error();
  auto answer = std::make_shared<Answer>();
  answer->answered = std::move(signal->notice);
  platform::EndWatch& ready = signal->watch;
  // No stop reaches getaddrinfo, and the waiter has stopped waiting once the thread's owner (this
  // frame) ends: it lets the thread go at once.
  std::optional<OffThread> thread;
  try {
    thread.emplace(
        StopFlag{},
        [answer, host = std::move(host), port,
         held = std::make_shared<LookupPlace>(std::move(place))](const StopFlag&) {
          // A synchronous resolve calls getaddrinfo on this thread; its context runs nothing.
          asio::io_context own;
          tcp::resolver resolver(own);
          error_code ec;
          auto results = resolver.resolve(host, std::to_string(port), ec);
          answer->give(ec, std::move(results));
        },
        std::chrono::milliseconds{0});
  } catch (const std::system_error& failure) {
    co_return error_code(failure.code().value(), boost::system::system_category());
  }
  asio::steady_timer timer(executor, deadline);
  for (;;) {
    auto outcome = co_await (ready.wait_ready() || timer.async_wait(kNoThrow));
    if (outcome.index() == 1) co_return error_code(boost::beast::error::timeout);
    if (const auto [ec] = std::get<0>(outcome); ec) co_return ec;
    // The notice's end, given once the answer is in place, is the answer's, and a wake without
    // it waits again.
    const bool thread_ended = ready.ended();
    const std::lock_guard lock(answer->mutex);
    if (answer->given) {
      auto [ec, results] = std::move(*answer->given);
      if (ec) co_return ec;
      co_return std::move(results);
    }
    if (thread_ended) co_return error_code(asio::error::broken_pipe);
  }
}

}  // namespace korvel::net
