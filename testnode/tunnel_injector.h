#pragma once

// The send half of a node's tunnel stream with a side door: raw bytes (a malformed frame, say)
// go out between two of the pump's frames, never inside one.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "tunnel/byte_stream.h"

namespace korvel::testnode {

class FrameInjector final : public tunnel::ByteSender {
 public:
  explicit FrameInjector(std::shared_ptr<tunnel::ByteSender> inner) : inner_(std::move(inner)) {}

  boost::asio::awaitable<Result<std::size_t, tunnel::IoError>> write_some(
      std::span<const std::uint8_t> bytes) override;
  boost::asio::awaitable<Status<tunnel::IoError>> finish() override;

  // Writes `bytes` at the next frame boundary (at once when the pump is between frames).
  boost::asio::awaitable<bool> inject(std::string bytes);

 private:
  // Keeps count of where the pump's frames begin and end.
  void passed(std::span<const std::uint8_t> bytes);
  boost::asio::awaitable<bool> write_all(const std::string& bytes);

  std::shared_ptr<tunnel::ByteSender> inner_;
  std::uint8_t header_[5]{};
  std::size_t header_have_ = 0;
  std::uint64_t payload_left_ = 0;
  bool writing_ = false;
  std::string pending_;
};

}  // namespace korvel::testnode
