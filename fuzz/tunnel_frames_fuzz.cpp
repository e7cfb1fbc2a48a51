// Any bytes read as tunnel frames, in pieces of any size, must give frames whose encodings are
// exactly the bytes consumed, then the end or one error; a length above the limit must fail
// without its payload being read, and nothing past the input is ever asked for.
//
// Input: one byte choosing the read sizes, one choosing the payload limit, then the stream.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tunnel/frame.h"

namespace {

using namespace korvel::tunnel;

void check(bool ok) {
  if (!ok) std::abort();
}

class Bytes final : public ByteReceiver {
 public:
  Bytes(const std::uint8_t* data, std::size_t size, std::size_t step)
      : data_(data), size_(size), step_(step) {}
  boost::asio::awaitable<korvel::Result<std::size_t, IoError>> read_some(
      std::span<std::uint8_t> into) override {
    check(!into.empty());
    const std::size_t n = std::min({into.size(), size_ - at_, step_});
    std::memcpy(into.data(), data_ + at_, n);
    at_ += n;
    co_return n;
  }
  void abandon() override {}
  std::size_t at() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t step_;
  std::size_t at_ = 0;
};

boost::asio::awaitable<void> read_all(const std::uint8_t* data, std::size_t size, std::size_t step,
                                      std::uint32_t limit) {
  auto bytes = std::make_shared<Bytes>(data, size, step);
  TunnelFrameReader reader(bytes);
  reader.max_payload = limit;
  std::size_t frame_start = 0;
  for (;;) {
    auto read = co_await read_tunnel_frame(reader);
    if (!read) {
      const std::size_t consumed = bytes->at() - frame_start;
      if (read.error().message.find("byte limit") != std::string::npos) {
        check(consumed == kTunnelFrameHeader);
      }
      co_return;
    }
    if (std::holds_alternative<TunnelFrameEnd>(*read)) {
      check(bytes->at() == size && frame_start == size);
      co_return;
    }
    const TunnelFrame& frame = std::get<TunnelFrame>(*read);
    check(frame.payload.size() <= limit);
    const std::size_t consumed = bytes->at() - frame_start;
    if (frame.kind == TunnelFrameKind::close) {
      check(data[frame_start] == 4 && frame.payload.empty());
    } else {
      check(consumed == kTunnelFrameHeader + frame.payload.size());
      check(data[frame_start] == static_cast<std::uint8_t>(frame.kind));
      check(std::memcmp(data + frame_start + kTunnelFrameHeader, frame.payload.data(),
                        frame.payload.size()) == 0);
    }
    frame_start = bytes->at();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::uint32_t limits[] = {0, 1, 7, 300, 262'144, kTunnelMaxFramePayload};
  const std::uint32_t limit = limits[data[1] % 6];
  boost::asio::io_context io;
  boost::asio::co_spawn(io, read_all(data + 2, size - 2, step, limit), boost::asio::detached);
  io.run();
  return 0;
}
