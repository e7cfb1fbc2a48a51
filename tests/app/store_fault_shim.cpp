// Preloaded into a program under test to bring the faults a machine brings at one file, which a
// test cannot bring about dependably otherwise, and a clock far from today's.
//
//   KORVEL_FAULT_PATH   the file whose opens, reads or writes fail
//   KORVEL_FAULT_AT     "open" (opening it for reading), "read" (reading it once open) or
//                       "write" (writing its new text, under its temporary name or in an unnamed
//                       file of its folder)
//   KORVEL_FAULT_ERRNO  the error number the call fails with (EIO, ENFILE, ENOMEM, ...)
//   KORVEL_CLOCK_SHIFT  seconds added to the wall clock (negative for the past)

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kMaxFds = 4096;
std::atomic<bool> failing_fd[kMaxFds];

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

int fault_errno() {
  const char* value = std::getenv("KORVEL_FAULT_ERRNO");
  return value == nullptr ? EIO : std::atoi(value);
}

std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool is_target(const char* path) {
  return path != nullptr && env("KORVEL_FAULT_PATH") == path;
}

// A file the new text of the target goes into: its temporary, or an unnamed file in its folder.
bool is_new_text_of_target(const char* path, int flags) {
  const std::string_view target = env("KORVEL_FAULT_PATH");
  if (target.empty() || path == nullptr) return false;
  const std::string_view opened(path);
  if ((flags & O_TMPFILE) == O_TMPFILE) return opened == folder_of(target);
  return opened.size() > target.size() && opened.starts_with(target) &&
         opened[target.size()] == '.' && opened.ends_with(".tmp");
}

// Answers -1 with errno set when this open is one that fails; else marks the descriptor that a
// later read or write fails, when it should.
bool refuse_open(const char* path, int flags) {
  const std::string_view at = env("KORVEL_FAULT_AT");
  if (at == "open" && is_target(path) && (flags & O_ACCMODE) == O_RDONLY) {
    errno = fault_errno();
    return true;
  }
  return false;
}

int after_open(int fd, const char* path, int flags) {
  if (fd < 0 || fd >= kMaxFds) return fd;
  const std::string_view at = env("KORVEL_FAULT_AT");
  const bool fails = (at == "read" && is_target(path) && (flags & O_ACCMODE) == O_RDONLY) ||
                     (at == "write" && is_new_text_of_target(path, flags));
  failing_fd[fd].store(fails);
  return fd;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t mode_argument(int flags, va_list args) {
  const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takes_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

bool fails_io(int fd) {
  if (fd < 0 || fd >= kMaxFds || !failing_fd[fd].load()) return false;
  errno = fault_errno();
  return true;
}

long clock_shift() {
  const char* value = std::getenv("KORVEL_CLOCK_SHIFT");
  return value == nullptr ? 0 : std::atol(value);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (refuse_open(path, flags)) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return after_open(real(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (refuse_open(path, flags)) return -1;
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return after_open(real(path, flags, mode), path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (refuse_open(path, flags)) return -1;
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return after_open(real(dir, path, flags, mode), path, flags);
}

// A copy of a failing descriptor fails alike (a write may go through a duplicate).
int copy_of(int fd, int copy) {
  if (copy >= 0 && copy < kMaxFds && fd >= 0 && fd < kMaxFds) {
    failing_fd[copy].store(failing_fd[fd].load());
  }
  return copy;
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const long argument = va_arg(args, long);
  va_end(args);
  static auto real = next<int (*)(int, int, ...)>("fcntl");
  const int answer = real(fd, command, argument);
  if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) return copy_of(fd, answer);
  return answer;
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const long argument = va_arg(args, long);
  va_end(args);
  static auto real = next<int (*)(int, int, ...)>("fcntl64");
  const int answer = real(fd, command, argument);
  if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) return copy_of(fd, answer);
  return answer;
}

int dup(int fd) {
  static auto real = next<int (*)(int)>("dup");
  return copy_of(fd, real(fd));
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxFds) failing_fd[fd].store(false);
  static auto real = next<int (*)(int)>("close");
  return real(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (fails_io(fd)) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (fails_io(fd)) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buffer, count);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  static auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const int answer = real(clock, now);
  if (answer == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    now->tv_sec += clock_shift();
  }
  return answer;
}

int gettimeofday(struct timeval* now, void* zone) {
  static auto real = next<int (*)(struct timeval*, void*)>("gettimeofday");
  const int answer = real(now, zone);
  if (answer == 0) now->tv_sec += clock_shift();
  return answer;
}

time_t time(time_t* out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}

}  // extern "C"
