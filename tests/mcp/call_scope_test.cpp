// The scope of a tool call: made inside the server's for each call, it ends at its own deadline
// and ends that call alone, in words, wherever the call waits, while the server answers the next;
// a scope inside another ends with it and never outlives its deadline.
//
// A call's end reaches what holds the thread too: another program the call runs is asked to end,
// killed after a grace and reaped, and a loop of the call's own stops.
//
// Nothing here ends the server's own scope: that end marks the whole program as ending
// (command_ending.h), which the command's tests drive from outside.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/mcp/server/stdio_server.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_scope.h"
#include "client/scope/named_path_await.h"
#include "client/scope/scopes_for_tests.h"
#include "core/files/handle_linux.h"
#include "protocol/json/value.h"

namespace korvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Longer than any case may take: a wait that is not ended would hold the case this long.
constexpr auto kNeverInTime = 30s;

struct Runtime {
  asio::io_context runtime;
  scope::CommandScope server = scope::CommandScopeForTests::on(runtime.get_executor());

  // Runs `task` to its end on the runtime.
  template <class Task>
  void run(Task task) {
    asio::co_spawn(runtime, std::move(task), [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
    runtime.run();
    runtime.restart();
  }
};

std::string text_of(const Status<>& status) {
  return status ? "passed" : status.error().full_text();
}

TEST(CallScope, ItsDeadlineEndsItsWaitsInWordsAndOnlyItsOwn) {
  Runtime r;
  std::string outer_pause;
  std::string inner_pause;
  std::string innermost_pause;
  r.run([&]() -> asio::awaitable<void> {
    scope::CommandScope call = r.server.inner("the tool call");
    scope::CommandScope step = call.inner("the step");
    call.end_within(50ms);
    // A longer deadline asked later neither moves the call's nor lets the step outlive it.
    call.end_within(kNeverInTime);
    step.end_within(kNeverInTime);
    EXPECT_EQ(step.deadline(), call.deadline());
    inner_pause = text_of(co_await call.pause(kNeverInTime));
    innermost_pause = step.ended() ? step.ended_error().full_text() : "not ended";
    outer_pause = text_of(co_await r.server.pause(1ms));
  });
  EXPECT_EQ(inner_pause, "the tool call did not finish within 50 milliseconds");
  // The step ends with the scope it is in, in that scope's words.
  EXPECT_EQ(innermost_pause, "the tool call did not finish within 50 milliseconds");
  EXPECT_EQ(outer_pause, "passed");
  EXPECT_FALSE(r.server.ended());
  EXPECT_FALSE(r.server.deadline().has_value());
}

// A call on a path whose memory ran out answers in the words of that, never with the name of what
// was thrown, and its waiter gets them.
TEST(CallScope, ACallOnAPathWithoutMemoryAnswersInWords) {
  Runtime r;
  std::optional<Result<int>> got;
  r.run([&]() -> asio::awaitable<void> {
    auto slot = scope::start_named_path_call<int>(r.server, kNeverInTime,
                                                  []() -> Result<int> { throw std::bad_alloc(); });
    if (!slot) {
      got.emplace(std::move(slot.error()));
      co_return;
    }
    got.emplace(co_await scope::await_named_path_call<int>(r.server, *slot));
  });
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().full_text(), kNoMemoryForTheCallText);
}

TEST(CallScope, AScopeMadeInAnEndedOneHasEndedWithItsWords) {
  Runtime r;
  std::string made_late;
  r.run([&]() -> asio::awaitable<void> {
    scope::CommandScope call = r.server.inner("the tool call");
    call.end_within(20ms);
    (void)co_await call.pause(kNeverInTime);
    scope::CommandScope late = call.inner("the step");
    made_late = text_of(co_await late.pause(1ms));
  });
  EXPECT_EQ(made_late, "the tool call did not finish within 20 milliseconds");
}

// A server over a pipe that holds its whole input, its answers read back from another as they
// come. The input ends at once, as a batch client ends it, or only once `answers_before_end`
// answers came, as a client that waits for its answers ends it.
struct Served {
  std::vector<std::string> lines;
  std::string bytes;  // the whole output
  Status<> outcome = Unit{};
  std::chrono::steady_clock::duration took{};  // from the server's start to its end
};

Served serve(const mcp::ToolServer& server, const std::vector<std::string>& requests,
             std::size_t answers_before_end = 0) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  for (const std::string& request : requests) {
    const std::string line = request + "\n";
    EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  if (answers_before_end == 0) ::close(in[1]);
  Served served;
  std::thread reader([&served, out_read = out[0], in_write = in[1], answers_before_end] {
    char buffer[4096];
    bool input_open = answers_before_end > 0;
    for (ssize_t got; (got = ::read(out_read, buffer, sizeof buffer)) > 0;) {
      served.bytes.append(buffer, static_cast<std::size_t>(got));
      const auto answered =
          static_cast<std::size_t>(std::count(served.bytes.begin(), served.bytes.end(), '\n'));
      if (input_open && answered >= answers_before_end) {
        ::close(in_write);
        input_open = false;
      }
    }
    // A server that ended before its answers were all in: its input ends with its run.
    if (input_open) ::close(in_write);
  });
  Runtime r;
  const mcp::LogEvent log = [](mcp::LogSeverity, std::string_view, std::string_view,
                               std::string_view, std::string_view) {};
  const auto started = std::chrono::steady_clock::now();
  r.run([&]() -> asio::awaitable<void> {
    served.outcome = co_await mcp::run_stdio_server(server, files::handle_of_fd(in[0]),
                                                    files::handle_of_fd(out[1]), log, r.server);
  });
  served.took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.server.ended());
  ::close(in[0]);
  ::close(out[1]);
  reader.join();
  ::close(out[0]);
  const std::string& all = served.bytes;
  for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    served.lines.push_back(all.substr(at, end - at));
  }
  return served;
}

