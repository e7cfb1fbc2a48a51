#pragma once

// An in-memory tunnel stream for tests: the test feeds the bytes the peer sends and reads the
// bytes the pump wrote, and sees how far the reader has read.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "tunnel/byte_stream.h"

namespace korvel::tunnel::testing {

struct PipeState {
  explicit PipeState(boost::asio::any_io_executor executor)
      : gate(executor, std::chrono::steady_clock::time_point::max()) {}
  std::string incoming;      // what the peer sent
  std::size_t consumed = 0;  // how much of it the reader took
  bool peer_finished = false;
  bool abandoned = false;
  std::string written;  // what the pump wrote
  bool finished = false;
  bool fail_writes = false;
  boost::asio::steady_timer gate;

  void feed(std::string_view bytes) {
    incoming.append(bytes);
    gate.cancel();
  }
  void finish_peer() {
    peer_finished = true;
    gate.cancel();
  }
};

class PipeReceiver final : public ByteReceiver {
 public:
  explicit PipeReceiver(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}
  boost::asio::awaitable<Result<std::size_t, IoError>> read_some(
      std::span<std::uint8_t> into) override {
    auto state = state_;
    while (state->consumed == state->incoming.size() && !state->peer_finished &&
           !state->abandoned) {
      co_await state->gate.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    if (state->abandoned) co_return IoError{IoError::Kind::other, "abandoned"};
    const std::size_t n = std::min(into.size(), state->incoming.size() - state->consumed);
    std::memcpy(into.data(), state->incoming.data() + state->consumed, n);
    state->consumed += n;
    co_return n;
  }
  void abandon() override {
    state_->abandoned = true;
    state_->gate.cancel();
  }

 private:
  std::shared_ptr<PipeState> state_;
};

class PipeSender final : public ByteSender {
 public:
  explicit PipeSender(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}
  boost::asio::awaitable<Result<std::size_t, IoError>> write_some(
      std::span<const std::uint8_t> bytes) override {
    if (state_->fail_writes) co_return IoError{IoError::Kind::other, "write failed"};
    // A few bytes at a time, so frames are written in pieces.
    const std::size_t n = std::min<std::size_t>(bytes.size(), 7);
    state_->written.append(reinterpret_cast<const char*>(bytes.data()), n);
    co_return n;
  }
  boost::asio::awaitable<Status<IoError>> finish() override {
    state_->finished = true;
    co_return Unit{};
  }

 private:
  std::shared_ptr<PipeState> state_;
};

// Asio hands a spawned coroutine's result over default-constructed first.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

// Runs `work` to its end, or for at most five seconds.
template <class T>
T run_bounded(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> out;
  boost::asio::co_spawn(io, as_optional(std::move(work)),
                        [&](std::exception_ptr e, std::optional<T> value) {
                          if (e) std::rethrow_exception(e);
                          out = std::move(value);
                        });
  io.restart();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!out && std::chrono::steady_clock::now() < end) {
    io.run_one_for(std::chrono::milliseconds(100));
    io.restart();
  }
  if (!out) throw std::runtime_error("the work did not finish in time");
  return std::move(*out);
}

// Lets the pump's tasks run until nothing is ready.
inline void settle(boost::asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) io.restart();
}

inline std::string frame_bytes(std::uint8_t tag, std::string_view payload) {
  std::string out(1, static_cast<char>(tag));
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(payload);
  return out;
}

}  // namespace korvel::tunnel::testing
