// Standard output as korvel writes it: held as the C library holds it, and a failed write kept
// with its reason.
#include "core/files/output_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

namespace korvel::files {
namespace {

// What `fd` gives within `wait`, read until `want` bytes came (none: whatever comes).
std::string read_from(int fd, std::size_t want, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string out;
  while (out.size() < want || want == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1) break;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

constexpr std::chrono::milliseconds kArrives{2000};
constexpr std::chrono::milliseconds kHeld{50};

TEST(OutputFileBuffer, ATerminalGetsWholeLinesAndAPipeBlocksOrFlushes) {
  int leader = -1;
  int follower = -1;
  ASSERT_EQ(::openpty(&leader, &follower, nullptr, nullptr, nullptr), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  {
    OutputFileBuffer terminal_buffer(follower);
    std::ostream terminal(&terminal_buffer);
    terminal << "a";
    EXPECT_EQ(read_from(leader, 0, kHeld), "");
    terminal << "b\nc";
    EXPECT_EQ(read_from(leader, 4, kArrives), "ab\r\n");  // the terminal's own line end
    EXPECT_EQ(read_from(leader, 0, kHeld), "");
    terminal << std::flush;
    EXPECT_EQ(read_from(leader, 1, kArrives), "c");

    OutputFileBuffer pipe_buffer(pipe_ends[1]);
    std::ostream pipe(&pipe_buffer);
    pipe << "a line\n";
    EXPECT_EQ(read_from(pipe_ends[0], 0, kHeld), "");
    pipe << std::flush;
    EXPECT_EQ(read_from(pipe_ends[0], 7, kArrives), "a line\n");
    EXPECT_EQ(write_failure(pipe), std::nullopt);
    pipe << "held to the end";
  }
  EXPECT_EQ(read_from(pipe_ends[0], 15, kArrives), "held to the end");
  for (int fd : {leader, follower, pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

TEST(OutputFileBuffer, AFailedWriteIsKeptWithItsReasonAndEndsTheWrites) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  OutputFileBuffer buffer(full);
  std::ostream out(&buffer);
  out << std::string(20000, 'x');
  EXPECT_TRUE(out.bad());
  const auto failure = write_failure(out);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "No space left on device (os error 28)");
  ::close(full);
}

}  // namespace
}  // namespace korvel::files
