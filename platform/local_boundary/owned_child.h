#pragma once

// A child process this program started, held by the system's handle of that process (a pidfd on
// Linux where the kernel has one, a process handle on Windows), so that every wait, reap and kill
// reaches the process that was started, never another one that got its number since. Its number
// is for words and logs alone. What it holds is the body's: beside the process, what reaches
// the processes the child starts in turn (on Linux the process group it leads, on Windows the job
// object it was started in).
//
// Whoever starts a child owns its end. The handle's destruction closes the handle and does
// nothing more: the child is neither ended nor reaped (a detached child runs on; one that ends
// stays to be reaped until this program ends), so an owner that must end it does so through
// `kill_group_and_reap` before it lets the handle go.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/files/handle.h"
#include "core/files/os_error.h"
#include "core/files/process_id.h"
#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// How a child ended.
struct ChildExit {
  // The exit code, or none when a signal ended it (then `signal` says which) or it could not be
  // waited for (then `wait_error` says why).
  std::optional<int> exit_code;
  int signal = 0;
  // The system's error of a wait that failed: the process is not, or no longer, a child of this
  // program's to wait for.
  files::SystemError wait_error{};

  // "exit code: N", "signal: N", or the failed wait's reason.
  std::string text() const;
};

class ChildProcess {
 public:
  // None. A child is had only from its start (child_start.h).
  ChildProcess() noexcept;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool valid() const;
  // Its number, as messages and logs show it.
  files::ProcessId id() const;
  // Once reaped, nothing reaches it any more: its number may be another process's.
  bool reaped() const;
  // Ready once the child has ended (readable on Linux, signalled on Windows); not valid where the
  // system gave none, and then a wait for its end looks for it every few milliseconds.
  files::NativeHandle end_handle() const;

  // How it ended, once it has (it is reaped then); none while it runs. Never waits. Once reaped,
  // a wait's failure: it is no longer a child to wait for.
  std::optional<ChildExit> reap_if_ended();
  // Waits for as long as it runs until it has ended, leaving it to be reaped: for a thread whose
  // life is the child's, which may wait so beside the owner's reap or kill on another thread.
  void await_end_unreaped() const;
  // Whether it has ended (it stays to be reaped), waiting at most `limit`.
  bool ends_within(std::chrono::milliseconds limit) const;
  // What came first of its end (it stays to be reaped) and `stop` becoming ready, waiting at most
  // `limit`; `running` once the limit passed with neither. Its end is looked at before the stop,
  // so a child that has ended is `ended` whatever the stop; a stop that cannot stop is never
  // ready.
  enum class EndWait { ended, stopped, running };
  EndWait wait_end(std::chrono::milliseconds limit, files::StopToken stop) const;
  // Reaps it, waiting for as long as it runs.
  ChildExit reap();

  // Who a request to end reaches: the child, or the child and what it started (so that nothing
  // it started outlives it): on Linux the process group of its own it leads, reached only while
  // the child is unreaped, which keeps the group's number from being reused meanwhile; on Windows
  // the processes of the job object it was started in.
  enum class Reach { child, with_its_group };
  // Asks it to end (SIGTERM on Linux), so that it can give back what it holds. Nothing once
  // reaped. Windows has no request every process hears: its body starts each child in a process
  // group of its own (CREATE_NEW_PROCESS_GROUP) on this program's console, or on a hidden console
  // of its own where there is none, and asks with CTRL_BREAK_EVENT to that group; a child that
  // does not end is ended by force by its owner after the owner's grace, as on Linux.
  void ask_to_end(Reach reach) const;
  // Ends it by force (SIGKILL on Linux, its termination on Windows): the system's error of a
  // failure to reach the child itself, none when it was reached or had ended already.
  files::SystemError end_by_force(Reach reach) const;

  // Ends it by force with its group, and reaps it within `limit`. The error names its number:
  // "kill {pid} failed: {cause}", "wait for {pid} failed: {cause}", "process {pid} did not end
  // within {n} s" (whole seconds, rounded down). Nothing to do once reaped; one the system reaped
  // already is no failure.
  Status<> kill_group_and_reap(std::chrono::milliseconds limit);

 private:
  // Whether a failed wait says the child was reaped already, elsewhere than through this handle
  // (ECHILD on Linux, where a process that takes no child's end has them reaped by the kernel);
  // never on Windows, whose handle keeps the process to be waited for.
  static bool reaped_elsewhere(const files::SystemError& wait_error);

  // The body's hold on the child: its number, its handle, what reaches its group, whether it was
  // reaped. None once moved from.
  struct Held;
  friend struct ChildProcessBody;
  explicit ChildProcess(std::unique_ptr<Held> held) noexcept;

  std::unique_ptr<Held> held_;
};

}  // namespace korvel::platform::local_boundary
