// A fault's signal is a request to end a command only as another process sends it: one the
// command raised or met itself keeps its own action, so that a failed check or a fault still
// ends it by that signal, for a debugger or a core to tell.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "client/scope/command_ending.h"
#include "tests/support/child_end.h"

namespace korvel::scope {
namespace {

enum class Sender { itself, kernel, another_process };

// Not a fault the sanitizers take for their own (SIGSEGV, SIGBUS, SIGFPE): these keep their
// action in every build.
struct Case {
  const char* name;
  int signal;
  Sender sender;
};

[[noreturn]] void child(const Case& row, int ready) {
  // A fault's own action would leave a core.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  auto ending = CommandEnding::install();
  if (!ending) ::_exit(90);
  if (row.sender == Sender::itself) ::raise(row.signal);
  if (row.sender == Sender::kernel) __builtin_trap();
  const char byte = 1;
  if (::write(ready, &byte, 1) != 1) ::_exit(91);
  for (int step = 0; step < 200 && !command_is_ending(); ++step) {
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  const auto signal = ending_signal();
  ::_exit(signal ? signal_status(*signal) : 92);
}

TEST(CommandEnding, AFaultsSignalEndsTheCommandInOrderOnlyFromAnotherProcess) {
  const Case cases[] = {
      {"an abort", SIGABRT, Sender::itself},
      {"a trap raised", SIGTRAP, Sender::itself},
      {"a system call refusal raised", SIGSYS, Sender::itself},
      {"an illegal instruction met", SIGILL, Sender::kernel},
      {"an abort sent", SIGABRT, Sender::another_process},
      {"a trap sent", SIGTRAP, Sender::another_process},
      {"a system call refusal sent", SIGSYS, Sender::another_process},
      {"a memory fault sent", SIGSEGV, Sender::another_process},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      child(row, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool waits = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (row.sender == Sender::another_process) {
      ASSERT_TRUE(waits) << "the child never got to wait";
      ::kill(pid, row.signal);
      testing::expect_exit(testing::reap_within(pid, std::chrono::seconds(10)),
                           signal_status(row.signal), "the command sent a fault's signal");
    } else {
      // Its own end, the signal it raised or met, on purpose.
      const testing::ChildEnd end = testing::reap_within(pid, std::chrono::seconds(10));
      EXPECT_TRUE(end.signal == row.signal)
          << "the command that met its own fault ended with " << testing::describe(end);
    }
  }
}

}  // namespace
}  // namespace korvel::scope
