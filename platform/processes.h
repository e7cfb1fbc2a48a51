#pragma once

// The processes of this machine, as far as this account may see them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/files/account.h"
#include "core/files/handle.h"
#include "core/files/process_id.h"

namespace korvel::platform {

struct ProcessEntry {
  files::ProcessId pid;
  std::string program;  // the first argument as the process was started
  std::string name;     // the name the system keeps for it (at most 15 bytes on Linux)
  // Every argument, joined by blanks. Windows keeps a process's command line in its own memory,
  // which a Windows body does not read: there it is the program's name, as `name` is.
  std::string arguments;
  // The program file the process runs; none when this account may not see it.
  std::optional<std::string> executable{};
  // The account the process really runs as (not one it took on); none when unread.
  std::optional<files::AccountId> real_account{};
  // The process that started it, while that one runs (Linux); none when unread (a Windows body
  // does not read it).
  std::optional<files::ProcessId> parent{};
  // Stopped by a signal or held by a tracer (Linux): it runs no step of its own, an end asked of
  // it included, until it is let go on. A Windows body does not read it.
  bool stopped = false;
  // When the system started it, in the system's own units (Linux: clock ticks since boot;
  // Windows: its creation time): a process that takes the number later has a later one. None
  // when unread (on Windows, a process this account may not open).
  std::optional<std::uint64_t> start_time{};
};

// Every process other than this one that has arguments (kernel threads have none), in process
// id order. Processes that end or hide while being read are left out.
std::vector<ProcessEntry> list_processes();

// The same, only the processes whose real uid is this process's: another account may name its
// processes as it likes, so theirs are never taken for the user's.
std::vector<ProcessEntry> list_own_processes();

// This account's processes and root's: where a node installed as the machine's service (run by
// root) is as much the user's node as one of their own.
std::vector<ProcessEntry> list_own_and_root_processes();

// The command line the process was started with, read now: on Linux its arguments as the list
// read them; on Windows the line the system keeps for it (what its starter gave CreateProcess),
// read only while its number still names the process listed (its creation time). None when it
// cannot be read, or the process has gone.
std::optional<std::string> started_command_line(const ProcessEntry& found);
// The same line in its words, the program's first: on Linux the arguments as the system keeps
// them (read now, while the number still names the process listed); on Windows the line split as
// the C runtime splits a program's own (command_line_words). None when it cannot be read.
std::optional<std::vector<std::string>> started_command_words(const ProcessEntry& found);

// Whether `pid` names a process of this machine now; the default names none.
bool process_exists(files::ProcessId pid);

// Whether the process numbered `pid` runs this program (by the name the system keeps for it,
// this process's own) as this account, read now: what may be told of a process that a record
// names by its id alone, an earlier release's. False when either cannot be read.
bool runs_this_program_as_this_account(files::ProcessId pid);

// The process numbered `pid` as the list shows it, read now; none when no process of the list's
// has that number.
std::optional<ProcessEntry> read_process(files::ProcessId pid);

// How a process that is not this program's child is ended: asked to (SIGTERM), so that it can
// give back what it holds, or ended at once (SIGKILL). A process that is gone is nothing to end.
// A Windows body asks a console process through a console control event (it attaches to the
// process's console for it) and a windowed one by WM_CLOSE to its top-level windows; one it
// cannot ask is left to the force that follows a grace. A number no process can have and the
// system's own first processes (init, pid 1, on Linux; the idle and System processes on Windows)
// are sent nothing.
enum class EndRequest { ask, force };

// What became of a request to end a process.
enum class EndSent {
  sent,     // it was sent: the process may end now
  gone,     // the process found has gone: its number names no process now, or another one
  refused,  // this account may not end it, or nothing was sent (see above)
};

// The system's hold of a process found in the list (a pidfd on Linux, a process handle on
// Windows), taken while the number still names that process: on Linux the process at the number
// once the pidfd is open has the start time the entry was listed with, and the account and the
// first argument where the entry has them; on Windows the handle's process has its creation time
// and account, and the handle keeps the number from being given to another. Every request and
// wait goes through the hold, so none reaches a process that took the number since the entry was
// read: to the caller, the process found has gone. Closed with it.
class ProcessHold {
 public:
  // Nothing is sent through it until then: a process found is held at once or has gone.
  static ProcessHold of(const ProcessEntry& found);

  ProcessHold(ProcessHold&&) noexcept = default;
  ProcessHold& operator=(ProcessHold&&) noexcept = default;
  ProcessHold(const ProcessHold&) = delete;
  ProcessHold& operator=(const ProcessHold&) = delete;
  ~ProcessHold() = default;

  files::ProcessId pid() const { return pid_; }
  // Sends `how` to the process held; a hold of none sends nothing and says why.
  EndSent end(EndRequest how);
  // Whether the process held has ended within `limit`, bounded by it: gone, or on Linux a zombie
  // its parent has yet to reap (it holds nothing any more). A refused hold waits for nothing and
  // says no.
  bool ends_within(std::chrono::milliseconds limit);
  // The system's words for the last refusal; empty when nothing was refused.
  const std::string& refusal() const { return refusal_; }

 private:
  enum class State { held, gone, refused };
  ProcessHold(files::ProcessId pid, State state) : pid_(pid), state_(state) {}

  files::ProcessId pid_;
  State state_ = State::gone;
  // The system's handle of the process (none on a Linux kernel without pidfds, where the
  // number is held with the start time, checked again before each signal).
  files::UniqueFd handle_;
  ProcessEntry found_;
  std::string refusal_;
};

// Sends `how` to the process `found` names, if its number still names it.
void end_process(const ProcessEntry& found, EndRequest how);

// Ends a process of this account that is no child of this one: asked to end, ended by force when
// it has not within `grace`, and waited for as long again (on Linux a zombie its parent has yet
// to reap counts as ended). The process is one the caller found in the list and checked the
// program and owner of; whether it has gone: true for one whose number names no process or
// another one now, false for one the request is refused for (above, or another account's).
bool end_own_process(const ProcessEntry& found, std::chrono::milliseconds grace);

// Where the process runs; none when that cannot be read (on Windows, always: it too is in the
// process's own memory).
std::optional<std::string> process_working_dir(files::ProcessId pid);

}  // namespace korvel::platform
