#pragma once

// Where one incoming WebSocket message is read: the buffer that the WebSocket layer fills frame by
// frame.
//
// A frame's header announces how long it is, but those bytes are only promised: room is asked
// for in steps (next_room) as large at most as what the message holds already, so what is
// reserved and written follows the bytes received, and a header that announces the whole message
// limit and then stalls costs a step, not the limit. Past its first 64 KiB a message is reserved
// at kRoomBytes: so large a block the C library maps it apart from its heap and gives it back to
// the system the moment it is freed, and whose pages cost nothing until a frame is read into
// them. So a file's windows, one after another, each take fresh room and leave none behind. A
// message larger still moves into pages that grow in place (see page_buffer.h), and is copied
// out once into its text, the pages given back as they are copied. So no message is copied over
// and over by a growing buffer, and two whole copies of one are never held together. No room is
// ever reserved past the message limit.

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/detail/page_buffer.h"

namespace korvel::net::detail {

class MessageRoom {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  // Up to this much, a message cut into frames grows in its text as any string does.
  static constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
  // A many-frame message up to this is read straight into its text (the C library maps blocks
  // this large on their own, whatever it has freed before).
  static constexpr std::size_t kRoomBytes = std::size_t{32} << 20;
  // The least the pages grow by, so that small frames do not grow them one by one.
  static constexpr std::size_t kGrowBytes = std::size_t{1} << 20;
  // A copy out of the pages is made in steps of this much.
  static constexpr std::size_t kCopyStep = std::size_t{1} << 20;
  // The least step of room asked for while reading.
  static constexpr std::size_t kFirstStep = kHeadBytes;
  // The room offered to a message's first read, before its first frame's header is known: the
  // WebSocket layer reads the header into a buffer of its own and hands on what came with it,
  // no more than that buffer holds, so the room for the rest is made at the length the header
  // announces. A frame a little over a step (a terminal's 64 KiB and a header) is then given
  // room once, neither grown to twice its length nor cleared past it, and a short message keeps
  // no more room than this.
  static constexpr std::size_t kFirstRead = 4096;

  // The guess to give the WebSocket layer for the room of the next read, which it gives back
  // when it has no frame's length to go by.
  std::size_t read_guess() const { return size_ == 0 ? kFirstRead : kFirstStep; }

  // `limit`: the most a message may hold (0: no limit).
  explicit MessageRoom(std::size_t limit = 0)
      : limit_(limit == 0 ? std::numeric_limits<std::size_t>::max() : limit) {}

  std::size_t size() const { return size_; }
  std::size_t max_size() const { return limit_; }
  std::size_t capacity() const { return paged() ? pages_.capacity() : text_.capacity(); }

  // How much room to ask for next, for a frame that announces `announced` more bytes: no more
  // than the message holds already (kFirstStep at first), so the room doubles as bytes arrive
  // and the announced length only bounds it. 0 once the message is at its limit.
  std::size_t next_room(std::size_t announced) const {
    return std::min({announced, std::max(kFirstStep, size_), max_size() - size_});
  }

  const_buffers_type data() const { return {paged() ? pages_.data() : text_.data(), size_}; }

  // Room for `n` more bytes after what was committed (any earlier room not committed is given up).
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size() - size_) throw std::length_error("message room full");
    const std::size_t wanted = size_ + n;
    prepared_ = n;
    if (!paged()) {
      if (wanted > text_.capacity()) {
        if (size_ <= kHeadBytes) {
          text_.reserve(wanted);
        } else if (wanted <= kRoomBytes) {
          text_.reserve(std::min(kRoomBytes, limit_));
        } else {
          move_into_pages(wanted);
        }
      }
      if (!paged()) {
        // The text's length is the furthest room handed out, so no byte is cleared twice.
        if (wanted > text_.size()) text_.resize(wanted);
        return {text_.data() + size_, n};
      }
    }
    if (wanted > pages_.capacity()) {
      pages_.grow(std::max(wanted, std::min(size_ + kGrowBytes, limit_)));
    }
    return {pages_.data() + size_, n};
  }

  void commit(std::size_t n) {
    n = std::min(n, prepared_);
    size_ += n;
    prepared_ = 0;
  }

  // Not on the reading path.
  void consume(std::size_t n) {
    n = std::min(n, size_);
    char* const bytes = paged() ? pages_.data() : text_.data();
    std::memmove(bytes, bytes + n, size_ - n);
    size_ -= n;
    prepared_ = 0;
  }

  // The whole message as one text; the room is empty after.
  std::string take() {
    std::string whole;
    if (paged()) {
      whole.reserve(size_);
      for (std::size_t at = 0; at < size_;) {
        const std::size_t step = std::min(kCopyStep, size_ - at);
        whole.append(pages_.data() + at, step);
        at += step;
        pages_.release_before(at);
      }
      pages_ = PageBuffer();
    } else {
      text_.resize(size_);
      // A message much smaller than its room does not keep it.
      if (size_ <= kGrowBytes && text_.capacity() - size_ > kGrowBytes) {
        text_.shrink_to_fit();
      }
      whole.swap(text_);
    }
    size_ = 0;
    prepared_ = 0;
    return whole;
  }

 private:
  bool paged() const { return pages_.data() != nullptr; }

  void move_into_pages(std::size_t wanted) {
    pages_.grow(std::max(wanted, std::min(size_ + kGrowBytes, limit_)));
    std::memcpy(pages_.data(), text_.data(), size_);
    std::string().swap(text_);
  }

  std::size_t limit_;
  // The message is its first size_ bytes; its length is the furthest room handed out.
  std::string text_;
  PageBuffer pages_;
  std::size_t size_ = 0;
  std::size_t prepared_ = 0;
};

}  // namespace korvel::net::detail
