#pragma once

// The program's end, bounded as a whole. Once the end begins (a signal, the end of input, the
// main window closed, the display gone) the orderly steps run in their order on the main thread;
// a step that has not returned within the grace (kEndGrace) is left where it is: a call stuck in
// the kernel on a file system that stopped answering, a window loop a display holds, a worker or
// the log's writer held by either. The program then says once, on standard error and in its log,
// which step held it, gives the last words their own short bound (the torn-out windows saved as
// the window state holds them), and ends with the status its orderly end gives.
//
// The main program owns it: made before anything whose end it bounds and ended last, after every
// other part's end. The watch is a thread of its own, started when the end begins and joined by
// the deadline's end, which the finished end reaches first.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/waits/task_wait.h"

namespace korvel::app {

class AppLog;

inline constexpr std::chrono::milliseconds kEndGrace{2000};
// The bound of the last words past the grace.
inline constexpr std::chrono::milliseconds kLastWordsLimit{500};

class EndDeadline {
 public:
  explicit EndDeadline(std::chrono::milliseconds grace = kEndGrace);
  // The end has finished: the watch stops and is joined.
  ~EndDeadline();
  EndDeadline(const EndDeadline&) = delete;
  EndDeadline& operator=(const EndDeadline&) = delete;

  // The end begins now, for `cause` (a text of the program's own), whose orderly end gives
  // `status`; once: a later call does nothing. Any thread may call it.
  void begin(std::string_view cause, int status = 0);
  // Whether the end has begun. Any thread may ask.
  bool begun();
  // The orderly step now running, as the line past the grace names it (a text of the program's
  // own that lives for the rest of the process, such as a literal).
  void step(std::string_view name);
  // What runs once past the grace, before the program ends: work that touches only what lives to
  // the process's end, and that is let go past kLastWordsLimit.
  void leave_with(std::function<void()> last_words);
  // What runs past the grace after the last words, whichever step held the end (the last words
  // are the steps' own, this is the run's): the removal of what this run made that a later run
  // would find (its sockets, its files), which touches only what it holds itself; it may give the
  // end another status, with its words why (a display that no longer answers). Let go past
  // kLastWordsLimit as the last words are.
  struct LeftOver {
    std::optional<int> status;
    std::string words;  // a line for standard error and the log, when the status is another
  };
  void clean_up_with(std::function<LeftOver()> clean_up);
  // What this run made that a later run would find (the hand-over's sockets, the web engine's
  // folder, its processes), each removal registered as its thing is made, so that an end at any
  // moment of the start finds it: run past the grace before the clean-up, and by end_at_once, the
  // last registered first. Each touches only what it holds itself, and may run more than once.
  void remove_at_end(std::function<void()> removal);
  // Ends the program now, from any thread, with none of the orderly steps (a display lost or
  // frozen under the start, which a call of the toolkit's cannot return from): what the run made
  // is removed, `words` (a line of the program's own) go to standard error and the log, and the
  // program ends with `status`, within kLastWordsLimit. An end past the grace under way, or
  // another call, ends the program instead, with its own words and status. When what the run
  // made could not be removed (no thread or no memory for the removal, under the account's
  // limits), `words_if_left` are said instead, when given.
  [[noreturn]] void end_at_once(std::string words, int status, std::string words_if_left = {});

  // While it lives, the line past the grace goes to `log` too.
  class LogAttached {
   public:
    LogAttached(const LogAttached&) = delete;
    LogAttached& operator=(const LogAttached&) = delete;
    ~LogAttached();

   private:
    friend class EndDeadline;
    explicit LogAttached(EndDeadline& owner) : owner_(owner) {}
    EndDeadline& owner_;
  };
  [[nodiscard]] LogAttached attach_log(AppLog& log);

 private:
  void watch();
  [[noreturn]] void leave();
  // Whether this caller is the one that ends the process; a later one waits for that end.
  bool first_to_leave();
  [[noreturn]] void wait_for_the_first_to_leave(int status);
  // The registered removals, the last first.
  void remove_what_the_run_made();

  const std::chrono::milliseconds grace_;
  std::mutex mutex_;
  TaskCondition finished_;
  bool begun_ = false;
  bool done_ = false;
  std::string_view cause_;
  int status_ = 0;
  std::string_view step_ = "the start";
  AppLog* log_ = nullptr;
  std::mutex last_words_mutex_;
  std::function<void()> last_words_;
  std::function<LeftOver()> clean_up_;
  std::vector<std::function<void()>> removals_;
  std::atomic<bool> leaving_{false};
  std::thread watcher_;
};

}  // namespace korvel::app
