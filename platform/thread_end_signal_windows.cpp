#include "platform/thread_end_signal.h"

#include <windows.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include "core/asio_helpers.h"
#include "core/files/handle_windows.h"
#include "platform/detail/private_pipe_windows.h"

namespace korvel::platform {

namespace asio = boost::asio;

// The read end of an overlapped pipe whose write end is the notice: a read pending on the loop
// ends, with the pipe's end, once the write end is closed. Nothing is ever written to it.
struct EndWatch::Body {
  asio::windows::stream_handle ready;
  char byte = 0;
};

EndWatch::EndWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}
EndWatch::EndWatch(EndWatch&&) noexcept = default;
EndWatch& EndWatch::operator=(EndWatch&&) noexcept = default;
EndWatch::~EndWatch() = default;

asio::awaitable<std::tuple<boost::system::error_code>> EndWatch::wait_ready() {
  auto [failed, moved] =
      co_await body_->ready.async_read_some(asio::buffer(&body_->byte, 1), kNoThrow);
  (void)moved;
  // The pipe's end is the notice's: done, which ended() then tells.
  if (failed == asio::error::eof || failed == asio::error::broken_pipe ||
      failed.value() == ERROR_BROKEN_PIPE || failed.value() == ERROR_PIPE_NOT_CONNECTED) {
    co_return std::tuple{boost::system::error_code()};
  }
  co_return std::tuple{failed};
}

bool EndWatch::ended() {
  // A look at the pipe that never waits: it fails as broken once the write end is closed.
  DWORD waiting = 0;
  if (::PeekNamedPipe(body_->ready.native_handle(), nullptr, 0, nullptr, &waiting, nullptr)) {
    return false;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

Result<EndSignal, boost::system::error_code> open_end_signal(
    const asio::any_io_executor& executor) {
  detail::PrivatePipeEnds ends;
  if (!detail::open_private_pipe(ends, /*overlapped_read=*/true, /*overlapped_write=*/false)) {
    return boost::system::error_code(static_cast<int>(::GetLastError()),
                                     boost::system::system_category());
  }
  asio::windows::stream_handle read(executor);
  boost::system::error_code refused;
  read.assign(files::win_handle_of(ends.read), refused);
  if (refused) return refused;
  (void)ends.read.release();
  return EndSignal{EndNotice(std::move(ends.write)),
                   EndWatch(std::make_unique<EndWatch::Body>(EndWatch::Body{std::move(read)}))};
}

}  // namespace korvel::platform
