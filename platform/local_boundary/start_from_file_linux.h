#pragma once

// Starting a checked program file (program.h), so that what runs is the file that was checked,
// never one put at its name since. A binary is started from its open descriptor (execveat), the
// descriptor closed on the start. A "#!" script cannot be: its interpreter opens it again by a
// name. It is started by the path it was checked by, each link replaced by where it leads, once
// that path is seen to lead to the checked file still (device and inode); no other account can
// change what the path leads to, since the check found every folder on it closed to them.
//
// The child of `start_from_file` shares this program's memory until it starts the program (as
// posix_spawn's does): only system calls run in it, with every signal of this program's blocked
// and its handlers put back to the system's, so nothing of this program's runs there. The program
// starts with no signal blocked.

#include <sys/types.h>

#include <cerrno>

#include <array>

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// What the child is made of before it starts the program. Every descriptor and text here is
// this program's and must outlive the call.
struct ChildPlan {
  struct Stream {
    enum class Kind { inherited, null, descriptor };
    Kind kind = Kind::inherited;
    int fd = -1;  // for `descriptor`
  };
  int program = -1;  // the checked file's descriptor, close-on-exec
  // Its path with no link in it, and what it was when checked, for a script.
  const char* path = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::array<Stream, 3> streams{};  // standard input, output and error, set in this order
  const char* folder = nullptr;     // where it runs; none for this program's folder
  enum class Group { this_group, own_group, own_session } group = Group::this_group;
  // Killed (SIGKILL) when the starting thread ends (PR_SET_PDEATHSIG); one whose starter has
  // already ended before that was set never runs the program.
  bool ends_with_starting_thread = false;
};

// The errno of a step of a start that failed.
struct StartError {
  int code = 0;
};

// Starts the plan: the process id, or the errno of the step that failed (the child then never
// ran the program and has been reaped). Every descriptor of this program's but the standard
// three as set is closed in the child.
Result<pid_t, StartError> start_from_file(const ChildPlan& plan);

// The errno a start gives when the checked path of a script no longer leads to the checked file.
inline constexpr int kReplacedSinceTheCheck = ESTALE;

}  // namespace korvel::platform::local_boundary
