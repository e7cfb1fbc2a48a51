#pragma once

// The front end's lines on a handle (the headless shell's standard input), read until the end
// of input or until stop() is called from another thread. A stop ends a read at once, also one
// that waits for the front end's next byte; the line it cuts is dropped, never taken for a whole
// one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/files/handle.h"
#include "core/result/result.h"
#include "platform/wake_event.h"

namespace korvel::app {

class LineInput {
 public:
  // Reads `input`, which stays open and owned by the caller.
  static Result<std::unique_ptr<LineInput>> open(files::NativeHandle input);
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  enum class Read {
    line,       // a line, without its line feed; at the end of input also the last one without it
    too_long,   // a line longer than the longest taken, read to its end and dropped; `line`
                // holds its first bytes (kKeptHead at most) and skipped_length() its length
    no_memory,  // as too_long, for a line there was no memory to hold
    end,        // the end of input (or a handle that cannot be read)
    stopped,    // stop() was called
  };
  Read next(std::string& line, std::size_t longest);
  // The length of the line the last too_long skipped, without its line feed.
  std::size_t skipped_length() const { return skipped_; }

  // How much of a skipped line is kept for a look at where it begins.
  static constexpr std::size_t kKeptHead = 4096;

  // From any thread, but not from a signal handler.
  void stop();
  // Holds the input for `pause`, or until stop(): false once stopped.
  bool pause(std::chrono::milliseconds pause);

 private:
  LineInput(files::NativeHandle input, platform::WakeEvent wake);
  enum class Fill { data, end, stopped };
  Fill fill();

  files::NativeHandle input_;
  platform::WakeEvent wake_;
  std::atomic<bool> stopped_{false};
  bool at_end_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes read and not yet taken
  std::size_t skipped_ = 0;
};

}  // namespace korvel::app
