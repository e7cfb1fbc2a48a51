#pragma once

// SIGTERM, SIGINT and SIGHUP (what a closed terminal or the session's end sends) as the
// application's request to end in order, and SIGPIPE as no reason to end at all: a closed output
// shows as a write that fails instead. The handlers do nothing but
// write the signal's number into a pipe; a thread of its own reads it and runs the stop that the
// running shell set, so that the exit itself never runs in a handler.
//
// The handlers are caught, not ignored or blocked: a program this one starts begins with the
// default actions and an empty signal mask, as the exec resets caught signals (an ignored SIGPIPE
// or a blocked SIGTERM would pass to it).

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/shell/wake_pipe.h"
#include "core/result/result.h"

namespace korvel::app {

class ExitSignals {
 public:
  // Installs the handlers, which stay for the rest of the process: past this object's end a
  // SIGTERM, SIGINT or SIGHUP does nothing (the exit is under way). One object at a time.
  static Result<std::unique_ptr<ExitSignals>> install();
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // While it lives, the first of those signals (one that came before it too) runs its stop, once,
  // on the signals' thread; its end waits for a stop under way.
  class Stop {
   public:
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;
    ~Stop();

   private:
    friend class ExitSignals;
    explicit Stop(ExitSignals& owner) : owner_(owner) {}
    ExitSignals& owner_;
  };
  [[nodiscard]] Stop stop_with(std::function<void()> stop);

 private:
  explicit ExitSignals(WakePipe pipe);
  void watch();

  WakePipe pipe_;
  std::mutex mutex_;
  std::function<void()> stop_;
  bool signalled_ = false;
  bool stopped_ = false;
  bool ending_ = false;
  std::thread watcher_;
};

}  // namespace korvel::app
