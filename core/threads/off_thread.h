#pragma once

// A thread of its own for a call that can only block (an HTTP transfer, another program's run, a
// name lookup, a browse on the system bus), so that the loop or the workers of its owner never
// wait on it, and a stop the call looks at. Both programs move such calls off their threads with
// it: the command line's waits off its event loop (client/update/off_loop.h), the desktop's
// threads for blocking calls (app/waits/blocking_calls.h), a dial's name lookup
// (net/name_lookup.cpp), a multicast DNS browse (platform/mdns/mdns_browse_linux.cpp), the
// keyring's loop (platform/keyring/), each with the let-go bound its call allows.
//
// - Deadlines: it adds none to the call; each call is bounded by its own (a transfer's limits, a
//   run's deadline) and by its stop. The one wait it makes is its owner's end (below), which
//   waits at most its let-go bound: kOffThreadLetGo, or none for a call that no stop reaches and
//   whose waiter has stopped waiting by then (a name lookup, a call on the bus).
// - The owner's scope: the owner requests the stop (`request_stop`) when the scope it serves ends;
//   the call is handed that stop and ends within about a second of it, with an error. A body that
//   looks at the stop before each call it takes makes none once it is requested.
// - The exit: dropping it is its owner's end. It requests the stop, waits for the body to return
//   for at most its let-go bound, and joins the thread if it did; past that it lets the thread go
//   (detached), rather than holding up the program's end, to end by itself when its call comes
//   back or with the process. So the body holds nothing of its owner but what it shares by
//   ownership (its result's slot, the queue it takes calls from): nothing it touches goes with the
//   owner.
// - The end order: the stop requested, the bounded wait for the body, then the join or the
//   letting go; what the body shares is freed by the last of the two sides to let it go. An owner
//   of several ends them together (`end_off_threads`), so that their waits run side by side and
//   the whole end still takes at most the longest of their bounds.
//
// The body must not throw: what it throws (a call's exception) it hands to its waiter itself.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "core/threads/stop_flag.h"

namespace korvel {

// A stopped call ends within about a second (an HTTP transfer's progress callback looks at its
// stop several times a second); this leaves room for the work around it.
inline constexpr std::chrono::milliseconds kOffThreadLetGo{3000};

class OffThread {
 public:
  using Body = std::function<void(const StopFlag& stop)>;

  // Runs `body` on a new thread, handed `stop` (a shared flag: its copies, the owner's among
  // them, reach it), and lets it go past `let_go` at its owner's end. Throws std::system_error
  // when no thread can be had, as std::thread does.
  OffThread(StopFlag stop, Body body, std::chrono::milliseconds let_go = kOffThreadLetGo);
  // The owner's end, as above.
  ~OffThread();
  OffThread(OffThread&& other) noexcept = default;
  OffThread& operator=(OffThread&&) = delete;
  OffThread(const OffThread&) = delete;
  OffThread& operator=(const OffThread&) = delete;

  // Asks the call to stop now; its copies of the stop see it.
  void request_stop() const { stop_.request(); }
  // Whether the body has returned.
  bool ended() const;

 private:
  friend void end_off_threads(std::span<OffThread> threads);
  struct End;

  // The wait for the body until its let-go bound from `start`, then the join or the letting go;
  // once only.
  void end_from(std::chrono::steady_clock::time_point start);

  StopFlag stop_;
  std::chrono::milliseconds let_go_;
  std::shared_ptr<End> end_;
  std::thread thread_;
};

// The owner's end of each of `threads` at once: every stop requested first, then their waits, each
// bound counted from one start. Each is left ended: its own end does nothing more.
void end_off_threads(std::span<OffThread> threads);

}  // namespace korvel
