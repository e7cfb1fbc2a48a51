#pragma once

// Room held on a node connection's writing lane for one request not yet made: held before the
// request is costly to make (an upload's window, before its file is read), so that what waits for
// a node that takes nothing is the request's turn, not its bytes. The send it is handed to queues
// the request in its place; a room dropped unsent gives its bytes back.

#include <cstddef>
#include <functional>
#include <utility>

namespace korvel::app {

class SendRoom {
 public:
  SendRoom() = default;
  SendRoom(std::size_t bytes, std::function<void(std::size_t)> give_back)
      : bytes_(bytes), give_back_(std::move(give_back)) {}
  SendRoom(SendRoom&& other) noexcept
      : bytes_(std::exchange(other.bytes_, 0)), give_back_(std::move(other.give_back_)) {}
  SendRoom& operator=(SendRoom&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = std::exchange(other.bytes_, 0);
      give_back_ = std::move(other.give_back_);
    }
    return *this;
  }
  SendRoom(const SendRoom&) = delete;
  SendRoom& operator=(const SendRoom&) = delete;
  ~SendRoom() { release(); }

  // The bytes held, for the send that takes their place; the room holds nothing after.
  std::size_t take() { return std::exchange(bytes_, 0); }

 private:
  void release() {
    if (bytes_ > 0 && give_back_) give_back_(std::exchange(bytes_, 0));
  }
  std::size_t bytes_ = 0;
  std::function<void(std::size_t)> give_back_;
};

}  // namespace korvel::app
