// The loop watches an epoll set that holds the handle alone, never the handle itself: a reactor
// makes what it watches non-blocking, and the handle's open file description is shared with
// whoever else holds it (a terminal's, with the shell and every program after this one), which
// would then find its reads and writes failing with EAGAIN. The set is this watch's own, so its
// flags are nobody else's; the handle's are never changed.

#include <sys/epoll.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/files/handle_linux.h"
#include "platform/handle_watch.h"

namespace korvel::platform {

namespace {

// What the set asks of the handle; a failure (EPOLLERR, EPOLLHUP) is always told.
std::uint32_t events_of(HandleWatch::WaitFor what) {
  return what == HandleWatch::WaitFor::readable ? std::uint32_t{EPOLLIN} : std::uint32_t{0};
}

}  // namespace

struct HandleWatch::Body {
  Body(boost::asio::any_io_executor loop, files::UniqueFd handle)
      : owned(std::move(handle)), set(std::move(loop)) {}
  // Declared before the set, so that the set goes first.
  files::UniqueFd owned;
  // The set the loop watches, readable while the handle is as the last wait asked; none for a
  // handle epoll cannot watch (a file).
  boost::asio::posix::stream_descriptor set;
  bool watchable = false;
  std::optional<WaitFor> asked;

  // Sets what the set asks of the handle to `what`; the system's error when it could not.
  boost::system::error_code ask(WaitFor what) {
    if (asked == what) return {};
    epoll_event event{};
    event.events = events_of(what);
    if (::epoll_ctl(set.native_handle(), EPOLL_CTL_MOD, files::fd_of(owned), &event) != 0) {
      return {errno, boost::system::system_category()};
    }
    asked = what;
    return {};
  }
};

HandleWatch::HandleWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}
HandleWatch::HandleWatch(HandleWatch&&) noexcept = default;
HandleWatch& HandleWatch::operator=(HandleWatch&&) noexcept = default;
HandleWatch::~HandleWatch() = default;

Result<HandleWatch> HandleWatch::adopt(boost::asio::any_io_executor loop, files::UniqueFd owned) {
  auto body = std::make_unique<Body>(std::move(loop), std::move(owned));
  files::UniqueFd set = files::own_fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!set.valid()) return make_error(std::strerror(errno));
  epoll_event event{};
  if (::epoll_ctl(files::fd_of(set), EPOLL_CTL_ADD, files::fd_of(body->owned), &event) == 0) {
    body->watchable = true;
  } else if (errno != EPERM) {
    // EPERM is a handle that is always ready (a file): its waits say so.
    return make_error(std::strerror(errno));
  }
  boost::system::error_code failed;
  body->set.assign(files::fd_of(set), failed);
  if (failed) return make_error(failed.message());
  (void)set.release();
  return HandleWatch(std::move(body));
}

void HandleWatch::async_wait(WaitFor what, Done done) {
  boost::system::error_code failed = boost::asio::error::operation_not_supported;
  if (body_->watchable) failed = body_->ask(what);
  if (failed) {
    boost::asio::post(body_->set.get_executor(),
                      [done = std::move(done), failed] { done(failed); });
    return;
  }
  body_->set.async_wait(boost::asio::posix::stream_descriptor::wait_read, std::move(done));
}

boost::asio::awaitable<boost::system::error_code> HandleWatch::wait(WaitFor what) {
  boost::system::error_code failed = boost::asio::error::operation_not_supported;
  if (body_->watchable) failed = body_->ask(what);
  if (failed) {
    co_await boost::asio::post(body_->set.get_executor(), boost::asio::use_awaitable);
    co_return failed;
  }
  co_await body_->set.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                 boost::asio::redirect_error(boost::asio::use_awaitable, failed));
  co_return failed;
}

void HandleWatch::cancel() {
  boost::system::error_code ignored;
  body_->set.cancel(ignored);
}

files::NativeHandle HandleWatch::watched() const {
  return files::handle_of_fd(files::fd_of(body_->owned));
}

}  // namespace korvel::platform
