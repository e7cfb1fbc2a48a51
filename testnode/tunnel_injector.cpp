#include "testnode/tunnel_injector.h"

namespace korvel::testnode {

namespace asio = boost::asio;

void FrameInjector::passed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (payload_left_ > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size()));
      payload_left_ -= n;
      bytes = bytes.subspan(n);
      continue;
    }
    header_[header_have_++] = bytes.front();
    bytes = bytes.subspan(1);
    if (header_have_ == 5) {
      header_have_ = 0;
      payload_left_ = std::uint64_t{header_[1]} | std::uint64_t{header_[2]} << 8 |
                      std::uint64_t{header_[3]} << 16 | std::uint64_t{header_[4]} << 24;
    }
  }
}

asio::awaitable<bool> FrameInjector::write_all(const std::string& bytes) {
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  while (!rest.empty()) {
    auto wrote = co_await inner_->write_some(rest);
    if (!wrote || *wrote == 0) co_return false;
    rest = rest.subspan(*wrote);
  }
  co_return true;
}

asio::awaitable<Result<std::size_t, tunnel::IoError>> FrameInjector::write_some(
    std::span<const std::uint8_t> bytes) {
  writing_ = true;
  auto wrote = co_await inner_->write_some(bytes);
  writing_ = false;
  if (wrote) passed(bytes.first(*wrote));
  if (wrote && header_have_ == 0 && payload_left_ == 0 && !pending_.empty()) {
    const std::string now = std::move(pending_);
    pending_.clear();
    (void)co_await write_all(now);
  }
  co_return wrote;
}

asio::awaitable<Status<tunnel::IoError>> FrameInjector::finish() {
  if (!pending_.empty()) {
    const std::string now = std::move(pending_);
    pending_.clear();
    (void)co_await write_all(now);
  }
  co_return co_await inner_->finish();
}

asio::awaitable<bool> FrameInjector::inject(std::string bytes) {
  if (writing_ || header_have_ != 0 || payload_left_ != 0) {
    pending_ += bytes;
    co_return true;
  }
  co_return co_await write_all(bytes);
}

}  // namespace korvel::testnode
