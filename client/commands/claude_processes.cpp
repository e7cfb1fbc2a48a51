#include "client/commands/claude_processes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

#include "platform/processes.h"
#include "util/terminal_text.h"

namespace korvel::commands {

namespace {

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || at != end || text.empty()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<ClaudeProcess> list_claude_processes() {
  std::vector<ClaudeProcess> found;
  for (auto& process : platform::list_processes()) {
    if (base_name(process.program) != "claude" && process.name != "claude") continue;
    found.push_back({process.pid, std::move(process.arguments)});
  }
  return found;
}

Result<std::uint32_t> pick_claude_process(const std::vector<ClaudeProcess>& processes,
                                          std::istream& in, std::ostream& out, std::ostream& err) {
  if (processes.empty()) {
    return Error{"no running Claude processes found; use --pid to specify one manually"};
  }
  out << "Running Claude processes:\n";
  for (std::size_t i = 0; i < processes.size(); ++i) {
    out << fmt::format("  {:>3}. PID {:<8} {}\n", i + 1, processes[i].pid,
                       terminal_safe_text(processes[i].command_line));
  }
  out.flush();
  err << fmt::format("Enter number to adopt (1-{}): ", processes.size());
  err.flush();
  std::string answer;
  if (!std::getline(in, answer)) return Error{"invalid selection"};
  const auto choice = parse_u32(trim(answer));
  if (!choice || *choice < 1 || *choice > processes.size()) return Error{"invalid selection"};
  return processes[*choice - 1].pid;
}

}  // namespace korvel::commands
