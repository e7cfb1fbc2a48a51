#pragma once

// What the targets that drive a reader through its file descriptors or its process share: the
// input as a memory file read from its start, a memory file to catch the output, and a home of
// the process's own so that nothing a reader writes lands in the user's folders.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::fuzz {

[[noreturn]] inline void fail(std::string_view problem, std::string_view detail = {}) {
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A memory file, rewound and emptied for every input.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create failed");
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }

  // Holds exactly `bytes`, to be read from the start.
  void hold(std::string_view bytes) {
    clear();
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) fail("writing a memory file failed");
      at += static_cast<std::size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
  }
  void clear() {
    if (::ftruncate(fd_, 0) != 0) fail("emptying a memory file failed");
    ::lseek(fd_, 0, SEEK_SET);
  }
  // Everything written since the last clear.
  std::string contents() const {
    std::string out;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(end));
    if (end > 0 && ::pread(fd_, out.data(), out.size(), 0) != end) fail("reading back failed");
    return out;
  }

 private:
  int fd_;
};

// HOME and the XDG folders point into a fresh temporary folder, for the whole process, which
// removes it as it ends.
inline void use_private_home() {
  char pattern[] = "/tmp/korvel-fuzz-home-XXXXXX";
  const char* home = ::mkdtemp(pattern);
  if (home == nullptr) fail("mkdtemp failed");
  const std::string base = home;
  struct RemovedAtTheEnd {
    std::filesystem::path folder;
    ~RemovedAtTheEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  };
  static const RemovedAtTheEnd removed{base};
  ::setenv("HOME", home, 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (base + "/.local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
  ::setenv("PATH", (base + "/bin").c_str(), 1);  // no outside program is found
}

}  // namespace korvel::fuzz
