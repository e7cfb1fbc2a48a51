#pragma once

// How a child process a test started ended. Every test helper that starts a program ends it
// through here, so a program that dies of a signal, or ends with a status the test did not
// expect, fails the test that started it.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace korvel::testing {

// What waitpid said about the child's end.
struct ChildEnd {
  std::optional<int> status;  // it exited with this status,
  std::optional<int> signal;  // or a signal ended it,
  bool timed_out = false;     // or it did not end in time and was killed.
};

inline std::string describe(const ChildEnd& end) {
  if (end.timed_out) return "no end in time (killed)";
  if (end.status) return "status " + std::to_string(*end.status);
  if (end.signal)
    return "signal " + std::to_string(*end.signal) + " (" + ::strsignal(*end.signal) + ")";
  return "no end (not started)";
}

// Reaps `pid`, waiting at most `limit`; one still running then is killed (SIGKILL), reaped and
// marked as timed out.
inline ChildEnd reap_within(pid_t pid, std::chrono::milliseconds limit) {
  ChildEnd end;
  if (pid <= 0) return end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int wait_status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &wait_status, WNOHANG);
    if (reaped == pid) break;
    if (reaped < 0 && errno != EINTR) return end;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      end.timed_out = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(wait_status)) end.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) end.signal = WTERMSIG(wait_status);
  return end;
}

// A test failure unless the child exited with `status`.
inline void expect_exit(const ChildEnd& end, int status, std::string_view what) {
  EXPECT_TRUE(end.status == status && !end.timed_out)
      << what << " ended with " << describe(end) << ", expected status " << status;
}

// Asks the child to stop in its orderly way (`how`, SIGTERM by default), reaps it within
// `limit`, and expects it to have exited with `status`.
inline void stop_and_expect_exit(pid_t pid, int status, std::string_view what, int how = SIGTERM,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (pid <= 0) return;
  ::kill(pid, how);
  expect_exit(reap_within(pid, limit), status, what);
}

// Kills the child (SIGKILL) because the test means to: exactly that signal is then its
// expected end.
inline void kill_on_purpose(pid_t pid, std::string_view what,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  const ChildEnd end = reap_within(pid, limit);
  EXPECT_TRUE(end.signal == SIGKILL)
      << what << " ended with " << describe(end) << ", expected the SIGKILL sent on purpose";
}

}  // namespace korvel::testing
