#pragma once

// A stream read or written by its system handle without a call that blocks: a wait for it to be
// ready, beside a wake event that ends the wait, and then a read or write of what it takes at
// once. The handles are borrowed: they stay open and their owners'.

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
// passes (none: no time limit; the wake ends it). An interrupted wait comes back with nothing set.
Readiness wait_ready(files::NativeHandle handle, Direction direction, const WakeEvent& wake,
                     std::optional<std::chrono::milliseconds> timeout);
// The same without a wake event: until ready or closed, or until `timeout` passes.
Readiness wait_ready(files::NativeHandle handle, Direction direction,
                     std::chrono::milliseconds timeout);

// A read or write that took nothing: `again` when a retry may take bytes (interrupted, or not
// ready after all), `failed` when the stream is broken.
enum class TransferStop { again, failed };
// Bytes read (0 at the end of input).
Result<std::size_t, TransferStop> read_some(files::NativeHandle handle, std::span<char> into);
Result<std::size_t, TransferStop> write_some(files::NativeHandle handle, std::string_view bytes);

}  // namespace korvel::platform
