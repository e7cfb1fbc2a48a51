#pragma once

// Standard error put aside for a pipe of the test's own that nothing reads until asked, and given
// back at the end of its scope (the standard error contract suite's fixture, on both systems).

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string>

namespace korvel::testing {

// Standard error replaced by a pipe of `size` bytes that nothing reads until `taken`.
class StandardErrorPipe {
 public:
  explicit StandardErrorPipe(std::size_t size) {
#ifdef _WIN32
    if (!::CreatePipe(&read_, &write_, nullptr, static_cast<DWORD>(size))) return;
    saved_ = ::GetStdHandle(STD_ERROR_HANDLE);
    ready_ = ::SetStdHandle(STD_ERROR_HANDLE, write_) != 0;
#else
    (void)size;  // the system's own room: 64 KiB
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    saved_ = ::dup(STDERR_FILENO);
    ready_ = saved_ >= 0 && ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    ::close(ends[1]);
#endif
  }
  ~StandardErrorPipe() {
    give_back();
#ifdef _WIN32
    if (read_ != nullptr) ::CloseHandle(read_);
#else
    if (read_ >= 0) ::close(read_);
#endif
  }
  bool ready() const {
    return ready_;
  }

  // Standard error given back, the pipe's writer closed, and what the pipe holds.
  std::string taken() {
    give_back();
    std::string bytes;
    char chunk[4096];
    while (true) {
#ifdef _WIN32
      DWORD got = 0;
      if (!::ReadFile(read_, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
#else
      const ssize_t got = ::read(read_, chunk, sizeof chunk);
      if (got <= 0) break;
#endif
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  void give_back() {
    if (!ready_) return;
    ready_ = false;
#ifdef _WIN32
    ::SetStdHandle(STD_ERROR_HANDLE, saved_);
    ::CloseHandle(write_);
#else
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
#endif
  }

#ifdef _WIN32
  HANDLE read_ = nullptr, write_ = nullptr, saved_ = nullptr;
#else
  int read_ = -1, saved_ = -1;
#endif
  bool ready_ = false;
};

}  // namespace korvel::testing
