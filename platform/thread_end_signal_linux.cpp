#include "platform/thread_end_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>

#include "core/asio_helpers.h"
#include "core/files/handle_linux.h"

namespace korvel::platform {

namespace asio = boost::asio;

// The read end of a pipe whose write end is the notice: it reads as ready, and then as its end,
// once the write end is closed.
struct EndWatch::Body {
  asio::posix::stream_descriptor ready;
};

EndWatch::EndWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}
EndWatch::EndWatch(EndWatch&&) noexcept = default;
EndWatch& EndWatch::operator=(EndWatch&&) noexcept = default;
EndWatch::~EndWatch() = default;

asio::awaitable<std::tuple<boost::system::error_code>> EndWatch::wait_ready() {
  co_return co_await body_->ready.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow);
}

bool EndWatch::ended() {
  // Readiness is a hint that may come with none (a wake the reactor meant for the descriptor that
  // had this number before): only the pipe's end says the notice ended.
  char byte;
  return ::read(body_->ready.native_handle(), &byte, 1) == 0;
}

Result<EndSignal, boost::system::error_code> open_end_signal(
    const asio::any_io_executor& executor) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return boost::system::error_code(errno, boost::system::system_category());
  }
  EndNotice notice(files::own_fd(ends[1]));
  return EndSignal{std::move(notice), EndWatch(std::make_unique<EndWatch::Body>(EndWatch::Body{
                                          asio::posix::stream_descriptor(executor, ends[0])}))};
}

}  // namespace korvel::platform
