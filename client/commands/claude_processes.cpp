#include "client/commands/claude_processes.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

namespace korvel::commands {

namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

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
  namespace fs = std::filesystem;
  std::vector<ClaudeProcess> found;
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_u32(it->path().filename().native());
    if (!pid || *pid == self) continue;
    // The arguments are NUL-separated; kernel threads have none.
    std::string args = read_whole(it->path() / "cmdline");
    while (!args.empty() && args.back() == '\0') args.pop_back();
    if (args.empty()) continue;
    const std::string_view program(args.data(), std::min(args.find('\0'), args.size()));
    std::string comm = read_whole(it->path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (base_name(program) != "claude" && comm != "claude") continue;
    std::replace(args.begin(), args.end(), '\0', ' ');
    found.push_back({*pid, std::move(args)});
  }
  std::sort(found.begin(), found.end(),
            [](const ClaudeProcess& a, const ClaudeProcess& b) { return a.pid < b.pid; });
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
                       processes[i].command_line);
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
