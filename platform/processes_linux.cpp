// Processes from /proc.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/whole_read.h"
#include "platform/detail/process_calls.h"
#include "platform/processes.h"

namespace korvel::platform {

namespace {

namespace fs = std::filesystem;

std::string read_proc_file(const fs::path& path) {
  auto text =
      files::read_whole_file(path, files::uses::kProcessTableFile, files::ReadBytes::as_they_are);
  return text && *text ? std::move(**text) : std::string();
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || at != end || text.empty()) return std::nullopt;
  return value;
}

// The first number of the "Uid:" line (real, effective, saved, file system).
std::optional<std::uint32_t> real_uid_in_status(std::string_view status) {
  constexpr std::string_view kUid = "\nUid:";
  const auto at = status.find(kUid);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kUid.size());
  while (!rest.empty() && (rest.front() == '\t' || rest.front() == ' ')) rest.remove_prefix(1);
  return parse_pid(rest.substr(0, rest.find_first_of("\t \n")));
}

std::optional<std::uint32_t> parent_in_status(std::string_view status) {
  constexpr std::string_view kKey = "\nPPid:";
  const auto at = status.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kKey.size());
  const auto begin = rest.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(begin);
  const auto parent = parse_pid(rest.substr(0, rest.find('\n')));
  if (!parent || *parent == 0) return std::nullopt;
  return parent;
}

// "State:\tT (stopped)" or "t (tracing stop)".
bool stopped_in_status(std::string_view status) {
  constexpr std::string_view kKey = "\nState:";
  const auto at = status.find(kKey);
  if (at == std::string_view::npos) return false;
  std::string_view rest = status.substr(at + kKey.size());
  const auto begin = rest.find_first_not_of(" \t");
  return begin != std::string_view::npos && (rest[begin] == 'T' || rest[begin] == 't');
}

fs::path proc_entry(std::uint32_t pid) {
  return fs::path("/proc") / std::to_string(pid);
}

// The kernel's number for `pid`; none for one that names no process (the default, a number past
// what a process id can be), which is never given to kill(), where 0 and -N name groups.
std::optional<pid_t> linux_pid(files::ProcessId pid) {
  if (!pid.valid() || pid.number() > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid.number());
}

}  // namespace

std::vector<ProcessEntry> detail::read_process_table() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().native());
    if (!pid) continue;
    // The arguments are NUL-separated.
    std::string args = read_proc_file(it->path() / "cmdline");
    while (!args.empty() && args.back() == '\0') args.pop_back();
    if (args.empty()) continue;
    ProcessEntry entry;
    entry.pid = files::ProcessId(*pid);
    entry.program = args.substr(0, std::min(args.find('\0'), args.size()));
    entry.name = read_proc_file(it->path() / "comm");
    if (!entry.name.empty() && entry.name.back() == '\n') entry.name.pop_back();
    std::error_code link_error;
    fs::path exe = fs::read_symlink(it->path() / "exe", link_error);
    if (!link_error) entry.executable = exe.string();
    const std::string status = read_proc_file(it->path() / "status");
    if (auto uid = real_uid_in_status(status)) entry.real_account = files::account_of_uid(*uid);
    if (auto parent = parent_in_status(status)) entry.parent = files::ProcessId(*parent);
    entry.stopped = stopped_in_status(status);
    std::replace(args.begin(), args.end(), '\0', ' ');
    entry.arguments = std::move(args);
    found.push_back(std::move(entry));
  }
  return found;
}

bool process_exists(files::ProcessId pid) {
  const auto id = linux_pid(pid);
  std::error_code ec;
  return id && fs::is_directory(proc_entry(*id), ec);
}

namespace {

// Gone, or a zombie its parent has yet to reap: it holds nothing any more.
bool has_ended(std::uint32_t pid) {
  const std::string stat = read_proc_file(proc_entry(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return true;
  return close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

namespace detail {

EndSent send_end(files::ProcessId pid, EndRequest how) {
  const auto id = linux_pid(pid);
  if (!id || *id <= 1) return EndSent::refused;
  if (::kill(*id, how == EndRequest::ask ? SIGTERM : SIGKILL) == 0) return EndSent::sent;
  return errno == ESRCH ? EndSent::gone : EndSent::refused;
}

// /proc has no wait for another's process: its end is looked for every few milliseconds.
bool process_ends_within(files::ProcessId pid, std::chrono::milliseconds limit) {
  const auto id = linux_pid(pid);
  if (!id) return true;
  const auto number = static_cast<std::uint32_t>(*id);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_ended(number)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace detail

std::optional<std::string> process_working_dir(files::ProcessId pid) {
  const auto id = linux_pid(pid);
  if (!id) return std::nullopt;
  std::error_code ec;
  fs::path cwd = fs::read_symlink(proc_entry(static_cast<std::uint32_t>(*id)) / "cwd", ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

}  // namespace korvel::platform
