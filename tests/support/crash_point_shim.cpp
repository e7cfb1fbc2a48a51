// Preloaded into a program under test to count every call that changes a file or a folder under
// one folder, to stop the program at one of them (the power loss, the kill) or fail it (the full
// disk, the I/O error) where a test cannot bring that about at a given step otherwise, and to
// write down the order of the calls, from which a test reads what a power loss could take back.
//
//   KORVEL_CRASH_UNDER     the folder whose paths count (its own path and those beneath it);
//                          nothing else is touched
//   KORVEL_CRASH_PROGRAM   the file name of the program acted in (e.g. "korvel"), so that the
//                          scripts it starts are left alone; every program when empty
//   KORVEL_CRASH_CALLS     the calls counted, by name, separated by commas; every call when empty.
//                          create (an open that may write), write, fsync, truncate, fchmod,
//                          rename, link, unlink, mkdir, rmdir; and out, which counts nothing but
//                          adds a line "- out" to the log at each write to standard output, so
//                          that what the program answered is placed among its calls
//   KORVEL_CRASH_AT        the count (from 1) of the call that is stopped or failed; 0 for none
//   KORVEL_CRASH_DO        "kill": the program kills itself (SIGKILL) before the call; "abort":
//                          it aborts there (SIGABRT); "fault": it runs an illegal instruction
//                          there (SIGILL, the kernel's); a number:
//                          the call fails with that error number (28 for ENOSPC, 5 for EIO),
//                          made nothing
//   KORVEL_CRASH_LOG       a file (outside the folder) each counted call is added to as a line
//                          "{count} {call} {path}[ {second path}][ @{device}:{inode}]", the last
//                          the file the call acts on (of a rename or a link, the one named by the
//                          first path), so that a file is followed from its descriptor to the
//                          names it is given: a file made without a name (O_TMPFILE) has none
//                          until it is linked, and its path is the folder's "#{inode}"
//   KORVEL_CRASH_NO_LINKS  when set, every link whose paths reach the folder is refused with EPERM
//                          and not counted, as exFAT, FAT and many FUSE file systems refuse hard
//                          links: the program's second way for them is what the walk then sees
//   KORVEL_FOLDER_SYNC_ERRNO  every fsync of the folder KORVEL_CRASH_UNDER itself (not of those
//                          beneath it) fails with this error number
//   KORVEL_OUTPUT_WRITE_ERRNO  the first KORVEL_OUTPUT_WRITE_FAILS (1 when unset) writes to
//                          standard output fail with this error number, made nothing: an output
//                          the system refuses for a while (no memory for a pipe's page)
//
// The calls seen: open and openat that may create or write, write, pwrite, copy_file_range, fsync,
// fdatasync, ftruncate, fchmod, rename, renameat, renameat2, link, linkat, unlink, unlinkat,
// mkdir, mkdirat, rmdir. A rename or a link counts when either of its paths is under the folder.
// The writes of one file that follow each other (a copy in chunks) are one step: the first of them
// is counted, stopped at or failed. Only the calls made through the C library are seen: one made as
// a raw system call (openat2) is not counted, and the shim's own work goes through raw calls so
// that none of it is counted.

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

std::atomic<long> counted{0};
// The file the last counted call wrote, while no other call came between.
thread_local std::string last_written;

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

ssize_t raw_write(int fd, const void* bytes, size_t count) {
  return ::syscall(SYS_write, fd, bytes, count);
}