std::string call(int id, std::string_view tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"("}})";
}

std::string answer(int id, std::string_view text, bool failed) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" +
         std::string(text) + R"(","type":"text"}],"isError":)" + (failed ? "true" : "false") + "}}";
}

// Tools whose calls end by their scope's deadline wherever they wait, beside ones that answer.
asio::awaitable<Result<std::string>> call_tool(const std::string& name, const json::Value&,
                                               scope::CommandScope& call) {
  if (name == "fresh") {
    // Each call has a scope of its own: an earlier call's deadline (50 ms) is not this one's,
    // though the end of input's grace, seconds away, is.
    const auto deadline = call.deadline();
    const bool earlier_calls = deadline && *deadline - std::chrono::steady_clock::now() < 1s;
    co_return earlier_calls ? std::string("an earlier call's deadline")
                            : std::string("no earlier call's deadline");
  }
  call.end_within(50ms);
  if (name == "pauses") {
    auto paused = co_await call.pause(kNeverInTime);
    if (!paused) co_return paused.error();
    co_return std::string("the pause passed");
  }
  if (name == "waits_unscoped") {
    // A wait that knows nothing of the scope still ends with it.
    asio::steady_timer timer(co_await asio::this_coro::executor, kNeverInTime);
    co_await timer.async_wait(asio::use_awaitable);
    co_return std::string("the timer passed");
  }
  co_return std::string("answered");
}

TEST(CallScope, ACallsDeadlineEndsThatCallAloneAndTheServerAnswersTheNext) {
  const mcp::ToolServer server{.name = "test",
                               .log_target = "test",
                               .dropped_line = "dropped",
                               .list_tools = [] { return json::Value(json::Array{}); },
                               .call_tool = &call_tool};
  const auto started = std::chrono::steady_clock::now();
  const Served served = serve(
      server, {call(1, "pauses"), call(2, "answers"), call(3, "waits_unscoped"), call(4, "fresh")});
  EXPECT_LT(std::chrono::steady_clock::now() - started, kNeverInTime);
  ASSERT_TRUE(served.outcome) << served.outcome.error().full_text();
  const std::string over = "error: the tool call did not finish within 50 milliseconds";
  EXPECT_EQ(served.lines,
            (std::vector<std::string>{answer(1, over, true), answer(2, "answered", false),
                                      answer(3, over, true),
                                      answer(4, "no earlier call's deadline", false)}));
}

