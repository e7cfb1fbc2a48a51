// Running other programs: what a child gets of this program's descriptors, and how long a child
// that leaves programs of its own behind keeps the caller waiting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "platform/child_process.h"

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;

// A program that leaves `sleep` running with what it was given, and prints the leftover's id.
constexpr const char* kLeaveSleeper = "sleep 300 & echo $!";

// The descriptors the process holds, by number.
std::vector<std::string> descriptors_of(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The descriptors of the leftover `sleep`, once they have settled: until they do it may
// still be the shell that started it, or sleep reading its locale, each holding a descriptor of
// its own for a moment. A descriptor the child was given stays, so after at most five seconds the
// listing shows it.
std::vector<std::string> settled_descriptors_of(pid_t pid) {
  const std::vector<std::string> standard{"0", "1", "2"};
  std::vector<std::string> names = descriptors_of(pid);
  for (int i = 0; i < 500 && names != standard; ++i) {
    std::this_thread::sleep_for(10ms);
    names = descriptors_of(pid);
  }
  return names;
}

// True once the process is gone (or left only as a zombie), waiting at most `limit`.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* f = std::fopen(stat.c_str(), "r");
    if (!f) return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    if (close && close[1] == ' ' && close[2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChildProcess, ChildrenGetOnlyStandardDescriptors) {
  // Descriptors opened without close-on-exec, as a library might: a file and a socket pair.
  const int file = ::open("/dev/null", O_RDONLY);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_GE(file, 3);
  const std::vector<std::string> standard{"0", "1", "2"};

  RunOptions options;
  options.deadline = 30s;
  auto ran = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"),
                         {"-c", kLeaveSleeper}, options);
  ASSERT_TRUE(ran) << ran.error().full_text();
  const pid_t captured = std::stoi(ran->out);
  EXPECT_EQ(settled_descriptors_of(captured), standard);
  ::kill(captured, SIGKILL);

  const auto folder =
      std::filesystem::temp_directory_path() / ("korvel-child-test-" + std::to_string(::getpid()));
  auto state = files::Folder::open(folder, files::uses::kServiceStateFolder);
  ASSERT_TRUE(state) << state.error().full_text();
  auto log = state->open_file(*files::Name::of("out.log"), files::uses::kServiceLog);
  ASSERT_TRUE(log) << log.error().full_text();
  auto detached = start_detached(korvel::platform::local_boundary::Program::own("/bin/sh"),
                                 {"-c", "exec sleep 300"}, &*log, node_environment());
  ASSERT_TRUE(detached) << detached.error().full_text();
  const auto detached_pid = static_cast<pid_t>(detached->id().number());
  EXPECT_EQ(settled_descriptors_of(detached_pid), standard);
  ::kill(detached_pid, SIGKILL);
  std::filesystem::remove_all(folder);

  RunOptions inherit;
  inherit.deadline = 30s;
  inherit.inherit_stdio = true;
  const std::string probe = "for f in " + std::to_string(file) + " " + std::to_string(pair[0]) +
                            " " + std::to_string(pair[1]) +
                            "; do [ -e /proc/$$/fd/$f ] && exit 7; done; exit 0";
  auto inherited = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"),
                               {"-c", probe}, inherit);
  ASSERT_TRUE(inherited) << inherited.error().full_text();
  EXPECT_EQ(inherited->exit_code, 0);
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(ChildProcess, ProgramLeftHoldingTheOutputDoesNotHoldTheCaller) {
  // The child answers and exits at once; what it started keeps standard error open for minutes.
  // The caller is answered at the child's exit, well inside a deadline the leftover outlasts.
  for (const char* redirect : {">&2", ""}) {
    SCOPED_TRACE(redirect);
    RunOptions options;
    options.deadline = 60s;
    const std::string script = std::string("sleep 300 ") + redirect + " & echo $!; echo done >&2";
    auto ran = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"),
                           {"-c", script}, options);
    ASSERT_TRUE(ran) << ran.error().full_text();
    EXPECT_FALSE(ran->timed_out);
    EXPECT_TRUE(ran->success());
    EXPECT_EQ(ran->err, "done\n");
    const pid_t leftover = std::stoi(ran->out);
    ::kill(leftover, SIGKILL);
  }
}

TEST(ChildProcess, EndingAChildEndsWhatItStarted) {
  RunOptions options;
  options.deadline = 2s;
  // The grandchild's id reaches the caller through a file: the pipe is cut at the deadline.
  const auto file =
      std::filesystem::temp_directory_path() / ("korvel-grandchild-" + std::to_string(::getpid()));
  const std::string script = "sleep 300 & echo $! > " + file.string() + "; wait";
  auto ran = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"), {"-c", script},
                         options);
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_TRUE(ran->timed_out);
  std::FILE* f = std::fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int grandchild = 0;
  ASSERT_EQ(std::fscanf(f, "%d", &grandchild), 1);
  std::fclose(f);
  std::filesystem::remove(file);
  const bool gone = gone_within(grandchild, 30s);
  EXPECT_TRUE(gone);
  if (!gone) ::kill(grandchild, SIGKILL);
}

TEST(ChildProcess, AProgramEndedEarlyIsAskedToEndThenKilledAfterTheGrace) {
  // A program that ends when asked, as most do, and one that ignores the ask; each ended by its
  // deadline and by its stop descriptor.
  struct Case {
    const char* name;
    const char* script;
    bool by_stop;
    std::optional<int> exit_code;
    int signal;
  };
  const Case cases[] = {
      {"ends when asked, at its deadline", "trap 'exit 3' TERM; sleep 300 & wait", false, 3, 0},
      {"ends when asked, at its stop", "trap 'exit 3' TERM; sleep 300 & wait", true, 3, 0},
      {"ignores the ask, at its deadline", "trap '' TERM; sleep 300", false, std::nullopt, SIGKILL},
      {"ignores the ask, at its stop", "trap '' TERM; sleep 300", true, std::nullopt, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const files::UniqueFd stop =
        files::own_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    ASSERT_TRUE(stop.valid());
    RunOptions options;
    options.deadline = c.by_stop ? 60s : 200ms;
    if (c.by_stop) {
      itimerspec in_a_while{};
      in_a_while.it_value.tv_nsec = 200'000'000;
      ASSERT_EQ(::timerfd_settime(fd_of(stop), 0, &in_a_while, nullptr), 0);
      options.stop = files::stop_token_of_fd(fd_of(stop));
    }
    const auto started = std::chrono::steady_clock::now();
    auto ran = run_program(korvel::platform::local_boundary::Program::own("/bin/sh"),
                           {"-c", c.script}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ran) << ran.error().full_text();
    EXPECT_EQ(ran->stopped, c.by_stop);
    EXPECT_EQ(ran->timed_out, !c.by_stop);
    EXPECT_EQ(ran->exit_code, c.exit_code);
    EXPECT_EQ(ran->signal, c.signal);
    // Only the one that ignored the ask was given the whole grace; neither was held much longer.
    if (c.signal == SIGKILL) {
      EXPECT_GE(took, kEndGrace + 100ms);
    }
    EXPECT_LT(took, 30s);
  }
}

}  // namespace
}  // namespace korvel::platform