std::string link_target(const char* link) {
  char target[PATH_MAX];
  const long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path = link_target(link);
  // A file without a name (O_TMPFILE, or one removed while open) reads "{folder}/#{inode}
  // (deleted)": the log's words are separated by spaces.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(path).ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string identity_of(const struct stat& info) {
  return "@" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// The file behind the descriptor; empty when it cannot be told.
std::string fd_identity(int fd) {
  struct stat info;
  if (::syscall(SYS_fstat, fd, &info) != 0) return {};
  return identity_of(info);
}

// The file at `path` beneath `dir` (a link itself, unless `flags` say to follow it, or the file
// of `dir` for an empty path with AT_EMPTY_PATH); empty when there is none.
std::string at_identity(int dir, const char* path, int flags) {
  struct stat info;
  const int how = (flags & AT_EMPTY_PATH) | ((flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::syscall(SYS_newfstatat, dir, path == nullptr ? "" : path, &info, how) != 0) return {};
  return identity_of(info);
}

std::string at_path(int dir, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  std::string base;
  if (dir == AT_FDCWD) {
    char here[PATH_MAX];
    if (::syscall(SYS_getcwd, here, sizeof here) > 0) base = here;
  } else {
    base = fd_path(dir);
  }
  return base + "/" + path;
}

bool in_program() {
  static const bool acts = [] {
    const std::string_view wanted = env("KORVEL_CRASH_PROGRAM");
    if (wanted.empty()) return true;
    const std::string path = link_target("/proc/self/exe");
    const auto slash = path.rfind('/');
    return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1) == wanted;
  }();
  return acts;
}

bool listed(std::string_view call) {
  std::string_view calls = env("KORVEL_CRASH_CALLS");
  if (calls.empty()) return true;
  while (!calls.empty()) {
    const auto comma = calls.find(',');
    if (calls.substr(0, comma) == call) return true;
    if (comma == std::string_view::npos) break;
    calls.remove_prefix(comma + 1);
  }
  return false;
}

bool under_folder(const std::string& path) {
  const std::string_view under = env("KORVEL_CRASH_UNDER");
  return !under.empty() && path.compare(0, under.size(), under) == 0 &&
         (path.size() == under.size() || path[under.size()] == '/');
}

void log_line(const std::string& line) {
  const std::string_view log = env("KORVEL_CRASH_LOG");
  if (log.empty()) return;
  const std::string path(log);
  const long fd = ::syscall(SYS_openat, AT_FDCWD, path.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string whole = line + "\n";
  (void)raw_write(static_cast<int>(fd), whole.data(), whole.size());
  (void)::syscall(SYS_close, fd);
}

// Counts the call when it is listed and touches the folder; answers true (errno set) when it is
// the one to fail, and kills the program when it is the one to stop at.
bool stop_here(const char* call, const std::string& path, const std::string& second = {},
               const std::string& identity = {}) {
  if (!in_program() || !listed(call)) return false;
  if (!under_folder(path) && (second.empty() || !under_folder(second))) return false;
  const bool is_write = std::string_view(call) == "write";
  if (is_write && path == last_written) return false;
  last_written = is_write ? path : std::string();
  const long count = ++counted;
  log_line(std::to_string(count) + " " + call + " " + path + (second.empty() ? "" : " " + second) +
           (identity.empty() ? "" : " " + identity));
  const long at = std::atol(std::string(env("KORVEL_CRASH_AT")).c_str());
  if (at == 0 || count != at) return false;
  const std::string_view action = env("KORVEL_CRASH_DO");
  if (action == "kill") {
    (void)::syscall(SYS_kill, ::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  // A failed check of the program's own, and a fault of its code, where the call was made.
  if (action == "abort") std::abort();
  if (action == "fault") __builtin_trap();
  errno = std::atoi(std::string(action).c_str());
  return errno != 0;
}

// Whether the link is one a file system without hard links refuses here (errno set).
bool link_refused(const std::string& from, const std::string& to) {
  if (env("KORVEL_CRASH_NO_LINKS").empty() || !in_program()) return false;
  if (!under_folder(from) && !under_folder(to)) return false;
  errno = EPERM;
  return true;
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

// Standard output, or another descriptor of the same file (Wine writes a Windows program's
// standard output through a descriptor of its own).
bool is_standard_output(int fd) {
  if (fd == 1) return true;
  if (fd <= 2) return false;
  struct stat one;
  struct stat other;
  return ::fstat(1, &one) == 0 && ::fstat(fd, &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

bool may_change(int flags) {
  return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t mode_argument(int flags, va_list args) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Whether this write to standard output is one to fail (errno set).
bool output_write_fails() {
  static std::atomic<long> failed{0};
  const int error = std::atoi(std::string(env("KORVEL_OUTPUT_WRITE_ERRNO")).c_str());
  if (error == 0 || !in_program()) return false;
  const std::string_view fails = env("KORVEL_OUTPUT_WRITE_FAILS");
  const long most = fails.empty() ? 1 : std::atol(std::string(fails).c_str());
  if (failed.fetch_add(1) >= most) return false;
  errno = error;
  return true;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_change(flags) && stop_here("create", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_change(flags) && stop_here("create", at_path(AT_FDCWD, path))) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_change(flags) && stop_here("create", at_path(dir, path))) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (may_change(flags) && stop_here("create", at_path(dir, path))) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  if (is_standard_output(fd) && output_write_fails()) return -1;
  if (is_standard_output(fd) && in_program() && listed("out")) log_line("- out");
  if (fd > 2 && stop_here("write", fd_path(fd), {}, fd_identity(fd))) return -1;
  return raw_write(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  if (stop_here("write", fd_path(fd), {}, fd_identity(fd))) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, bytes, count, at);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t at) {
  if (stop_here("write", fd_path(fd), {}, fd_identity(fd))) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  return real(fd, bytes, count, at);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t count,
                        unsigned flags) {
  if (stop_here("write", fd_path(out), {}, fd_identity(out))) return -1;
  static auto real =
      next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  return real(in, in_at, out, out_at, count, flags);
}

int fsync(int fd) {
  if (folder_sync_fails(fd) || stop_here("fsync", fd_path(fd), {}, fd_identity(fd))) return -1;
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (folder_sync_fails(fd) || stop_here("fsync", fd_path(fd), {}, fd_identity(fd))) return -1;
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int ftruncate(int fd, off_t size) {
  if (stop_here("truncate", fd_path(fd), {}, fd_identity(fd))) return -1;
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  return real(fd, size);
}

int fchmod(int fd, mode_t mode) {
  if (stop_here("fchmod", fd_path(fd), {}, fd_identity(fd))) return -1;
  static auto real = next<int (*)(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int rename(const char* from, const char* to) {
  if (stop_here("rename", at_path(AT_FDCWD, from), at_path(AT_FDCWD, to),
                at_identity(AT_FDCWD, from, 0))) {
    return -1;
  }
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (stop_here("rename", at_path(from_dir, from), at_path(to_dir, to),
                at_identity(from_dir, from, 0))) {
    return -1;
  }
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (stop_here("rename", at_path(from_dir, from), at_path(to_dir, to),
                at_identity(from_dir, from, 0))) {
    return -1;
  }
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  if (link_refused(at_path(AT_FDCWD, from), at_path(AT_FDCWD, to))) return -1;
  if (stop_here("link", at_path(AT_FDCWD, from), at_path(AT_FDCWD, to),
                at_identity(AT_FDCWD, from, 0))) {
    return -1;
  }
  static auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (link_refused(at_path(from_dir, from), at_path(to_dir, to))) return -1;
  if (stop_here("link", at_path(from_dir, from), at_path(to_dir, to),
                at_identity(from_dir, from, flags))) {
    return -1;
  }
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

}  // extern "C"
