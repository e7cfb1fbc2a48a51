#pragma once

// Lines cut from the bytes of a stream as they are read, and whole writes out, for the tool
// servers' standard input and output. The reader of the bytes (input_read_ahead.h) hands each
// read to a `LineReader`, which keeps the whole lines until they are taken.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/handle.h"
#include "core/result/result.h"

namespace korvel::mcp {

// The longest line a client may send; longer lines are dropped whole.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;
// What is kept of a line past the bound, beside the bytes held: enough of its start for the id
// of a request.
inline constexpr std::size_t kLineHeadBytes = 4096;

class LineReader {
 public:
  explicit LineReader(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  struct Line {
    std::string text;       // without its line feed and a carriage return before it
    bool too_long = false;  // the line was dropped: past the bound, or `no_memory`; `text` is empty
    bool no_memory = false;  // dropped since there was no memory to hold it whole
    std::string head;        // of a dropped line: its first kLineHeadBytes at most
  };

  // Room for the next read, of `size` bytes; `took` keeps the first `count` bytes read into it
  // (0 for a read that failed) and cuts the lines they end. What is held of a line that passes the
  // bound is forgotten as it comes, so a line being read never holds more than the bound and a
  // read. A line there is no memory to hold is dropped as one past the bound is, and what was
  // held of it freed; only when not even `size` bytes can be had does `room` throw std::bad_alloc.
  char* room(std::size_t size);
  void took(std::size_t count);
  // The end of input: a last line without a line feed is still a line.
  void end_of_input();

  // The next whole line, if one was read.
  std::optional<Line> take();
  // Whether the input has ended and every line was taken.
  bool ended() const { return ended_ && lines_.empty(); }
  // What it holds: the lines not yet taken, and their bytes with those of the line being read.
  std::size_t lines_held() const { return lines_.size(); }
  std::size_t bytes_held() const { return held_bytes_ + partial_.size(); }

 private:
  // The line ending at `end` of the partial line's bytes, its carriage return taken off.
  void cut(std::size_t end);
  // The line `text` (a part of `partial_` from `start_`), or a dropped one if it cannot be held.
  Line whole_line(std::string_view text);
  // From here to its end the line being read is dropped, and its bytes held freed.
  void drop_partial(bool for_memory);

  std::size_t max_line_;
  std::deque<Line> lines_;
  std::size_t held_bytes_ = 0;  // of the texts in `lines_`
  std::string partial_;         // the line being read; its first bytes are cut by `took`
  std::size_t start_ = 0;       // the first byte of `partial_` not yet cut into a line
  std::size_t reading_at_ = 0;  // where the read given `room` goes
  bool dropping_ = false;       // inside a line that passed the bound or found no memory
  bool dropping_for_memory_ = false;
  std::string dropped_head_;  // the start of that line
  bool ended_ = false;
};

// Writes all of `bytes`, repeating short writes; a write that takes nothing is an error. An
// output that has no room though its writes should wait (made non-blocking by another program
// that shares it, as a terminal is shared) is waited on until `stop` is ready.
Status<> write_all(files::NativeHandle output, std::string_view bytes, files::StopToken stop);

}  // namespace korvel::mcp
