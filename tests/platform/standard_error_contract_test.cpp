// What the last line on standard error promises on every system, met through its door alone: into
// a pipe nobody reads, each write comes back at once, and what the pipe took is whole lines,
// those written first, in their order. The pipe is the fixture's, put in standard error's place
// for the case and given back after it.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string>

#include "platform/standard_error_now.h"

namespace korvel::platform {
namespace {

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

// Line `n`, 100 bytes with its line feed.
std::string line(std::size_t n) {
  std::string text = "line " + std::to_string(n) + " ";
  text.resize(99, '.');
  return text + "\n";
}

TEST(StandardErrorNowContract, AFullPipeTakesWholeLinesAndNoWriteWaits) {
  constexpr std::size_t kLines = 2000;  // 200 kB, past any pipe's room here
  StandardErrorPipe pipe(4096);
  ASSERT_TRUE(pipe.ready());
  for (std::size_t n = 0; n < kLines; ++n) write_standard_error_now(line(n));
  const std::string taken = pipe.taken();
  ASSERT_FALSE(taken.empty()) << "a pipe with room takes a line";
  EXPECT_LT(taken.size(), kLines * 100) << "a full pipe was never waited for";
  EXPECT_EQ(taken.size() % 100, 0u) << "only whole lines";
  std::string expected;
  for (std::size_t n = 0; expected.size() < taken.size(); ++n) expected += line(n);
  EXPECT_EQ(taken, expected) << "the lines first written, in their order";
}

}  // namespace
}  // namespace korvel::platform
