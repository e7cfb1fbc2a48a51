#pragma once

// One window of a file as the node answered a chunk request: its bytes, the whole file's size as
// the node reports it, and whether the window ends the file.

#include <cstdint>
#include <optional>
#include <vector>

namespace korvel::app {

struct FileChunk {
  std::vector<std::uint8_t> data;
  std::uint64_t total_size = 0;
  bool eof = false;
  // Where the node says the window begins, when its reply tells.
  std::optional<std::uint64_t> offset;
};

}  // namespace korvel::app
