#pragma once

// Text lines appended to a file held open (a log), so that the file stays whole lines: a line a
// full disk cut short is taken back.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/files/handle.h"

namespace korvel::platform {

struct HeldFile {
  std::uint64_t size = 0;
  // Some name still leads to it (a clear has not removed it; on Windows, nor is its removal
  // pending until the last handle closes).
  bool still_named = false;
};
// What the file held open at `file` is now; none when its status cannot be read.
std::optional<HeldFile> held_file_now(files::NativeHandle file);

// Writes `lines` (whole lines) at the file's position and answers the bytes the file kept: all of
// them, or none, or, when a write stopped inside a line, the whole lines before it, the cut line
// taken back unless another writer has written past it since. On Windows a handle that may only
// append cannot cut its file: the cut line stays there, as after another's write.
std::size_t append_whole_lines(files::NativeHandle file, std::string_view lines);

}  // namespace korvel::platform
