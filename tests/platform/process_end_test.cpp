// A process that is not this program's child is asked to end, or ended at once, through the
// platform; and the door's question whether a run has ended is the system's answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/files/run_temporary.h"
#include "platform/processes.h"
#include "tests/support/child_end.h"

namespace korvel::platform {
namespace {

// A child that waits for a signal; one that ignores SIGTERM when asked, from before this returns.
pid_t waiting_child(bool ignores_term) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignores_term) ::signal(SIGTERM, SIG_IGN);
    ::close(ready[0]);
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The child's end of the pipe closes once its signal is set (or it has ended).
  char byte = 0;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  return pid;
}

TEST(ProcessEnd, AProcessIsAskedToEndOrEndedAtOnce) {
  struct Case {
    const char* what;
    bool ignores_term;
    EndRequest how;
    int signal;  // the signal that ends it
  };
  const Case cases[] = {
      {"asked", false, EndRequest::ask, SIGTERM},
      {"forced past an ignored request", true, EndRequest::force, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = waiting_child(c.ignores_term);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(files::run_has_ended(files::ProcessId(pid)));
    end_process(files::ProcessId(pid), c.how);
    const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, std::optional<int>(c.signal)) << korvel::testing::describe(end);
    // Reaped, it is gone: the door takes what its run left for an ended run's.
    EXPECT_TRUE(files::run_has_ended(files::ProcessId(pid)));
  }
}

TEST(ProcessEnd, AnOwnProcessIsAskedThenForcedAndItsEndIsSeenUnreaped) {
  struct Case {
    const char* what;
    bool ignores_term;
    int signal;  // the signal that ends it
  };
  const Case cases[] = {
      {"it ends when asked", false, SIGTERM},
      {"it ignores the ask and is forced after the grace", true, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = waiting_child(c.ignores_term);
    ASSERT_GT(pid, 0);
    // Its end is seen while it waits to be reaped, here by this test.
    EXPECT_TRUE(end_own_process(files::ProcessId(pid), std::chrono::seconds(2)));
    const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, std::optional<int>(c.signal)) << korvel::testing::describe(end);
    // Reaped, no process has its number: it has gone.
    EXPECT_TRUE(end_own_process(files::ProcessId(pid), std::chrono::milliseconds(10)));
  }
  // The system's first process is never sent a request, whoever may send it one.
  EXPECT_FALSE(end_own_process(files::ProcessId(1), std::chrono::milliseconds(10)));
  EXPECT_FALSE(files::run_has_ended(files::ProcessId(1)));
}

TEST(ProcessEnd, ALiveProcessHasNotEndedAndIdZeroEndsNothing) {
  // The first process of the namespace runs, whoever's it is.
  EXPECT_FALSE(files::run_has_ended(files::ProcessId(1)));
  // Process id 0 names no process to end: nothing is sent to this process group.
  end_process(files::ProcessId(0), EndRequest::force);
  SUCCEED();
}

TEST(ProcessEnd, ANumberNoProcessCanHaveEndsNothingEvenWhereItsLowBitsNameOne) {
  const pid_t pid = waiting_child(false);
  ASSERT_GT(pid, 0);
  // Cut to a process id's width, this number would be the child's.
  const files::ProcessId past_any_process((std::int64_t{1} << 32) + pid);
  EXPECT_FALSE(process_exists(past_any_process));
  end_process(past_any_process, EndRequest::force);
  EXPECT_FALSE(end_own_process(past_any_process, std::chrono::milliseconds(10)));
  EXPECT_FALSE(process_working_dir(past_any_process));
  EXPECT_TRUE(process_exists(files::ProcessId(pid)));
  EXPECT_FALSE(files::run_has_ended(files::ProcessId(pid)));
  end_process(files::ProcessId(pid), EndRequest::force);
  const auto end = korvel::testing::reap_within(pid, std::chrono::seconds(10));
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.signal, std::optional<int>(SIGKILL)) << korvel::testing::describe(end);
}

}  // namespace
}  // namespace korvel::platform
