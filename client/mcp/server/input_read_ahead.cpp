#include "client/mcp/server/input_read_ahead.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "core/files/handle_linux.h"
#include "core/files/input_reads.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

// A pipe's whole buffer in one read.
constexpr std::size_t kReadSize = 64u << 10;

Error reading_error(std::string reason) {
  return Error{"reading standard input", std::move(reason)};
}

// Whether a read of `fd` would not wait now: it has input, its end or an error to give.
bool readable_now(int fd) {
  pollfd state{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&state, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll is left to the read, which names the failure.
    return ready != 0;
  }
}

}  // namespace

InputReadAhead::InputReadAhead(asio::any_io_executor loop, int fd, std::function<void()> on_end)
    : fd_(fd), on_end_(std::move(on_end)), line_read_(loop, 1), room_made_(loop, 1) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    failure_ = reading_error(std::strerror(errno));
    return;
  }
  boost::system::error_code failed;
  input_.emplace(loop);
  input_->assign(own, failed);
  if (failed) {
    ::close(own);
    input_.reset();
    failure_ = reading_error(failed.message());
  }
}

void InputReadAhead::stop() {
  stopped_ = true;
  if (input_) {
    boost::system::error_code ignored;
    input_->cancel(ignored);
  }
  (void)room_made_.try_send(boost::system::error_code{});
}

bool InputReadAhead::may_read() const {
  if (server_waits_ && lines_.lines_held() == 0) return true;
  return lines_.lines_held() < kReadAheadLines && lines_.bytes_held() < kReadAheadBytes;
}

void InputReadAhead::finish() {
  finished_ = true;
  (void)line_read_.try_send(boost::system::error_code{});
  if (on_end_) on_end_();
}

asio::awaitable<Result<std::size_t>> InputReadAhead::read_when_ready() {
  while (watched_) {
    boost::system::error_code failed;
    co_await input_->async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, failed));
    if (stopped_) co_return std::size_t{0};
    if (failed == asio::error::operation_not_supported) {
      watched_ = false;
    } else if (failed) {
      co_return reading_error(failed.message());
    } else if (readable_now(fd_)) {
      break;
    }
  }
  if (!watched_) {
    // A file's reads never wait, and others' work runs between them.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (stopped_) co_return std::size_t{0};
  }
  char* room = lines_.room(kReadSize);
  auto got = files::read_some(files::handle_of_fd(fd_), room, kReadSize);
  lines_.took(got ? *got : 0);
  if (!got) co_return reading_error(got.error().message);
  co_return *got;
}

asio::awaitable<void> InputReadAhead::read() {
  if (failure_) {
    finish();
    co_return;
  }
  while (!stopped_) {
    if (!may_read()) {
      boost::system::error_code ignored;
      co_await room_made_.async_receive(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    auto got = co_await read_when_ready();
    if (stopped_) break;
    if (!got) {
      failure_ = std::move(got).error();
      finish();
      break;
    }
    if (*got == 0) {
      lines_.end_of_input();
      finish();
      break;
    }
    if (lines_.lines_held() > 0) (void)line_read_.try_send(boost::system::error_code{});
  }
  // The descriptor goes with the read, so that nothing of it outlives its owner's wait.
  input_.reset();
}

asio::awaitable<Result<std::optional<LineReader::Line>>> InputReadAhead::next() {
  for (;;) {
    if (auto line = lines_.take()) {
      (void)room_made_.try_send(boost::system::error_code{});
      co_return std::move(line);
    }
    if (finished_) {
      if (failure_) co_return *failure_;
      co_return std::optional<LineReader::Line>();
    }
    server_waits_ = true;
    (void)room_made_.try_send(boost::system::error_code{});
    boost::system::error_code failed;
    co_await line_read_.async_receive(asio::redirect_error(asio::use_awaitable, failed));
    server_waits_ = false;
    if (failed) co_return reading_error(failed.message());
  }
}

}  // namespace korvel::mcp
