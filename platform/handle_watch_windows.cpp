// Windows has no readiness the loop could watch for an anonymous pipe or a console, and a
// socket's (WSAEventSelect) would make it non-blocking for everyone who holds it. So each wait
// runs on a thread of this watch's own that looks at the handle between short waits on a stop
// event of its own (readiness_wait.h's look: PeekNamedPipe, a console's input events; WSAPoll for
// a socket), never reading from it or changing its flags, and tells the loop once it is ready.
// A stop's event (what the command's scope watches for its end at a signal) is no file: its
// thread waits for the event and the stop together.
// cancel() and the end of the watch set the stop, and the end joins the thread before the handle
// is closed.

#include <winsock2.h>
// After winsock2.h, which must come before it.
#include <windows.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "core/files/handle_windows.h"
#include "platform/handle_watch.h"
#include "platform/readiness_wait.h"
#include "platform/wake_event.h"

namespace korvel::platform {

namespace {

// How long a socket's look waits before it looks at the stop again.
constexpr INT kSocketLookMs = 20;

bool is_socket(HANDLE handle) {
  int type = 0;
  int size = sizeof type;
  return ::getsockopt(reinterpret_cast<SOCKET>(handle), SOL_SOCKET, SO_TYPE,
                      reinterpret_cast<char*>(&type), &size) == 0;
}

bool stopped(const WakeEvent& stop) {
  return ::WaitForSingleObject(files::win_handle_of(stop.handle()), 0) == WAIT_OBJECT_0;
}

// Until the socket has input, its end or a failure to give, or the stop is set.
boost::system::error_code socket_ready(HANDLE handle, const WakeEvent& stop) {
  WSAPOLLFD watched{};
  watched.fd = reinterpret_cast<SOCKET>(handle);
  watched.events = POLLRDNORM;
  while (!stopped(stop)) {
    watched.revents = 0;
    const int seen = ::WSAPoll(&watched, 1, kSocketLookMs);
    if (seen < 0) return {::WSAGetLastError(), boost::system::system_category()};
    if (seen > 0) return {};
  }
  return boost::asio::error::operation_aborted;
}

// Called right after GetFileType gave `type`: false for a handle that is no file, pipe or device
// but a waitable object, such as the event a stop token watches (the system gives no type and
// says why).
bool is_file(HANDLE handle, DWORD type) {
  return handle == nullptr || type != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// Until the object is set, or the stop is.
boost::system::error_code object_set(HANDLE object, const WakeEvent& stop) {
  const HANDLE watched[] = {object, files::win_handle_of(stop.handle())};
  switch (::WaitForMultipleObjects(2, watched, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return {};
    case WAIT_OBJECT_0 + 1:
      return boost::asio::error::operation_aborted;
    default:
      return {static_cast<int>(::GetLastError()), boost::system::system_category()};
  }
}

// One wait's end, told once: by its thread, or by cancel() first. Until then it counts as the
// loop's work, as a wait of the loop's own does, so that the loop runs until it is told.
struct Waiting {
  Waiting(HandleWatch::Done finish, const boost::asio::any_io_executor& loop)
      : done(std::move(finish)),
        work(boost::asio::prefer(loop, boost::asio::execution::outstanding_work.tracked)) {}
  std::atomic<bool> told{false};
  HandleWatch::Done done;
  boost::asio::any_io_executor work;

  void tell(boost::system::error_code how) {
    if (told.exchange(true)) return;
    boost::asio::post(work, [done = std::move(done), how] { done(how); });
    work = boost::asio::any_io_executor();
  }
};

}  // namespace

struct HandleWatch::Body {
  Body(boost::asio::any_io_executor on, files::UniqueFd handle, WakeEvent event)
      : owned(std::move(handle)), loop(std::move(on)), stop(std::move(event)) {}
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() {
    cancel();
    end_thread();
  }

  // Declared first, so that it is closed after the thread that looks at it has ended.
  files::UniqueFd owned;
  boost::asio::any_io_executor loop;
  WakeEvent stop;
  std::shared_ptr<Waiting> waiting;
  std::thread looking;

  void end_thread() {
    if (looking.joinable()) looking.join();
  }
  void cancel() {
    if (!waiting) return;
    stop.set();
    waiting->tell(boost::asio::error::operation_aborted);
  }
};

HandleWatch::HandleWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}
HandleWatch::HandleWatch(HandleWatch&&) noexcept = default;
HandleWatch& HandleWatch::operator=(HandleWatch&&) noexcept = default;
HandleWatch::~HandleWatch() = default;

Result<HandleWatch> HandleWatch::adopt(boost::asio::any_io_executor loop, files::UniqueFd owned) {
  auto stop = WakeEvent::open();
  if (!stop) return make_error(stop.error().message());
  return HandleWatch(std::make_unique<Body>(std::move(loop), std::move(owned), std::move(*stop)));
}

void HandleWatch::async_wait(WaitFor what, Done done) {
  Body& body = *body_;
  // The wait before this one has been told its end: its thread ends at its next look.
  body.stop.set();
  body.end_thread();
  body.stop.clear();
  auto waiting = std::make_shared<Waiting>(std::move(done), body.loop);
  body.waiting = waiting;
  const HANDLE handle = files::win_handle_of(body.owned);
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (what == WaitFor::readable && !is_file(handle, type)) {
    body.looking = std::thread(
        [&stop = body.stop, waiting, handle] { waiting->tell(object_set(handle, stop)); });
    return;
  }
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) {
    waiting->tell(boost::asio::error::operation_not_supported);
    return;
  }
  const bool socket = type == FILE_TYPE_PIPE && is_socket(handle);
  body.looking = std::thread([&stop = body.stop, waiting, handle, what, socket] {
    boost::system::error_code how;
    if (what == WaitFor::readable && socket) {
      how = socket_ready(handle, stop);
    } else {
      // A failure is told at the next write alone: this wait ends by the stop.
      const files::NativeHandle input =
          what == WaitFor::readable ? files::handle_of_win(handle) : files::NativeHandle();
      auto ready = wait_readable(input, stop.token(), std::nullopt);
      if (!ready) {
        how = ready.error();
      } else if (*ready == Readiness::stopped) {
        how = boost::asio::error::operation_aborted;
      }
    }
    waiting->tell(how);
  });
}

boost::asio::awaitable<boost::system::error_code> HandleWatch::wait(WaitFor what) {
  auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [how] =
      co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
          [this, what](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            async_wait(
                what, [shared](const boost::system::error_code& how) { std::move (*shared)(how); });
          },
          token);
  co_return how;
}

void HandleWatch::cancel() {
  body_->cancel();
}

files::NativeHandle HandleWatch::watched() const {
  return body_->owned.get();
}

}  // namespace korvel::platform
