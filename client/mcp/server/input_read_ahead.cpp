/*
 * Runs a reader and a taker over one shared LineReader: read() fills it from the input and next()
 * empties it. Two one-slot channels wake whichever side waits, and a wake only means that the
 * flags and the held lines should be looked at again. A failure during construction is kept in
 * failure_ and handed on by read(), so read() has to run even then, or next() would wait without
 * end.
 */
#include "client/mcp/server/input_read_ahead.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/files/input_reads.h"
#include "platform/handle_copies.h"
#include "platform/readiness_wait.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

// A pipe's whole buffer in one read.
constexpr std::size_t kReadSize = 64u << 10;

Error reading_error(std::string reason) {
  return Error{"reading standard input", std::move(reason)};
}

}  // namespace

InputReadAhead::InputReadAhead(asio::any_io_executor loop, files::NativeHandle input,
                               std::function<void()> on_end)
    : input_handle_(input), on_end_(std::move(on_end)), line_read_(loop, 1), room_made_(loop, 1) {
  // The watch owns this copy, but the reads themselves use the caller's handle, which must
  // therefore stay open until read() has returned.
  auto own = platform::copy_handle(input);
  if (!own) {
    failure_ = reading_error(own.error().message());
    return;
  }
  auto watch = platform::HandleWatch::adopt(loop, std::move(*own));
  if (!watch) {
    failure_ = reading_error(watch.error().message);
    return;
  }
  input_.emplace(std::move(*watch));
}

void InputReadAhead::stop() {
  // The flag is set before either wake, so a resumed wait finds it and leaves quietly instead of
  // reporting the cancelled wait as a failure.
  stopped_ = true;
  if (input_) input_->cancel();
  (void)room_made_.try_send(boost::system::error_code{});
}

bool InputReadAhead::may_read() const {
  // A single line longer than kReadAheadBytes fills the bound without being whole. Without this
  // case the server would wait for the line and the read for room.
  if (server_waits_ && lines_.lines_held() == 0) return true;
  // The bound is checked before a read, so one read may pass it: with 1048575 bytes held, up to
  // 65536 more can still come in.
  return lines_.lines_held() < kReadAheadLines && lines_.bytes_held() < kReadAheadBytes;
}

void InputReadAhead::finish() {
  finished_ = true;
  (void)line_read_.try_send(boost::system::error_code{});
  if (on_end_) on_end_();
}

asio::awaitable<Result<std::size_t>> InputReadAhead::read_when_ready() {
  while (watched_) {
    const boost::system::error_code failed =
        co_await input_->wait(platform::HandleWatch::WaitFor::readable);
    if (stopped_) co_return std::size_t{0};
    if (failed == asio::error::operation_not_supported) {
      watched_ = false;
    } else if (failed) {
      co_return reading_error(failed.message());
    } else if (platform::readable_now(input_handle_)) {
      break;
    }
  }
  if (!watched_) {
    // A file's reads never wait, and others' work runs between them.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (stopped_) co_return std::size_t{0};
  }
  char* room = lines_.room(kReadSize);
  auto got = files::read_some(input_handle_, room, kReadSize);
  // This must run after a failed read too: room() has already lengthened the partial line by
  // kReadSize, and took(0) cuts that filler off again.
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
    // Checked before the count, since a stopped read also returns 0 and would otherwise pass for
    // the end of input.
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
    // Set before the wake, because read() decides by this flag whether it may go past the bound.
    server_waits_ = true;
    (void)room_made_.try_send(boost::system::error_code{});
    boost::system::error_code failed;
    co_await line_read_.async_receive(asio::redirect_error(asio::use_awaitable, failed));
    server_waits_ = false;
    if (failed) co_return reading_error(failed.message());
  }
}

}  // namespace korvel::mcp
