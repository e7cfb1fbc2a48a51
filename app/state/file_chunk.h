#pragma once

// One chunk of a file (a byte range of it) as the node answered a chunk request: its bytes, the
// whole file's size as the node reports it, and whether the chunk ends the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::app {

// The bytes of one chunk: held on their own, or where they were decoded inside the text of the
// message that carried them, which is then kept instead of a second copy of the chunk.
class ChunkBytes {
 public:
  ChunkBytes() = default;
  explicit ChunkBytes(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)) {}
  ChunkBytes(std::string text, std::size_t begin, std::size_t size)
      : text_(std::move(text)), begin_(begin), size_(size) {}

  std::span<const std::uint8_t> view() const {
    if (!text_.empty()) {
      return {reinterpret_cast<const std::uint8_t*>(text_.data()) + begin_, size_};
    }
    return owned_;
  }
  operator std::span<const std::uint8_t>() const { return view(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

 private:
  std::vector<std::uint8_t> owned_;
  std::string text_;
  std::size_t begin_ = 0;
  std::size_t size_ = 0;
};

struct FileChunk {
  ChunkBytes data;
  std::uint64_t total_size = 0;
  bool eof = false;
  // Where the node says the chunk begins, when its reply tells.
  std::optional<std::uint64_t> offset;
};

}  // namespace korvel::app
