// Processes from /proc.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_uses.h"
#include "core/files/handle_linux.h"
#include "core/files/proc_stat.h"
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

namespace {

// The process at /proc/`pid`, when it runs a program of its own (a kernel thread has no
// arguments) and has not ended while being read.
std::optional<ProcessEntry> read_entry(const fs::path& dir, std::uint32_t pid) {
  // The arguments are NUL-separated.
  std::string args = read_proc_file(dir / "cmdline");
  while (!args.empty() && args.back() == '\0') args.pop_back();
  if (args.empty()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = files::ProcessId(pid);
  entry.program = args.substr(0, std::min(args.find('\0'), args.size()));
  entry.name = read_proc_file(dir / "comm");
  if (!entry.name.empty() && entry.name.back() == '\n') entry.name.pop_back();
  std::error_code link_error;
  fs::path exe = fs::read_symlink(dir / "exe", link_error);
  if (!link_error) entry.executable = exe.string();
  const std::string status = read_proc_file(dir / "status");
  if (auto uid = real_uid_in_status(status)) entry.real_account = files::account_of_uid(*uid);
  if (auto parent = parent_in_status(status)) entry.parent = files::ProcessId(*parent);
  entry.stopped = stopped_in_status(status);
  entry.start_time = files::start_time_in_proc_stat(read_proc_file(dir / "stat"));
  // Without its start it has ended while being read.
  if (!entry.start_time) return std::nullopt;
  std::replace(args.begin(), args.end(), '\0', ' ');
  entry.arguments = std::move(args);
  return entry;
}

}  // namespace

std::vector<ProcessEntry> detail::read_process_table() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().native());
    if (!pid) continue;
    if (auto entry = read_entry(it->path(), *pid)) found.push_back(std::move(*entry));
  }
  return found;
}

std::optional<ProcessEntry> detail::read_process_entry(files::ProcessId pid) {
  const auto id = linux_pid(pid);
  if (!id) return std::nullopt;
  const auto number = static_cast<std::uint32_t>(*id);
  return read_entry(proc_entry(number), number);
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
  if (stat.empty() || stat.rfind(')') == std::string::npos) return true;
  return files::zombie_in_proc_stat(stat);
}

// The process at the entry's number is the one the entry was read of: its start, and where the
// entry has them, its account and the first argument it was found running.
bool still_the_one_found(const ProcessEntry& found) {
  const auto now = detail::read_process_entry(found.pid);
  if (!now || now->start_time != found.start_time) return false;
  if (found.real_account && now->real_account != found.real_account) return false;
  return found.program.empty() || now->program == found.program;
}

}  // namespace

ProcessHold ProcessHold::of(const ProcessEntry& found) {
  const auto id = linux_pid(found.pid);
  if (!id || *id <= 1 || !found.start_time) {
    ProcessHold none(found.pid, State::refused);
    none.refusal_ = "not a process this program ends";
    return none;
  }
  ProcessHold process(found.pid, State::held);
  const long pidfd = ::syscall(SYS_pidfd_open, *id, 0);
  if (pidfd < 0 && errno == ESRCH) return ProcessHold(found.pid, State::gone);
  // Where the kernel gives no pidfd the number is held, and checked again at each signal.
  process.handle_ = files::own_fd(pidfd < 0 ? -1 : static_cast<int>(pidfd));
  // The pidfd is of whatever process had the number when it was opened; that one still has it
  // now, with the start found, so it is the process found.
  if (!still_the_one_found(found)) return ProcessHold(found.pid, State::gone);
  process.found_ = found;
  return process;
}

EndSent ProcessHold::end(EndRequest how) {
  if (state_ == State::gone) return EndSent::gone;
  if (state_ == State::refused) return EndSent::refused;
  const int signal = how == EndRequest::ask ? SIGTERM : SIGKILL;
  const int pidfd = files::fd_of(handle_);
  int sent = 0;
  if (pidfd >= 0) {
    sent = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
  } else if (still_the_one_found(found_)) {
    sent = ::kill(static_cast<pid_t>(pid_.number()), signal);
  } else {
    sent = -1;
    errno = ESRCH;
  }
  if (sent == 0) return EndSent::sent;
  if (errno == ESRCH) {
    state_ = State::gone;
    return EndSent::gone;
  }
  refusal_ = std::strerror(errno);
  return EndSent::refused;
}

bool ProcessHold::ends_within(std::chrono::milliseconds limit) {
  if (state_ == State::gone) return true;
  if (state_ == State::refused) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int pidfd = files::fd_of(handle_);
  const auto number = static_cast<std::uint32_t>(pid_.number());
  while (true) {
    // Without a pidfd the end is looked for every few milliseconds.
    if (pidfd < 0 && (has_ended(number) || !still_the_one_found(found_))) return true;
    const long long left = std::max<long long>(
        0, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count());
    const long long step = pidfd >= 0 ? std::numeric_limits<int>::max() : 20;
    // A pidfd is readable once its process has ended, reaped or not.
    pollfd ended{pidfd, POLLIN, 0};
    if (::poll(&ended, pidfd >= 0 ? 1 : 0, static_cast<int>(std::min(left, step))) > 0) {
      return true;
    }
    if (left == 0) return false;
  }
}

std::optional<std::string> process_working_dir(files::ProcessId pid) {
  const auto id = linux_pid(pid);
  if (!id) return std::nullopt;
  std::error_code ec;
  fs::path cwd = fs::read_symlink(proc_entry(static_cast<std::uint32_t>(*id)) / "cwd", ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

std::optional<std::string> started_command_line(const ProcessEntry& found) {
  if (found.arguments.empty()) return std::nullopt;
  return found.arguments;
}

std::optional<std::vector<std::string>> started_command_words(const ProcessEntry& found) {
  const auto id = linux_pid(found.pid);
  if (!id || !found.start_time) return std::nullopt;
  const fs::path dir = proc_entry(static_cast<std::uint32_t>(*id));
  std::string args = read_proc_file(dir / "cmdline");
  // The number may name another process since the list was read: its start tells.
  if (files::start_time_in_proc_stat(read_proc_file(dir / "stat")) != found.start_time)
    return std::nullopt;
  while (!args.empty() && args.back() == '\0') args.pop_back();
  if (args.empty()) return std::nullopt;
  std::vector<std::string> words;
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(args.find('\0', begin), args.size());
    words.push_back(args.substr(begin, end - begin));
    if (end == args.size()) return words;
    begin = end + 1;
  }
}

}  // namespace korvel::platform
