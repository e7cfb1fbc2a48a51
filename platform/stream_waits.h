#pragma once

// A stream read or written by its system handle without a call that blocks past its owner's
// wake: a read or a write that waits, as one call, beside a wake event that ends it; and below it
// the wait for readiness and the move of what the stream takes at once. The handles are borrowed:
// they stay open and their owners'.
//
// Readiness is Linux's to give for every stream (poll). Windows has none for an anonymous pipe
// (no overlapped I/O either: CreatePipe makes none) and only input events for a console (a mouse
// move or a focus change signals it with nothing to read). read_waiting and write_waiting are
// written once, over wait_ready and read_some/write_some, and a Windows body gives those its own
// way: for a pipe's read side, a look with PeekNamedPipe (bytes waiting, or its writer gone, which
// is the end) between waits on the wake of at most 20 ms; for a pipe's write side, ready at once,
// and a write that takes what fits without waiting (the handle in PIPE_NOWAIT for that write,
// `again` when nothing fitted); for a console's input, its input events, those that are no text
// read and dropped; for a console's output and a file, ready at once. So a wait on a pipe ends
// within one look of its bytes, its end or the wake.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/terminal.h"
#include "platform/wake_event.h"

namespace korvel::platform {

// The handle of `stream`, once what the C library holds of it is written out; none for a stream
// without one (a memory stream).
std::optional<files::NativeHandle> handle_of_stream(std::FILE* stream);
// The handle of one of this program's standard streams.
files::NativeHandle handle_of_standard(StandardStream stream);

// What a write to `handle` takes at once: much for a regular file; what a pipe takes whole
// (PIPE_BUF on Linux) for a pipe, a socket or a terminal. None when its status cannot be read.
std::optional<std::size_t> write_piece_of(files::NativeHandle handle);

enum class Direction { read, write };
struct Readiness {
  bool failed = false;  // the wait itself failed
  bool ready = false;   // the stream takes (or gives) bytes now
  bool closed = false;  // its other end is gone, or it is broken
  bool woken = false;   // `wake` was set (it stays set until cleared)
};
// Waits until `handle` is ready in `direction`, closed, or `wake` is set, or until `timeout`
// passes (none: no time limit; the wake ends it). An interrupted wait comes back with nothing set,
// and so does one the system had no memory for, after a pause of kShortOfMemoryPause.
Readiness wait_ready(files::NativeHandle handle, Direction direction, const WakeEvent& wake,
                     std::optional<std::chrono::milliseconds> timeout);
// The same without a wake event: until ready or closed, or until `timeout` passes.
Readiness wait_ready(files::NativeHandle handle, Direction direction,
                     std::chrono::milliseconds timeout);

// What a read or write that waits gave: bytes moved (at least one), the end of input (a read's),
// the wake set first (it stays set until cleared), the timeout passed with nothing moved, or a
// stream that failed or whose other end is gone (a write's).
struct Moved {
  enum class Kind { moved, end, woken, timed_out, failed };
  Kind kind = Kind::failed;
  std::size_t size = 0;  // the bytes moved, for `moved`
};
// Reads what `handle` gives into `into`, waiting for it until `wake` is set or `timeout` passes
// (none: no time limit; the wake ends it). A wake set while bytes wait ends it first.
Moved read_waiting(files::NativeHandle handle, std::span<char> into, const WakeEvent& wake,
                   std::optional<std::chrono::milliseconds> timeout);
// Writes what `handle` takes at once of `bytes` (give at most write_piece_of's for a pipe, which
// it then takes whole), waiting for room as read_waiting waits for bytes.
Moved write_waiting(files::NativeHandle handle, std::string_view bytes, const WakeEvent& wake,
                    std::optional<std::chrono::milliseconds> timeout);

// A read or write that took nothing: `again` when a retry may take bytes (interrupted, or not
// ready after all), `later` when the system had no memory or buffers for it just now (a retry
// after a pause may take bytes: the stream is whole), `failed` when the stream is broken or its
// other end is gone. Only `failed` is taken for the end of a stream.
enum class TransferStop { again, later, failed };
// How long a read or a write that waits pauses before it tries again what the system had no
// memory for.
inline constexpr std::chrono::milliseconds kShortOfMemoryPause{10};
// Bytes read (0 at the end of input).
Result<std::size_t, TransferStop> read_some(files::NativeHandle handle, std::span<char> into);
Result<std::size_t, TransferStop> write_some(files::NativeHandle handle, std::string_view bytes);

}  // namespace korvel::platform
