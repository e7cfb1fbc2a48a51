#pragma once

// The shell without a display: commands and operations arrive as JSON lines on standard input;
// answers, events and the shell's side effects leave as JSON lines on standard output, each
// written whole and flushed.

#include <cstdio>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>

#include "app/commands/call.h"
#include "app/shell/shell.h"

namespace korvel::app {

class Dispatcher;

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(std::FILE* out) : out_(out) {}

  void emit(std::string_view event, std::string_view to, std::string_view payload) override;
  void reveal(std::string_view path) override;
  void focus_window(std::string_view label) override;
  void request_attention(std::string_view label) override;
  void notify(std::string_view title, std::string_view body, std::string_view target,
              bool silent) override;

  void ready(std::string_view version);
  void answer(std::uint64_t id, const Answer& answer);

  // Reads lines until "exit" or the end of input, handing commands to the dispatcher.
  void run(std::istream& in, Dispatcher& dispatcher);

  // One input line; false when it asks to exit.
  bool handle_line(std::string_view line, Dispatcher& dispatcher);

 private:
  void write_line(const std::string& line);
  void shell_line(std::string_view body);

  std::FILE* out_;
  std::mutex mutex_;
};

// The longest input line read; a longer one is skipped whole.
inline constexpr std::size_t kMaxHeadlessLine = std::size_t{96} << 20;

}  // namespace korvel::app
