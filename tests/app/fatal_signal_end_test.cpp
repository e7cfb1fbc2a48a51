// The window's end at a fault it met names the account's limits that were near, as they were read
// last: at the end's take, and again as the web engine's load begins. Each case is a process of
// its own (the end is taken once for a process, and ends it), which aborts as a library's failed
// check does, under an address space limit below what the words count as near.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "app/lifetime/fatal_signal_end.h"
#include "platform/end_events.h"

namespace korvel::app {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

void no_request(int) {}

void hold_address_space_to(std::uint64_t bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = bytes;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes) limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(1);
}

struct Ended {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string words;
};

// Runs `before_the_abort` in a child process that has taken the faults' end, then aborts there.
template <typename Steps>
Ended aborted_after(Steps before_the_abort) {
  int words[2];
  if (::pipe(words) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(words[1], STDERR_FILENO);
    if (!platform::take_faults_from_outside(&no_request)) ::_exit(1);
    before_the_abort();
    ::raise(SIGABRT);
    ::_exit(2);
  }
  ::close(words[1]);
  Ended ended;
  char part[512];
  for (ssize_t got; (got = ::read(words[0], part, sizeof part)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    ended.words.append(part, static_cast<std::size_t>(got));
  }
  ::close(words[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return ended;
  if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

TEST(FatalSignalEnd, TheWordsNameTheLimitsNearAsTheyWereReadLast) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is far more address space than any limit here";
#else
  const Ended at_the_take = aborted_after([] {
    hold_address_space_to(12 * kGiB);
    if (!FatalSignalEnd::take()) ::_exit(1);
  });
  EXPECT_EQ(at_the_take.status, 3) << at_the_take.words;
  EXPECT_EQ(at_the_take.words,
            "korvel_app: the window ended by SIGABRT (an abort) on its main thread as the window "
            "started, before the web engine loaded; the account's limits near: 12288 MiB of "
            "address space (ulimit -v); nothing further is saved (the window state is kept as it "
            "was last saved), what this run made is left for the next start to remove, and the "
            "program ends (status 3)\n");

  // Read again as the engine's load begins, under the limit the engine meets.
  const Ended as_the_engine_loads = aborted_after([] {
    if (!FatalSignalEnd::take()) ::_exit(1);
    hold_address_space_to(10 * kGiB);
    FatalSignalEnd::at(FatalSignalEnd::Moment::engine_load);
  });
  EXPECT_EQ(as_the_engine_loads.status, 3) << as_the_engine_loads.words;
  EXPECT_NE(as_the_engine_loads.words.find(
                " while the web engine loaded; the account's limits near: 10240 MiB of address "
                "space (ulimit -v); "),
            std::string::npos)
      << as_the_engine_loads.words;
#endif
}

}  // namespace
}  // namespace korvel::app
