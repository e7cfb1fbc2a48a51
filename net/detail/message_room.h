#pragma once

// Where one incoming WebSocket message is read: the buffer that the WebSocket layer fills frame by
// frame, asking each time for room for the rest of the frame it is in.
//
// A message sent as one frame announces its whole length in that frame's header, so the text it is
// handed over as is reserved once, at that length (which the layer has checked against the
// message limit first), and the frame is read straight into it. A message cut into many frames
// announces only one frame at a time: past its first few kilobytes it is held in blocks sized from
// the frames, and once the last frame is in, the text is reserved once at the whole length and each
// block is copied into place and freed at once. So no message is copied over and over by a growing
// buffer, and two whole copies of one are never held together.

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::net::detail {

class MessageRoom {
 public:
  using const_buffers_type = std::vector<boost::asio::const_buffer>;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  // Up to this much, a message cut into frames grows in place; after it, blocks take the frames.
  static constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
  // The least a block holds, so that small frames share one.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  std::size_t size() const { return head_size_ + tail_size_; }
  std::size_t max_size() const { return head_.max_size(); }
  std::size_t capacity() const {
    std::size_t total = head_.capacity();
    for (const Block& block : tail_) total += block.capacity;
    return total;
  }

  const_buffers_type data() const {
    const_buffers_type out;
    out.reserve(1 + tail_.size());
    out.emplace_back(head_.data(), head_size_);
    for (const Block& block : tail_) out.emplace_back(block.bytes.get(), block.size);
    return out;
  }

  // Room for `n` more bytes after what was committed (any earlier room not committed is given up).
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size() - size()) throw std::length_error("message room full");
    if (tail_.empty() && (head_size_ + n <= head_.capacity() || head_size_ <= kHeadBytes)) {
      // Reserved at the announced length, so a message of one frame takes one allocation.
      if (head_size_ + n > head_.capacity()) head_.reserve(head_size_ + n);
      head_.resize(head_size_ + n);
      preparing_tail_ = false;
      return {head_.data() + head_size_, n};
    }
    if (tail_.empty() || tail_.back().capacity - tail_.back().size < n) {
      const std::size_t capacity = std::max(n, kBlockBytes);
      // Left uninitialised: only what arrives is ever touched.
      tail_.push_back(Block{std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
    }
    preparing_tail_ = true;
    Block& block = tail_.back();
    return {block.bytes.get() + block.size, n};
  }

  void commit(std::size_t n) {
    if (preparing_tail_) {
      if (tail_.empty()) return;
      Block& block = tail_.back();
      n = std::min(n, block.capacity - block.size);
      block.size += n;
      tail_size_ += n;
    } else {
      head_size_ += std::min(n, head_.size() - head_size_);
    }
  }

  // Not on the reading path; it joins the message first.
  void consume(std::size_t n) {
    std::string rest = take();
    rest.erase(0, std::min(n, rest.size()));
    head_size_ = rest.size();
    head_ = std::move(rest);
  }

  // The whole message as one text; the room is empty after.
  std::string take() {
    head_.resize(head_size_);
    std::string whole;
    if (tail_.empty()) {
      whole.swap(head_);
    } else {
      whole.reserve(size());
      whole.append(head_);
      std::string().swap(head_);
      for (Block& block : tail_) {
        whole.append(block.bytes.get(), block.size);
        block.bytes.reset();
      }
      tail_.clear();
    }
    head_size_ = 0;
    tail_size_ = 0;
    return whole;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
    std::size_t capacity;
  };

  // The text handed over; its size runs past head_size_ by the room last prepared in it.
  std::string head_;
  std::size_t head_size_ = 0;
  std::vector<Block> tail_;
  std::size_t tail_size_ = 0;
  bool preparing_tail_ = false;
};

}  // namespace korvel::net::detail