// A folder of the test's own put first on PATH, with a stand-in program that starts one of its
// own, writes both ids beside it and would run for minutes.
class StandInOnPath {
 public:
  StandInOnPath() {
    char name[] = "/tmp/korvel-call-scope-XXXXXX";
    EXPECT_NE(::mkdtemp(name), nullptr);
    folder_ = name;
    std::ofstream(folder_ / "long-runner")
        << "#!/bin/sh\n"
        << "sleep 300 &\n"
        << "echo $! > '" << (folder_ / "left").string() << "'\necho $$ > '"
        << (folder_ / "ran").string() << "'\nwait\n";
    ::chmod((folder_ / "long-runner").c_str(), 0700);
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "/usr/bin:/bin";
    ::setenv("PATH", (folder_.string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInOnPath() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }
  StandInOnPath(const StandInOnPath&) = delete;
  StandInOnPath& operator=(const StandInOnPath&) = delete;

  // The id the stand-in or the program it started wrote; 0 when it wrote none.
  pid_t written(const char* which) const {
    pid_t pid = 0;
    std::ifstream(folder_ / which) >> pid;
    return pid;
  }

 private:
  std::filesystem::path folder_;
  std::string old_path_;
};

// True once the process is gone or left only as a zombie (another's to reap), within `limit`.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
    ::usleep(20'000);
  }
  return false;
}

TEST(CallScope, ACallsDeadlineEndsAProgramItRunsAndALoopItSpins) {
  const StandInOnPath stand_in;
  const auto blocking_tool = [](const std::string& name, const json::Value&,
                                scope::CommandScope& call) -> asio::awaitable<Result<std::string>> {
    call.end_within(300ms);
    if (name == "runs_long") {
      platform::RunOptions options;
      options.deadline = kNeverInTime;
      auto ran = scope::run_program(
          call, korvel::platform::local_boundary::Program::on_path("long-runner"), {}, options);
      if (!ran) co_return ran.error();
      co_return std::string("the program ended: ") + ran->status_text();
    }
    if (name == "spins_loop") {
      const bool finished = scope::run_on_own_loop(call, []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, kNeverInTime);
        co_await timer.async_wait(asio::use_awaitable);
      });
      if (!finished) co_return call.ended_error();
      co_return std::string("the loop finished");
    }
    co_return std::string("answered");
  };
  const mcp::ToolServer server{.name = "test",
                               .log_target = "test",
                               .dropped_line = "dropped",
                               .list_tools = [] { return json::Value(json::Array{}); },
                               .call_tool = blocking_tool};
  const auto started = std::chrono::steady_clock::now();
  const Served served =
      serve(server, {call(1, "runs_long"), call(2, "spins_loop"), call(3, "answers")});
  EXPECT_LT(std::chrono::steady_clock::now() - started, kNeverInTime);
  ASSERT_TRUE(served.outcome) << served.outcome.error().full_text();
  const std::string over = "error: the tool call did not finish within 300 milliseconds";
  EXPECT_EQ(served.lines, (std::vector<std::string>{answer(1, over, true), answer(2, over, true),
                                                    answer(3, "answered", false)}));

  // The stand-in was reaped before its call was answered, and what it started was ended with it.
  const pid_t ran = stand_in.written("ran");
  const pid_t left = stand_in.written("left");
  ASSERT_GT(ran, 0);
  ASSERT_GT(left, 0);
  EXPECT_NE(::access(("/proc/" + std::to_string(ran)).c_str(), F_OK), 0);
  const bool left_gone = gone_within(left, 10s);
  EXPECT_TRUE(left_gone);
  if (!left_gone) ::kill(left, SIGKILL);
}

// The end of input: what was read before it is answered in turn; the calls still under way when
// the grace has passed since, and those after them, end in a signal's words; the server succeeds.
constexpr auto kSlack = 5s;
const std::string kEnding = "error: the command is ending";

std::string request(int id, std::string_view method) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
         R"("})";
}

std::string pong(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}

asio::awaitable<Result<std::string>> late_or_never(const std::string& name, const json::Value&,
                                                   scope::CommandScope& call) {
  if (name == "answers_late") {
    // Well within the grace.
    auto paused = co_await call.pause(300ms);
    if (!paused) co_return paused.error();
    co_return std::string("answered late");
  }
  if (name == "own_deadline") {
    call.end_within(50ms);
    auto paused = co_await call.pause(kNeverInTime);
    if (!paused) co_return paused.error();
    co_return std::string("the pause passed");
  }
  if (name == "never_answers") {
    asio::steady_timer timer(co_await asio::this_coro::executor, kNeverInTime);
    co_await timer.async_wait(asio::use_awaitable);
    co_return std::string("the timer passed");
  }
  co_return std::string("answered");
}

const mcp::ToolServer kLateOrNever{.name = "test",
                                   .log_target = "test",
                                   .dropped_line = "dropped",
                                   .list_tools = [] { return json::Value(json::Array{}); },
                                   .call_tool = &late_or_never};

