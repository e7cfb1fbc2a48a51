#pragma once

// Starting a checked program file from its open descriptor (program.h), so that what runs is the
// file that was checked, never one put at its name since. A binary is started with its
// descriptor closed on the start; a "#!" script, which the system can only start when its
// interpreter can open the script again, is started with the descriptor kept open into the
// interpreter, which opens the checked file through it ("/dev/fd/N"), not by its name.
//
// The child of `start_from_file` shares this program's memory until it starts the program (as
// posix_spawn's does): only system calls run in it, with every signal of this program's blocked
// and its handlers put back to the system's, so nothing of this program's runs there.

#include <sys/types.h>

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
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::array<Stream, 3> streams{};  // standard input, output and error, set in this order
  const char* folder = nullptr;     // where it runs; none for this program's folder
  enum class Group { this_group, own_group, own_session } group = Group::this_group;
};

// The errno of a step of a start that failed.
struct StartError {
  int code = 0;
};

// Starts the plan: the process id, or the errno of the step that failed (the child then never
// ran the program and has been reaped). Every descriptor of this program's but the standard
// three as set is closed in the child.
Result<pid_t, StartError> start_from_file(const ChildPlan& plan);

// Runs the checked file in place of this program, with this program's descriptors as they are.
// Returns only when it could not, with the errno.
int replace_with_file(int program, char* const* argv, char* const* envp);

}  // namespace korvel::platform::local_boundary
