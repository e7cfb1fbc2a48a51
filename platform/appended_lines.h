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

// The body's calls the rule above is written on.
namespace detail {
// Writes `bytes` at the file's position until all are written or a write fails (or writes
// nothing); answers how many went in.
std::size_t write_until_stopped(files::NativeHandle file, std::string_view bytes);
// Takes the last `count` bytes back when the file still ends where this handle's position is
// (nobody has written past it since), leaving the position at the new end; false when it did
// not (another wrote past it, or the handle may not cut the file).
bool take_back_own_tail(files::NativeHandle file, std::size_t count);
}  // namespace detail

}  // namespace korvel::platform
