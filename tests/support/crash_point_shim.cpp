// Preloaded into a program under test to stop it, or fail one call, at a chosen step of a change
// it makes to files: the power loss, the kill, the full disk or the I/O error that a test cannot
// bring about at a given step otherwise. Only the calls on paths under a folder are counted, and
// only in the program named, so that the scripts it starts are left alone.
//
//   KORVEL_CRASH_PROGRAM   the file name of the program acted in (e.g. "korvel")
//   KORVEL_CRASH_UNDER     the folder whose paths count (its own path and those beneath it)
//   KORVEL_CRASH_CALLS     the calls counted, by name, separated by commas: create (an open that
//                          may write), rename, link, unlink, mkdir, rmdir, fsync, fchmod, write
//   KORVEL_CRASH_AT        the count (from 1) of the call that is stopped or failed
//   KORVEL_CRASH_DO        "kill" (SIGKILL before the call is made) or an error number the call
//                          fails with, made nothing
//   KORVEL_CRASH_LOG       a file each counted call is appended to: "{count} {call} {path}"
//   KORVEL_FOLDER_SYNC_ERRNO  every fsync of the folder KORVEL_CRASH_UNDER (itself, not those
//                          beneath it) fails with this error number
//
// Only the calls made through the C library are seen: one made as a raw system call (openat2)
// is not counted.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::atomic<int> counted{0};

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool in_program() {
  static const bool acts = [] {
    const std::string_view wanted = env("KORVEL_CRASH_PROGRAM");
    if (wanted.empty()) return true;
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    const std::string_view path(exe, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == wanted;
  }();
  return acts;
}

bool listed(std::string_view call) {
  std::string_view calls = env("KORVEL_CRASH_CALLS");
  while (!calls.empty()) {
    const auto comma = calls.find(',');
    if (calls.substr(0, comma) == call) return true;
    if (comma == std::string_view::npos) break;
    calls.remove_prefix(comma + 1);
  }
  return false;
}

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string at_path(int dir, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  std::string base;
  if (dir == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
  } else {
    base = fd_path(dir);
  }
  return base + "/" + path;
}

bool counts(const std::string& path) {
  const std::string_view under = env("KORVEL_CRASH_UNDER");
  if (under.empty() || path.compare(0, under.size(), under) != 0) return false;
  return path.size() == under.size() || path[under.size()] == '/';
}

void log_call(int count, std::string_view call, const std::string& path) {
  const std::string_view log = env("KORVEL_CRASH_LOG");
  if (log.empty()) return;
  const std::string line = std::to_string(count) + " " + std::string(call) + " " + path + "\n";
  const std::string name(log);
  const long fd = ::syscall(SYS_openat, AT_FDCWD, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::syscall(SYS_write, fd, line.data(), line.size());
  (void)::syscall(SYS_close, fd);
}

// True when the call is to fail (errno set); a kill never returns.
bool stop_here(std::string_view call, const std::string& path) {
  if (!in_program() || !listed(call) || !counts(path)) return false;
  const int count = counted.fetch_add(1) + 1;
  log_call(count, call, path);
  if (count != std::atoi(std::string(env("KORVEL_CRASH_AT")).c_str())) return false;
  const std::string_view action = env("KORVEL_CRASH_DO");
  if (action == "kill") {
    (void)::syscall(SYS_kill, ::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  errno = std::atoi(std::string(action).c_str());
  return errno != 0;
}

bool folder_sync_fails(int fd) {
  const std::string_view number = env("KORVEL_FOLDER_SYNC_ERRNO");
  if (number.empty() || !in_program()) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) ||
      fd_path(fd) != env("KORVEL_CRASH_UNDER")) {
    return false;
  }
  errno = std::atoi(std::string(number).c_str());
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool may_write(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t mode_argument(int flags, va_list args) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_write(flags) && stop_here("create", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_write(flags) && stop_here("create", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_write(flags) && stop_here("create", at_path(dir, path))) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_write(flags) && stop_here("create", at_path(dir, path))) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags, mode);
}

int rename(const char* from, const char* to) {
  if (stop_here("rename", at_path(AT_FDCWD, to))) return -1;
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (stop_here("rename", at_path(to_dir, to))) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (stop_here("rename", at_path(to_dir, to))) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  if (stop_here("link", at_path(AT_FDCWD, to))) return -1;
  static auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (stop_here("link", at_path(to_dir, to))) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  if (stop_here("unlink", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  if (stop_here((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", at_path(dir, path))) return -1;
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}

int rmdir(const char* path) {
  if (stop_here("rmdir", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*)>("rmdir");
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  if (stop_here("mkdir", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  if (stop_here("mkdir", at_path(dir, path))) return -1;
  static auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dir, path, mode);
}

int fsync(int fd) {
  if (folder_sync_fails(fd) || stop_here("fsync", fd_path(fd))) return -1;
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (folder_sync_fails(fd) || stop_here("fsync", fd_path(fd))) return -1;
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  if (stop_here("fchmod", fd_path(fd))) return -1;
  static auto real = next<int (*)(int, mode_t)>("fchmod");
  return real(fd, mode);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  if (listed("write") && in_program()) {
    const std::string path = fd_path(fd);
    if (!path.empty() && path[0] == '/' && stop_here("write", path)) return -1;
  }
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, bytes, size);
}

}  // extern "C"
