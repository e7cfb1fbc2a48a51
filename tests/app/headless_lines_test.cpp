// The headless shell's lines when memory runs out as a call is handled: the call is refused in
// words, never left unanswered, and the lines after it are read as ever. The case's call sink
// throws std::bad_alloc where the dispatch of a call allocates (its task, its queue's place).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/context/app_context.h"
#include "app/shell/headless.h"
#include "app/shell/line_input.h"
#include "app/waits/task_pool.h"
#include "platform/stream_waits.h"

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

}  // namespace
}  // namespace korvel::app
