#pragma once

// Lines for a reader at the other end of an output (the front end reading standard output),
// written by a thread of their own, so that no caller waits on the reader: a line is queued and
// the call returns. A reader that pauses is waited for, however long: its lines are held, up to a
// bound of bytes queued; past half of it the one who reads the reader's input is asked to hold
// it (`hold_input_while_full`), so that the reader's own writes wait rather than this program's
// memory growing, and only past the whole bound does a caller wait for room, as a task wait (it
// holds no worker). Only a closed output (EPIPE, a hang-up) ends the reader: then nothing more
// is written, what is queued is dropped and `on_gone` runs, once.
//
// Once the application's end has begun, nothing waits on the reader past the end's deadline:
// what the output takes by then is written, the rest is dropped and `on_given_up` runs, once. A
// reader still reading slowly at that deadline has not closed the output: `on_gone` does not run.
//
// A stream with a handle is written through it, a piece the output takes at once after each
// wait, never in a call that can block, and only a write the system refuses for good (EPIPE, a
// hang-up) is a closed output; a stream without one (a memory stream) is written as a stream.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/waits/task_wait.h"
#include "core/files/os_error.h"
#include "platform/wake_event.h"

namespace korvel::app {

class LineWriter {
 public:
  using Gone = std::function<void()>;

  static constexpr std::size_t kMostQueuedBytes = std::size_t{64} << 20;
  // Past this much queued, the reader's input is held (see hold_input_while_full).
  static constexpr std::size_t kHoldInputBytes = kMostQueuedBytes / 2;
  // How long the end waits for the reader when the writer goes before an end was begun.
  static constexpr std::chrono::milliseconds kFinishLimit{1000};

  // `out` stays open and owned by the caller; `on_gone` and `on_given_up` run on the writer's
  // thread.
  LineWriter(std::FILE* out, Gone on_gone, Gone on_given_up = {});
  // Writes what is queued (until the end's deadline, or kFinishLimit when none was begun), then
  // ends the writer's thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` and its line feed; false when it was dropped (the reader is gone, or the end
  // came while it waited for room).
  bool write_line(std::string line);
  // One line made on the writer's thread a piece at a time, so that a large one is never whole
  // in memory: `next` appends the next piece to its argument and answers false once there is
  // none. Returns once the line is written or dropped, so `next` may use the caller's data.
  void write_pieces(const std::function<bool(std::string&)>& next);

  // Waits, on the thread that reads the reader's input, while more than kHoldInputBytes are
  // queued, until the reader has taken enough, the reader is gone, the end has begun or
  // release_input() was called. Answers whether it waited.
  bool hold_input_while_full();
  // Ends a hold_input_while_full() under way and every later one: the input is read no more.
  void release_input();

  // The application's end has begun: nothing waits on the reader past `deadline`.
  void begin_end(TaskClock::time_point deadline);
  // The reader is gone; nothing more is written.
  bool gone() const;

 private:
  struct Item {
    std::string line;
    const std::function<bool(std::string&)>* next = nullptr;
    std::shared_ptr<Handover<bool>> done;  // for a line of pieces
  };

  // How a write ended.
  enum class Wrote {
    all,
    closed,    // the output is closed: the reader is gone
    given_up,  // the end's deadline passed with the reader still there
  };
  void work();
  Wrote write_item(Item& item);
  Wrote write_all(std::string_view bytes);
  void become_gone(Wrote why);
  // When a write gives up on the reader: the end's deadline, none before the end has begun.
  std::optional<TaskClock::time_point> give_up_at() const;

  std::FILE* out_;
  // The stream's handle, when it has one the writer may wait on.
  std::optional<files::NativeHandle> handle_;
  std::size_t piece_ = 0;  // the most written at once after a wait
  platform::WakeEvent wake_;
  Gone on_gone_;
  Gone on_given_up_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  TaskCondition room_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  bool gone_ = false;
  bool finishing_ = false;
  bool input_released_ = false;
  std::optional<TaskClock::time_point> end_deadline_;
  std::thread thread_;
};

}  // namespace korvel::app
