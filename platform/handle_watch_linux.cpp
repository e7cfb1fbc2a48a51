#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/files/handle_linux.h"
#include "platform/handle_watch.h"

namespace korvel::platform {

struct HandleWatch::Body {
  explicit Body(boost::asio::any_io_executor loop) : descriptor(std::move(loop)) {}
  boost::asio::posix::stream_descriptor descriptor;
};

HandleWatch::HandleWatch(std::unique_ptr<Body> body) : body_(std::move(body)) {}
HandleWatch::HandleWatch(HandleWatch&&) noexcept = default;
HandleWatch& HandleWatch::operator=(HandleWatch&&) noexcept = default;
HandleWatch::~HandleWatch() = default;

Result<HandleWatch> HandleWatch::adopt(boost::asio::any_io_executor loop, files::UniqueFd owned) {
  auto body = std::make_unique<Body>(std::move(loop));
  boost::system::error_code failed;
  body->descriptor.assign(files::fd_of(owned), failed);
  if (failed) return make_error(failed.message());
  (void)owned.release();
  return HandleWatch(std::move(body));
}

namespace {

boost::asio::posix::stream_descriptor::wait_type wait_type_of(HandleWatch::WaitFor what) {
  return what == HandleWatch::WaitFor::readable ? boost::asio::posix::stream_descriptor::wait_read
                                                : boost::asio::posix::stream_descriptor::wait_error;
}

}  // namespace

void HandleWatch::async_wait(WaitFor what, Done done) {
  body_->descriptor.async_wait(wait_type_of(what), std::move(done));
}

boost::asio::awaitable<boost::system::error_code> HandleWatch::wait(WaitFor what) {
  boost::system::error_code failed;
  co_await body_->descriptor.async_wait(
      wait_type_of(what), boost::asio::redirect_error(boost::asio::use_awaitable, failed));
  co_return failed;
}

void HandleWatch::cancel() {
  boost::system::error_code ignored;
  body_->descriptor.cancel(ignored);
}

files::NativeHandle HandleWatch::watched() const {
  return files::handle_of_fd(body_->descriptor.native_handle());
}

}  // namespace korvel::platform