TEST(EndOfInput, CallsStillUnderWayAfterTheGraceEndInASignalsWordsAndTheServerSucceeds) {
  const Served served =
      serve(kLateOrNever, {request(1, "ping"), call(2, "answers_late"), call(3, "never_answers"),
                           request(4, "ping"), call(5, "answers"), call(6, "never_answers")});
  ASSERT_TRUE(served.outcome) << served.outcome.error().full_text();
  EXPECT_EQ(served.lines, (std::vector<std::string>{
                              pong(1), answer(2, "answered late", false), answer(3, kEnding, true),
                              pong(4), answer(5, kEnding, true), answer(6, kEnding, true)}));
  // The grace was given, once for all the calls, and no more than that.
  EXPECT_GE(served.took, mcp::kEndOfInputGrace);
  EXPECT_LT(served.took, mcp::kEndOfInputGrace + kSlack);
}

// A step that holds the thread keeps the loop from reading, so the end of input is seen by a
// pause before it; the grace then ends the step there, through the stop its scope hands it.
TEST(EndOfInput, AProgramACallRunsIsEndedAtTheGraceThoughItHoldsTheThread) {
  const StandInOnPath stand_in;
  const auto runs_long = [](const std::string& name, const json::Value& arguments,
                            scope::CommandScope& call) -> asio::awaitable<Result<std::string>> {
    if (name != "runs_long") co_return co_await late_or_never(name, arguments, call);
    platform::RunOptions options;
    options.deadline = kNeverInTime;
    auto ran = scope::run_program(
        call, korvel::platform::local_boundary::Program::on_path("long-runner"), {}, options);
    if (!ran) co_return ran.error();
    co_return std::string("the program ended: ") + ran->status_text();
  };
  const mcp::ToolServer server{.name = "test",
                               .log_target = "test",
                               .dropped_line = "dropped",
                               .list_tools = [] { return json::Value(json::Array{}); },
                               .call_tool = runs_long};
  const Served served =
      serve(server, {call(1, "answers_late"), call(2, "runs_long"), request(3, "ping")});
  ASSERT_TRUE(served.outcome) << served.outcome.error().full_text();
  EXPECT_EQ(served.lines, (std::vector<std::string>{answer(1, "answered late", false),
                                                    answer(2, kEnding, true), pong(3)}));
  EXPECT_GE(served.took, mcp::kEndOfInputGrace);
  EXPECT_LT(served.took, mcp::kEndOfInputGrace + kSlack);
  const pid_t ran = stand_in.written("ran");
  const pid_t left = stand_in.written("left");
  ASSERT_GT(ran, 0);
  ASSERT_GT(left, 0);
  EXPECT_NE(::access(("/proc/" + std::to_string(ran)).c_str(), F_OK), 0);
  const bool left_gone = gone_within(left, 10s);
  EXPECT_TRUE(left_gone);
  if (!left_gone) ::kill(left, SIGKILL);
}

TEST(EndOfInput, WhatAnswersWithinTheGraceIsTheSameWhenTheInputEndsAtOnce) {
  const std::vector<std::string> batch = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      request(2, "tools/list"),
      "{not json",
      "   ",
      call(3, "answers"),
      call(4, "answers_late"),
      call(5, "own_deadline"),
      request(6, "resources/list"),
      R"({"jsonrpc":"2.0","id":"seven","method":"ping"})",
      call(8, "answers_late"),
  };
  constexpr std::size_t kAnswers = 9;
  const Served at_once = serve(kLateOrNever, batch);
  const Served after_answers = serve(kLateOrNever, batch, kAnswers);
  ASSERT_TRUE(at_once.outcome) << at_once.outcome.error().full_text();
  ASSERT_TRUE(after_answers.outcome) << after_answers.outcome.error().full_text();
  EXPECT_EQ(after_answers.lines.size(), kAnswers);
  EXPECT_EQ(at_once.bytes, after_answers.bytes);
  // A line that is no JSON is answered too, under the null id, in its turn.
  EXPECT_TRUE(
      at_once.lines.at(2).starts_with(R"({"error":{"code":-32700,"message":"parse error: )"))
      << at_once.lines.at(2);
  EXPECT_TRUE(at_once.lines.at(2).ends_with(R"(},"id":null,"jsonrpc":"2.0"})"))
      << at_once.lines.at(2);
  EXPECT_EQ(at_once.lines.at(4), answer(4, "answered late", false));
  EXPECT_EQ(at_once.lines.at(5),
            answer(5, "error: the tool call did not finish within 50 milliseconds", true));
  EXPECT_EQ(at_once.lines.at(8), answer(8, "answered late", false));
}

}  // namespace
}  // namespace korvel
