#pragma once

// The processes of this machine, as far as this account may see them.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/files/account.h"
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

// Whether `pid` names a process of this machine now; the default names none.
bool process_exists(files::ProcessId pid);

// How a process that is not this program's child is ended: asked to (SIGTERM), so that it can
// give back what it holds, or ended at once (SIGKILL). A process that is gone is nothing to end.
// A Windows body asks a console process through a console control event (it attaches to the
// process's console for it) and a windowed one by WM_CLOSE to its top-level windows; one it
// cannot ask is left to the force that follows a grace. A number no process can have and the
// system's own first processes (init, pid 1, on Linux; the idle and System processes on Windows)
// are sent nothing.
enum class EndRequest { ask, force };
void end_process(files::ProcessId pid, EndRequest how);

// Ends a process of this account that is no child of this one: asked to end, ended by force when
// it has not within `grace`, and waited for as long again (on Linux a zombie its parent has yet
// to reap counts as ended). The process is named by the caller, who has checked its program and
// owner; whether it has gone: true for a number no process has now, false for one the request
// is refused for (above, or another account's).
bool end_own_process(files::ProcessId pid, std::chrono::milliseconds grace);

// Where the process runs; none when that cannot be read (on Windows, always: it too is in the
// process's own memory).
std::optional<std::string> process_working_dir(files::ProcessId pid);

}  // namespace korvel::platform
