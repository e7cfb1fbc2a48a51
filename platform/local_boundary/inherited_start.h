#pragma once

// What a program of this project changes of what it inherited, at its very start (before any
// thread), so that a limit of the account's ends it in words and never by a signal; and what a
// child it starts gets back of the original.
//
// Linux:
// - SIGXFSZ is ignored: a write past the account's limit of a file's size (ulimit -f) then fails
//   with EFBIG, which the write's own error path tells in words ("File too large (os error 27)").
//   A disposition found ignored already is left so.
// - The stack. The main thread's stack grows up to RLIMIT_STACK's soft limit, and the library
//   takes every thread's default stack from the same limit at the start (GLib's and the web
//   engine's threads use that default). Deep paths of either program need more than a few dozen
//   KiB (a file's opening under the link registration, a socket's table read, fontconfig's parser
//   on a window's font thread: up to about 100 KiB measured, and a window's page needs more than
//   128 KiB for its calls to arrive); kStackFloorBytes (1 MiB) leaves a wide margin over all of
//   them. A soft limit below kStackTargetBytes (8 MiB, the common default) is raised to it or to
//   the hard limit, whichever is lower: a soft limit is the process's own to raise up to the hard
//   one. A thread's default stack is then set to kStackTargetBytes where the limit gave less (a
//   thread's stack is mapped memory of its own, not held by RLIMIT_STACK). Where the hard limit
//   is below the floor, the start is refused in words (status 1): `refusal` holds them.
// - A child started (start_from_file_linux.h) gets SIGXFSZ's default action back where it was
//   ignored here, and the soft stack limit the program was started with: it inherits what the
//   user set, not what this program needed.
// Windows has neither signal nor limit: nothing is changed there.

#include <cstdint>
#include <optional>
#include <string>

namespace korvel::platform::local_boundary {

inline constexpr std::uint64_t kStackFloorBytes = 1ULL << 20;
inline constexpr std::uint64_t kStackTargetBytes = 8ULL << 20;

// What the start changed, for a child to get back.
struct InheritedStart {
  bool file_size_signal_ignored = false;  // SIGXFSZ was set to be ignored by this start
  bool stack_limit_raised = false;
  std::uint64_t original_stack_soft = 0;  // the soft stack limit as inherited, when raised
};

struct StartPrepared {
  InheritedStart changed;
  // The hard stack limit, where it is below kStackFloorBytes: the program does not start.
  std::optional<std::uint64_t> refused_stack_hard;
};

// Called once by the program's entry before anything else runs and before any thread (Linux: an
// entry of the executable's pre-initialisation, before any library's initializer, since these run
// on the main thread's stack as well); records what it changed for inherited_start(). Only
// system calls and the thread library's defaults are used.
StartPrepared prepare_inherited_start();

// Why the start is refused under `hard_limit` bytes of stack.
std::string stack_refusal(std::uint64_t hard_limit);

// What prepare_inherited_start() changed (nothing, before it ran or where it was not called: a
// test's own process).
const InheritedStart& inherited_start();

}  // namespace korvel::platform::local_boundary
