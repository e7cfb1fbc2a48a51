// A child held by its handle: its waits, its reap and its kill reach the process that was
// started, each path with a real child, and the handle let go leaves the child as it is.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/owned_child.h"
#include "platform/wake_event.h"
#include "tests/support/child_end.h"

namespace korvel::platform::local_boundary {
namespace {

using namespace std::chrono_literals;
using Reach = ChildProcess::Reach;

ChildProcess start_shell(const std::string& script) {
  auto started = start_child({
      .program = Program::own("/bin/sh"),
      .arguments = {"-c", script},
      .environment = {},
      .streams = {ChildStream::null(), ChildStream::null(), ChildStream::null()},
      .folder = std::nullopt,
      .group = ChildGroup::own_group,
      .end = ChildEnd::on_its_own,
  });
  EXPECT_TRUE(started) << started.error().reason();
  return started ? std::move(*started) : ChildProcess();
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// Whether the process is gone (or left only as a zombie), waiting at most `limit`.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    if (close != nullptr && close[1] == ' ' && close[2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Whether the process has set SIGTERM as `field` of its status ("SigCgt" caught, "SigIgn"
// ignored), waiting at most `limit` for it to.
bool sets_end_request(pid_t pid, const std::string& field, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const unsigned long long term_bit = 1ULL << (SIGTERM - 1);
  for (;;) {
    if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
      char line[256];
      unsigned long long mask = 0;
      while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::string(line).starts_with(field + ":")) {
          mask = std::stoull(line + field.size() + 1, nullptr, 16);
        }
      }
      std::fclose(f);
      if ((mask & term_bit) != 0) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(OwnedChild, EachEndOfAChildIsSeenAndReapedThroughItsHandle) {
  struct Case {
    const char* what;
    const char* script;
    // What is done to it once it runs; it gives the child's end.
    std::function<ChildExit(ChildProcess&)> end_it;
    std::optional<int> exit_code;
    int signal;
    int wait_error;
  };
  const Case cases[] = {
      {"running, killed with its group", "exec sleep 30",
       [](ChildProcess& child) {
         EXPECT_FALSE(child.reap_if_ended()) << "it runs";
         EXPECT_FALSE(child.ends_within(50ms));
         const auto killed = child.kill_group_and_reap(10s);
         EXPECT_TRUE(killed) << killed.error().full_text();
         // Reaped by the kill, which took its end: what is asked of it after names no child.
         return child.reap_if_ended().value_or(ChildExit{});
       },
       std::nullopt, 0, ECHILD},
      {"ends when asked", "trap 'exit 3' TERM; sleep 30 & wait",
       [](ChildProcess& child) {
         // Until the shell has set its trap, the ask would end it by the signal.
         EXPECT_TRUE(sets_end_request(static_cast<pid_t>(child.id().number()), "SigCgt", 10s));
         child.ask_to_end(Reach::with_its_group);
         EXPECT_TRUE(child.ends_within(10s));
         return child.reap();
       },
       3, 0, 0},
      {"ignores the ask, then forced", "trap '' TERM; sleep 30",
       [](ChildProcess& child) {
         EXPECT_TRUE(sets_end_request(static_cast<pid_t>(child.id().number()), "SigIgn", 10s));
         child.ask_to_end(Reach::with_its_group);
         EXPECT_FALSE(child.ends_within(300ms)) << "it ignores the ask";
         EXPECT_FALSE(child.end_by_force(Reach::with_its_group));
         return child.reap();
       },
       std::nullopt, SIGKILL, 0},
      {"already ended", "exit 7",
       [](ChildProcess& child) {
         EXPECT_TRUE(child.ends_within(10s));
         // Seen ended and left to be reaped: the wait of a thread tied to it returns at once.
         child.await_end_unreaped();
         EXPECT_FALSE(child.reaped());
         auto exit = child.reap_if_ended();
         EXPECT_TRUE(exit.has_value());
         // Nothing reaches a reaped child: a kill is a success with nothing sent.
         const auto killed = child.kill_group_and_reap(10s);
         EXPECT_TRUE(killed) << killed.error().full_text();
         return exit.value_or(ChildExit{});
       },
       7, 0, 0},
      {"reaped by another wait before the kill", "exit 5",
       [](ChildProcess& child) {
         const pid_t pid = static_cast<pid_t>(child.id().number());
         const auto elsewhere = korvel::testing::reap_within(pid, 10s);
         EXPECT_EQ(elsewhere.status, std::optional<int>(5)) << korvel::testing::describe(elsewhere);
         // Its wait finds no child: the end was taken already, which is no failure.
         const auto killed = child.kill_group_and_reap(10s);
         EXPECT_TRUE(killed) << killed.error().full_text();
         return child.reap_if_ended().value_or(ChildExit{});
       },
       std::nullopt, 0, ECHILD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child = start_shell(c.script);
    ASSERT_TRUE(child.valid());
    const pid_t pid = static_cast<pid_t>(child.id().number());
    const ChildExit exit = c.end_it(child);
    EXPECT_TRUE(child.reaped());
    EXPECT_EQ(exit.wait_error.value(), c.wait_error) << exit.text();
    EXPECT_EQ(exit.exit_code, c.exit_code) << exit.text();
    EXPECT_EQ(exit.signal, c.signal) << exit.text();
    EXPECT_TRUE(gone_within(pid, 10s));
  }
}

// The wait a run's loop makes: its limit, its stop and the child's end, the end first when both
// are there.
TEST(OwnedChild, AWaitForTheEndEndsAtTheStopOrTheLimit) {
  using EndWait = ChildProcess::EndWait;
  auto stop = WakeEvent::open();
  ASSERT_TRUE(stop);
  ChildProcess child = start_shell("exec sleep 30");
  ASSERT_TRUE(child.valid());
  EXPECT_EQ(child.wait_end(50ms, stop->token()), EndWait::running);
  EXPECT_EQ(child.wait_end(0ms, files::StopToken{}), EndWait::running);
  stop->set();
  EXPECT_EQ(child.wait_end(10s, stop->token()), EndWait::stopped);
  child.ask_to_end(Reach::with_its_group);
  EXPECT_TRUE(child.ends_within(10s));
  EXPECT_EQ(child.wait_end(0ms, stop->token()), EndWait::ended);
  EXPECT_FALSE(child.reaped()) << "the wait leaves it to be reaped";
  const ChildExit exit = child.reap();
  EXPECT_EQ(exit.signal, SIGTERM) << exit.text();
}

TEST(OwnedChild, AnEndIsToldInWords) {
  const struct {
    ChildExit exit;
    const char* text;
  } cases[] = {
      // exit code, signal, wait's error
      {{1, 0, {}}, "exit code: 1"},
      {{0, 0, {}}, "exit code: 0"},
      {{std::nullopt, SIGKILL, {}}, "signal: 9"},
      {{std::nullopt, 0, std::error_code(ECHILD, std::system_category())}, "No child processes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.exit.text(), c.text);
}

TEST(OwnedChild, AKillEndsWhatTheChildStartedAndWakesTheThreadTiedToIt) {
  const auto file =
      std::filesystem::temp_directory_path() / ("korvel-owned-child-" + std::to_string(::getpid()));
  ChildProcess child = start_shell("sleep 30 & echo $! > " + file.string() + "; wait");
  ASSERT_TRUE(child.valid());
  // A thread whose life is the child's waits for its end beside the owner.
  auto tied = std::async(std::launch::async, [&child] { child.await_end_unreaped(); });
  pid_t grandchild = 0;
  for (int tries = 0; tries < 500 && grandchild == 0; ++tries) {
    if (std::FILE* f = std::fopen(file.c_str(), "r")) {
      if (std::fscanf(f, "%d", &grandchild) != 1) grandchild = 0;
      std::fclose(f);
    }
    if (grandchild == 0) std::this_thread::sleep_for(10ms);
  }
  std::filesystem::remove(file);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(tied.wait_for(100ms), std::future_status::timeout) << "it runs";

  const auto killed = child.kill_group_and_reap(10s);
  ASSERT_TRUE(killed) << killed.error().full_text();
  EXPECT_EQ(tied.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(gone_within(grandchild, 10s));
  if (alive(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(OwnedChild, LettingTheHandleGoNeitherEndsNorReapsTheChild) {
  pid_t pid = 0;
  {
    ChildProcess child = start_shell("exec sleep 30");
    ASSERT_TRUE(child.valid());
    pid = static_cast<pid_t>(child.id().number());
    ChildProcess moved = std::move(child);
    EXPECT_FALSE(child.valid());
    // One moved from reaches nothing, and holds nothing to wait for.
    EXPECT_FALSE(child.end_by_force(Reach::with_its_group));
    EXPECT_FALSE(child.id().valid());
    EXPECT_FALSE(child.end_handle().valid());
    EXPECT_FALSE(child.reaped());
    EXPECT_EQ(child.reap().wait_error.value(), ECHILD);
    EXPECT_TRUE(child.ends_within(0ms));
    EXPECT_TRUE(moved.valid());
  }
  EXPECT_TRUE(alive(pid)) << "the handle's end killed it";
  korvel::testing::kill_on_purpose(pid, "the child let go");
}

}  // namespace
}  // namespace korvel::platform::local_boundary
