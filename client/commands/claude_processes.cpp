#include "client/commands/claude_processes.h"

#include <fmt/format.h>

#include <filesystem>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>

#include "core/files/input_reads.h"
#include "core/files/path_text.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "platform/processes.h"

namespace korvel::commands {

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// "+"? digits, at most the largest unsigned 64-bit number.
std::optional<std::uint64_t> parse_selection(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string cell(const std::optional<std::string>& text) {
  return text ? one_line_text(*text) : std::string("-");
}

}  // namespace

std::vector<ClaudeProcess> list_claude_processes() {
  std::vector<ClaudeProcess> found;
  for (auto& process : platform::list_own_processes()) {
    const std::optional<std::filesystem::path> executable =
        process.executable ? std::optional<std::filesystem::path>(*process.executable)
                           : std::nullopt;
    const std::string image = executable ? files::path_utf8(executable->filename()) : process.name;
    if (!image.starts_with("claude") && !std::string_view(process.name).starts_with("claude")) {
      continue;
    }
    // The whole line it was started with, read from the process itself where the list does
    // not carry it (Windows), while its number still names the process listed.
    ClaudeProcess entry{static_cast<std::uint32_t>(process.pid.number()),
                        platform::started_command_line(process), std::nullopt};
    if (executable) {
      std::string folder = files::path_utf8(executable->parent_path());
      if (!folder.empty()) entry.working_dir = std::move(folder);
    }
    found.push_back(std::move(entry));
  }
  return found;
}

std::string shorten_working_dir(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    (void)next_utf8_or_replacement(text, pos);
  }
  if (starts.size() <= 28) return text;
  return "..." + text.substr(starts[starts.size() - 25]);
}

void print_claude_processes(const std::vector<ClaudeProcess>& processes, std::ostream& out) {
  if (processes.empty()) {
    out << "No running Claude processes found.\n";
    return;
  }
  out << fmt::format("{:<8} {:<30} COMMAND\n", "PID", "WORKING DIR") << std::string(80, '-')
      << '\n';
  for (const auto& p : processes) {
    out << fmt::format("{:<8} {:<30} {}\n", p.pid,
                       one_line_text(shorten_working_dir(p.working_dir.value_or("-"))),
                       cell(p.cmdline));
  }
}

Result<std::uint32_t> pick_claude_process(const std::vector<ClaudeProcess>& processes,
                                          std::istream& in, std::ostream& out) {
  if (processes.empty()) {
    return Error{"no running Claude processes found; use --pid to specify one manually"};
  }
  out << "Running Claude processes:\n"
      << fmt::format("  {:<4} {:<8} {:<30} COMMAND\n", "#", "PID", "WORKING DIR") << "  "
      << std::string(76, '-') << '\n';
  // The user picks a process to adopt by what its texts say: they show their format characters.
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const auto& p = processes[i];
    out << fmt::format("  {:<4} {:<8} {:<30} {}\n", i + 1, p.pid,
                       visible_one_line_text(shorten_working_dir(p.working_dir.value_or("-"))),
                       p.cmdline ? visible_one_line_text(*p.cmdline) : std::string("-"));
  }
  out << fmt::format("\nEnter number to adopt (1-{}): ", processes.size()) << std::flush;
  if (!out) return Error{"writing the question failed"};
  auto answer = files::read_input_line(in);
  if (!answer) return with_context("reading the selection failed", answer.error());
  const auto choice = parse_selection(trim(answer->value_or("")));
  if (!choice || *choice < 1 || *choice > processes.size()) return Error{"invalid selection"};
  return processes[*choice - 1].pid;
}

}  // namespace korvel::commands
