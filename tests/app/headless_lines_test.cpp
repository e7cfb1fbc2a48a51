// The headless shell's lines when memory runs out as a call is handled: the call is refused in
// words, never left unanswered, and the lines after it are read as ever. The case's call sink
// throws std::bad_alloc where the dispatch of a call allocates (its task, its queue's place).
// And a later start's shell-open request once the front end takes no more lines: not handed on,
// and the log says so.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/context/app_context.h"
#include "app/log/app_log.h"
#include "app/shell/headless.h"
#include "app/shell/line_input.h"
#include "app/shell/shell_open.h"
#include "app/waits/task_pool.h"
#include "platform/stream_waits.h"
#include "tests/support/case_folder.h"

namespace korvel::app {
namespace {

struct ClosedFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, ClosedFile>;

// A file holding `text`, read from its start.
File file_of(const std::string& text) {
  File file(std::tmpfile());
  if (!file) return file;
  std::fwrite(text.data(), 1, text.size(), file.get());
  std::fflush(file.get());
  std::rewind(file.get());
  return file;
}

std::vector<std::string> lines_of(std::FILE* file) {
  std::rewind(file);
  std::vector<std::string> lines;
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      lines.push_back(std::exchange(line, {}));
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  return lines;
}

TEST(HeadlessLines, ACallWhoseHandlingRunsOutOfMemoryIsRefusedInWordsAndTheLinesGoOn) {
  File input = file_of(
      "{\"id\":7,\"cmd\":\"get_app_version\",\"args\":{}}\n"
      "{\"id\":8,\"cmd\":\"get_app_version\",\"args\":{}}\n"
      "{\"op\":\"exit\"}\n");
  File output(std::tmpfile());
  ASSERT_TRUE(input && output);
  const auto handle = platform::handle_of_stream(input.get());
  ASSERT_TRUE(handle);
  auto lines = LineInput::open(*handle);
  ASSERT_TRUE(lines);
  std::vector<std::uint64_t> handed;
  {
    HeadlessShell shell(std::move(*lines), output.get(), nullptr, MainWindowConfig{}, std::nullopt,
                        std::nullopt);
    const GeneratedContext context;
    shell.run(
        [&](Call call, CallOrigin) {
          if (call.id == 7) throw std::bad_alloc();
          handed.push_back(call.id);
        },
        context);
    shell.begin_end();
  }
  EXPECT_EQ(handed, std::vector<std::uint64_t>{8});
  EXPECT_EQ(
      lines_of(output.get()),
      std::vector<std::string>{"{\"id\":7,\"err\":\"" + std::string(kNotEnoughMemoryText) + "\"}"});
}

// The lines of the log that hold `words`.
std::vector<std::string> log_lines_with(AppLog& log, std::string_view words) {
  EXPECT_TRUE(log.written_within(std::chrono::seconds(10), nullptr));
  std::vector<std::string> found;
  const auto lines = read_app_log_lines(log, 100);
  if (!lines) return found;
  for (const std::string& line : *lines) {
    if (line.find(words) != std::string::npos) found.push_back(line);
  }
  return found;
}

constexpr std::string_view kNotForwarded = "could not forward the Explorer menu request";

TEST(HeadlessLines, AShellOpenRequestTheFrontEndCannotTakeIsLoggedAsNotForwarded) {
  const tests::CaseFolder folder("korvel-shell-open-forward");
  const auto log = AppLog::open(folder.path / "log", LogFilter::info());
  const ShellOpenRequest request{"project", "D:\\"};
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "a front end that reads" : "a front end that takes no more lines");
    File input = file_of("");
    // /dev/full refuses every write, as an output whose reader has gone does.
    File output(taken ? std::tmpfile() : std::fopen("/dev/full", "w"));
    ASSERT_TRUE(input && output);
    const auto handle = platform::handle_of_stream(input.get());
    ASSERT_TRUE(handle);
    auto lines = LineInput::open(*handle);
    ASSERT_TRUE(lines);
    {
      HeadlessShell shell(std::move(*lines), output.get(), nullptr, MainWindowConfig{},
                          std::nullopt, std::nullopt);
      if (!taken) {
        // The writer finds the output gone at its first line; from then on nothing is handed on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shell.deliver("korvel:probe", "*", "null") &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto refused = shell.deliver("korvel:probe", "*", "null");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full_text(),
                  "the front end takes no more lines (its reader is gone, or the end came while "
                  "they waited for it)");
      }
      forward_shell_open_request(shell, log.get(), request);
      shell.begin_end();
    }
    const auto warned = log_lines_with(*log, kNotForwarded);
    if (taken) {
      EXPECT_TRUE(warned.empty()) << warned.front();
      EXPECT_EQ(
          lines_of(output.get()),
          std::vector<std::string>{"{\"event\":\"korvel:shell-open\",\"to\":\"*\","
                                   "\"payload\":{\"action\":\"project\",\"path\":\"D:\\\\\"}}"});
    } else {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find(" WARN korvel_app_lib::shell_open: "), std::string::npos)
          << warned[0];
      EXPECT_NE(warned[0].find("the front end takes no more lines"), std::string::npos)
          << warned[0];
    }
  }
}

}  // namespace
}  // namespace korvel::app
