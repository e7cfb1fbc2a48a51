// The door's end events and its waits: a wait for input gives up at its stop or its deadline,
// a pipe a handler writes to never holds the writer, an end event the program was started
// with ignored stays ignored where that is asked, a library's own signal from outside is a
// request to end while the library's own reach its handler, and a stack that overflowed on the
// main thread is met by the program's own end, in words.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/end_events.h"
#include "platform/readiness_wait.h"

namespace korvel::platform {
namespace {

using Clock = std::chrono::steady_clock;

SignalSafePipe open_pipe() {
  auto pipe = SignalSafePipe::open();
  EXPECT_TRUE(pipe.ok());
  return std::move(*pipe);
}

TEST(ReadinessWait, GivesUpAtItsStopOrItsDeadlineAndAStopWinsOverInput) {
  struct Case {
    const char* what;
    bool input_given;
    bool has_input;
    bool stop_set;
    bool bounded;
    Readiness expected;
  };
  const Case cases[] = {
      {"input there", true, true, false, false, Readiness::ready},
      {"input there, bounded", true, true, false, true, Readiness::ready},
      {"stop set beside input", true, true, true, false, Readiness::stopped},
      {"stop set, no input yet", true, false, true, true, Readiness::stopped},
      {"nothing before the deadline", true, false, false, true, Readiness::timed_out},
      {"no input handle: the stop alone", false, false, true, false, Readiness::stopped},
      {"no input handle: a pause", false, false, false, true, Readiness::timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SignalSafePipe input = open_pipe();
    const SignalSafePipe stop = open_pipe();
    if (c.has_input) input.put('x');
    if (c.stop_set) stop.put(1);
    const files::NativeHandle watched =
        c.input_given ? input.token().handle() : files::NativeHandle();
    std::optional<Clock::time_point> until;
    if (c.bounded) until = Clock::now() + std::chrono::milliseconds(50);
    auto waited = wait_readable(watched, stop.token(), until);
    ASSERT_TRUE(waited.ok());
    EXPECT_EQ(*waited, c.expected);
  }
}

TEST(ReadinessWait, ADeadlineThatPassedIsNoWait) {
  const SignalSafePipe input = open_pipe();
  auto waited = wait_readable(input.token().handle(), files::StopToken(), Clock::now());
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(*waited, Readiness::timed_out);
}

TEST(SignalSafePipe, ABytePutStaysReadyUntilTakenAndAFullPipeNeverHoldsTheWriter) {
  const SignalSafePipe pipe = open_pipe();
  // Far more than a pipe holds: a put that waited for room would never return here.
  for (int i = 0; i < 200'000; ++i) pipe.put(static_cast<unsigned char>(i % 7 + 1));
  auto ready =
      wait_readable(files::NativeHandle(), pipe.token(), Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(*ready, Readiness::stopped);

  unsigned char bytes[4] = {};
  auto taken = pipe.take(bytes);
  ASSERT_TRUE(taken.ok());
  ASSERT_EQ(*taken, 4u);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
}

// The disposition of SIGHUP, put back as the test found it.
class HangUpKept {
 public:
  HangUpKept() { ::sigaction(SIGHUP, nullptr, &before_); }
  ~HangUpKept() { ::sigaction(SIGHUP, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

void no_action(int) {}

TEST(EndEvents, AnEventStartedIgnoredStaysIgnoredOnlyWhereThatIsAsked) {
  struct Case {
    const char* what;
    bool started_ignored;
    bool keep_ignored;
    bool caught;
  };
  const Case cases[] = {
      {"ignored, kept so", true, true, false},
      {"ignored, taken over", true, false, true},
      {"default, kept", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HangUpKept kept;
    ::signal(SIGHUP, c.started_ignored ? SIG_IGN : SIG_DFL);
    auto caught =
        catch_end_event(kHangUpEvent, {.handler = &no_action, .keep_ignored = c.keep_ignored});
    ASSERT_TRUE(caught.ok());
    EXPECT_EQ(*caught, c.caught);
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, c.caught ? &no_action : SIG_IGN);
    // Given back, an event that is ignored stays so; a caught one has its default again.
    release_end_event(kHangUpEvent);
    ::sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, c.caught ? SIG_DFL : SIG_IGN);
  }
}

// What a library's handler for a signal of its own (as a script runtime's for its threads'
// suspension) and the request to end in front of it were given.
std::atomic<int> g_library_calls{0};
std::atomic<int> g_library_code{0};
std::atomic<int> g_library_value{0};
std::atomic<bool> g_library_context{false};
std::atomic<int> g_requests{0};

void library_handler(int, siginfo_t* info, void* context) {
  g_library_code.store(info->si_code);
  if (info->si_code == SI_QUEUE) g_library_value.store(info->si_value.sival_int);
  g_library_context.store(context != nullptr);
  g_library_calls.fetch_add(1);
}

void request_to_end(int) {
  g_requests.fetch_add(1);
}

// Until `count` reaches `wanted`, within 5 s: a signal sent to the process goes to any thread.
bool reaches(const std::atomic<int>& count, int wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (count.load() < wanted && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count.load() >= wanted;
}

// Sends `number` to this process from a child process of its own, in one of the ways.
enum class FromOutside { kill, to_the_main_thread, queued };
void send_from_a_child(FromOutside how, int number) {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int sent = 0;
    switch (how) {
      case FromOutside::kill:
        sent = ::kill(parent, number);
        break;
      case FromOutside::to_the_main_thread:
        sent = static_cast<int>(::syscall(SYS_tgkill, parent, parent, number));
        break;
      case FromOutside::queued:
        sent = ::sigqueue(parent, number, sigval{.sival_int = 9});
        break;
    }
    ::_exit(sent == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(EndEvents, ALibrarysSignalFromOutsideIsARequestAndItsOwnReachItsHandler) {
  const int number = SIGRTMIN + 6;
  struct sigaction before {};
  ::sigaction(number, nullptr, &before);
  // Ours before the library's is given back only while it is ours.
  ASSERT_TRUE(catch_end_event(number, {.handler = &request_to_end}).ok());
  struct sigaction now {};
  release_end_event_held_by(number, &no_action);
  ::sigaction(number, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &request_to_end);
  release_end_event_held_by(number, &request_to_end);
  ::sigaction(number, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // Nothing to put it in front of before the library sets its handler.
  auto none = take_from_outside_in_front(number, &request_to_end);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  struct sigaction library {};
  library.sa_sigaction = &library_handler;
  library.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&library.sa_mask);
  ASSERT_EQ(::sigaction(number, &library, nullptr), 0);
  release_end_event_held_by(number, &request_to_end);
  ::sigaction(number, nullptr, &now);
  EXPECT_EQ(now.sa_sigaction, &library_handler);
  auto taken = take_from_outside_in_front(number, &request_to_end);
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(*taken);

  // The library's own, to a thread and queued, reach its handler with what they carried.
  ASSERT_EQ(::pthread_kill(::pthread_self(), number), 0);
  ASSERT_TRUE(reaches(g_library_calls, 1));
  EXPECT_EQ(g_library_code.load(), SI_TKILL);
  EXPECT_TRUE(g_library_context.load());
  ASSERT_EQ(::sigqueue(::getpid(), number, sigval{.sival_int = 7}), 0);
  ASSERT_TRUE(reaches(g_library_calls, 2));
  EXPECT_EQ(g_library_code.load(), SI_QUEUE);
  EXPECT_EQ(g_library_value.load(), 7);

  // From another process, whichever way it came: a request to end, never the library's.
  int requests = 0;
  for (FromOutside how :
       {FromOutside::kill, FromOutside::to_the_main_thread, FromOutside::queued}) {
    SCOPED_TRACE(static_cast<int>(how));
    send_from_a_child(how, number);
    EXPECT_TRUE(reaches(g_requests, ++requests));
  }
  EXPECT_EQ(g_library_calls.load(), 2);
  EXPECT_EQ(g_requests.load(), 3);
  ::sigaction(number, &before, nullptr);
}

// The end of a fault met, as a program's is: its words, then its status, with only the calls
// that are safe where the fault is met.
void say_the_fault_met(int event, bool on_main_thread) {
  const std::string_view parts[] = {"ended by ", fault_signal_words(event),
                                    on_main_thread ? " on the main thread\n" : " elsewhere\n"};
  write_at_fault(parts);
  end_at_fault(3);
}

// Deeper until the stack runs out (far sooner than the bound): each call holds a page the
// compiler cannot leave out.
[[gnu::noinline]] int deeper(int depth) {
  if (depth > (1 << 30)) return 0;
  volatile char page[4096];
  page[0] = static_cast<char>(depth);
  return deeper(depth + 1) + page[0];
}

TEST(MetFaults, AStackThatOverflowedOnTheMainThreadEndsInWords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer meets the overflow first, on a stack of its own";
#else
  int words[2];
  ASSERT_EQ(::pipe(words), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The forked child's one thread is its main thread.
    ::dup2(words[1], STDERR_FILENO);
    if (!take_faults_from_outside(&request_to_end) || !end_met_faults_with(&say_the_fault_met)) {
      ::_exit(1);
    }
    ::_exit(deeper(0) == 0 ? 0 : 2);
  }
  ::close(words[1]);
  std::string said;
  char part[256];
  for (ssize_t got; (got = ::read(words[0], part, sizeof part)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(part, static_cast<std::size_t>(got));
  }
  ::close(words[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                 << ", saying: " << said;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(said, "ended by SIGSEGV (a memory access fault) on the main thread\n");
#endif
}

}  // namespace
}  // namespace korvel::platform
