#pragma once

// The program's end events (platform/end_events.h: SIGTERM, SIGINT and SIGHUP, what a closed
// terminal or the session's end sends), the terminal's quit (SIGQUIT, Ctrl+\, whose default
// action would end the program at once and leave its sockets and the engine's folders behind)
// and every other request to end from outside (every_end_request(): SIGUSR1, SIGUSR2, SIGALRM
// ...) as the application's request to end in order, as the command line takes them, and
// SIGPIPE as no reason to end at all: a closed output shows as a write that fails instead. The
// handlers do nothing but write the signal's number into a pipe; a thread of its own reads it and
// runs the stop that the running shell set, so that the exit itself never runs in a handler.
//
// Only the signals' own thread takes them: install() blocks them on the thread that calls it (the
// program's main thread, before it starts any other; the program holds them from its first
// instruction already, platform/early_end_events.h), so every thread started later has them
// blocked too, and the signals' thread lets them through once they are caught: one that came
// before is taken then. A thread held in the kernel (a call on a file system that stopped
// answering) cannot run a handler, and a signal the kernel gave it would wait there; the signals'
// thread waits in a read that a signal always interrupts. SIGPIPE is caught, not ignored: a program
// this one starts begins with the default actions, as the exec resets caught signals, and with no
// signal blocked (platform/local_boundary/start_from_file_linux.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result/result.h"
#include "platform/end_events.h"

namespace korvel::app {

class ExitSignals {
 public:
  // What a start takes as a request to end besides those.
  struct Also {
    // The account's processor time limit spent (platform::cpu_time_limit_event()), for a start
    // that loads no web engine, which watches that signal itself: held and taken as the others,
    // and its first arrival writes "korvel_app: the account's CPU time limit was reached (ulimit
    // -t); ending" on standard error. Nothing where the system sends no such signal.
    bool cpu_time_limit = false;
  };
  // Installs the handlers, which stay for the rest of the process: past this object's end a
  // SIGTERM, SIGINT, SIGHUP, SIGQUIT or another request does nothing (the exit is under way), and
  // blocks those signals on the calling thread. One object at a time.
  static Result<std::unique_ptr<ExitSignals>> install(Also also);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // A signal of a library's own that it sends its threads itself (the web engine's `number`) is
  // a request to end too until the library is loaded, whoever sends it.
  Status<> take_before_its_library(int number);
  // Runs `load`, which loads the library and sets its handler for `number`, with the signal's
  // default action (the library finds no handler of ours to take over), then takes `number` as a
  // request to end when it comes from outside the process, and lets one the process sent itself
  // go on to the library's handler: for the rest of the process, as the others. False when
  // `load` set no handler for it.
  Result<bool> take_from_outside(int number, const std::function<void()>& load);

  // While it lives, the first of those signals (one that came before it too) runs its stop, once,
  // on the signals' thread; its end waits for a stop under way. A later stop takes the place of
  // the one before (a start sets a stop for each of its stages), and runs once too, at once when a
  // signal came already; the end of a stop so replaced changes nothing.
  class Stop {
   public:
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;
    ~Stop();

   private:
    friend class ExitSignals;
    Stop(ExitSignals& owner, std::uint64_t turn) : owner_(owner), turn_(turn) {}
    ExitSignals& owner_;
    std::uint64_t turn_;
  };
  [[nodiscard]] Stop stop_with(std::function<void()> stop);

  // While it lives, the calling thread takes the signals too, and the programs it starts begin
  // with none of them held: the window's thread while the toolkit runs, whose web engine starts
  // its processes from there with the thread's own mask (a spawn that sets none), and which never
  // waits on a file system, so a signal given to it is never held in the kernel (the threads the
  // toolkit and the engine start meanwhile begin with them let through too). Its end holds them
  // on that thread again.
  class TakenHere {
   public:
    TakenHere();
    ~TakenHere();
    TakenHere(const TakenHere&) = delete;
    TakenHere& operator=(const TakenHere&) = delete;
  };

 private:
  explicit ExitSignals(platform::SignalSafePipe pipe);
  void watch();
  // Once, on the watcher's thread, as the processor time limit's signal is read.
  void tell_of_cpu_time_limit(unsigned char byte);

  platform::SignalSafePipe pipe_;
  std::mutex mutex_;
  std::function<void()> stop_;
  std::uint64_t stop_turn_ = 0;
  bool signalled_ = false;
  bool stopped_ = false;
  bool ending_ = false;
  // The signals held on every thread but the watcher's: the requests to end, and the processor
  // time limit's where it is taken (cpu_time_limit_, 0 where not). Set before the watcher starts.
  std::vector<int> held_;
  int cpu_time_limit_ = 0;
  bool cpu_time_limit_told_ = false;  // the watcher's alone
  std::thread watcher_;
};

}  // namespace korvel::app
