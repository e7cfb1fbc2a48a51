// Standard output as korvel writes it: held as the C library holds it, and a failed write kept
// with its reason.
#include "core/files/output_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/handle_linux.h"
#include "core/files/input_reads.h"
#include "core/files/output_file.h"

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
    OutputFileBuffer terminal_buffer(handle_of_fd(follower));
    std::ostream terminal(&terminal_buffer);
    terminal << "a";
    EXPECT_EQ(read_from(leader, 0, kHeld), "");
    terminal << "b\nc";
    EXPECT_EQ(read_from(leader, 4, kArrives), "ab\r\n");  // the terminal's own line end
    EXPECT_EQ(read_from(leader, 0, kHeld), "");
    terminal << std::flush;
    EXPECT_EQ(read_from(leader, 1, kArrives), "c");

    OutputFileBuffer pipe_buffer(handle_of_fd(pipe_ends[1]));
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
  OutputFileBuffer buffer(handle_of_fd(full));
  std::vector<std::string> told;
  buffer.on_failure([&](const Error& failure) { told.push_back(failure.message); });
  std::ostream out(&buffer);
  out << std::string(20000, 'x');
  out << std::string(20000, 'y') << std::flush;
  EXPECT_TRUE(out.bad());
  // Told once, at the first failure.
  EXPECT_EQ(told, std::vector<std::string>{"No space left on device (os error 28)"});
  const auto failure = write_failure(out);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "No space left on device (os error 28)");
  ::close(full);
}

// A write waiting for room in a pipe nobody reads gives up once its stop is readable, and so
// does one begun after that; what it wrote before is not taken back.
TEST(OutputFileBuffer, AWriteWaitingForRoomEndsAtItsStop) {
  int pipe_ends[2];
  int stop_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::pipe(stop_ends), 0);
  OutputFileBuffer buffer(handle_of_fd(pipe_ends[1]), stop_token_of_fd(stop_ends[0]));
  std::ostream out(&buffer);
  std::thread stopper([&] {
    std::this_thread::sleep_for(kHeld);
    const char byte = 1;
    ASSERT_EQ(::write(stop_ends[1], &byte, 1), 1);
  });
  // Far more than a pipe holds.
  out << std::string(std::size_t{4} << 20, 'x') << std::flush;
  stopper.join();
  EXPECT_TRUE(out.bad());
  const auto failure = write_failure(out);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "the program is ending");
  for (int fd : {pipe_ends[0], pipe_ends[1], stop_ends[0], stop_ends[1]}) ::close(fd);
}

// A write with a stop takes the room the output has as it comes, on a handle of its own: a
// terminal and a pipe read slowly get every byte in order, and the program's own handle, whose
// flags the shell shares, stays blocking.
TEST(OutputFileBuffer, AWriteWithAStopReachesASlowReaderWholeAndLeavesTheHandleBlocking) {
  int leader = -1;
  int follower = -1;
  ASSERT_EQ(::openpty(&leader, &follower, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(follower, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(follower, TCSANOW, &raw), 0);
  int pipe_ends[2];
  int stop_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(stop_ends, O_CLOEXEC), 0);
  std::string bytes;
  for (std::size_t at = 0; bytes.size() < (std::size_t{1} << 20); ++at) {
    bytes += std::to_string(at) + ' ';
  }
  for (const auto& [reader, writer] :
       {std::pair{leader, follower}, std::pair{pipe_ends[0], pipe_ends[1]}}) {
    std::string got;
    std::thread slow_reader([&, reader = reader] {
      while (got.size() < bytes.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string piece = read_from(reader, 0, kHeld);
        if (piece.empty()) break;
        got += piece;
      }
    });
    {
      OutputFileBuffer buffer(handle_of_fd(writer), stop_token_of_fd(stop_ends[0]));
      std::ostream out(&buffer);
      out << bytes << std::flush;
      EXPECT_EQ(write_failure(out), std::nullopt);
    }
    slow_reader.join();
    EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size();
    EXPECT_EQ(::fcntl(writer, F_GETFL) & O_NONBLOCK, 0);
  }
  for (int fd : {leader, follower, pipe_ends[0], pipe_ends[1], stop_ends[0], stop_ends[1]}) {
    ::close(fd);
  }
}

// An output another program made non-blocking (a terminal's flags are shared): a write that
// finds no room waits for it, so a slow reader gets every byte; nobody reading, it ends at its
// stop. The output's flags stay as they were.
TEST(WriteAll, ANonBlockingOutputWithoutRoomIsWaitedOnUntilTheStop) {
  const std::string bytes(std::size_t{1} << 20, 'x');  // far more than a pipe holds
  for (const bool read_slowly : {true, false}) {
    SCOPED_TRACE(read_slowly ? "read slowly" : "never read");
    int pipe_ends[2];
    int stop_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK), 0);
    ASSERT_EQ(::pipe(stop_ends), 0);
    std::size_t read = 0;
    std::thread other([&] {
      if (!read_slowly) {
        std::this_thread::sleep_for(kHeld);
        const char byte = 1;
        ASSERT_EQ(::write(stop_ends[1], &byte, 1), 1);
        return;
      }
      while (read < bytes.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pollfd entry{pipe_ends[0], POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(kArrives.count())) != 1) return;
        char buffer[16384];
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got > 0) read += static_cast<std::size_t>(got);
      }
    });
    const auto written =
        write_all(handle_of_fd(pipe_ends[1]), bytes, stop_token_of_fd(stop_ends[0]));
    other.join();
    if (read_slowly) {
      EXPECT_TRUE(written) << written.error().message();
      EXPECT_EQ(read, bytes.size());
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), std::errc::operation_canceled);
    }
    EXPECT_NE(::fcntl(pipe_ends[1], F_GETFL) & O_NONBLOCK, 0);
    for (int fd : {pipe_ends[0], pipe_ends[1], stop_ends[0], stop_ends[1]}) ::close(fd);
  }
}

TEST(InputFileBuffer, AReadWaitingForInputEndsAtItsStop) {
  int input_ends[2];
  int stop_ends[2];
  ASSERT_EQ(::pipe(input_ends), 0);
  ASSERT_EQ(::pipe(stop_ends), 0);
  InputFileBuffer buffer(handle_of_fd(input_ends[0]), stop_token_of_fd(stop_ends[0]));
  std::istream in(&buffer);
  ASSERT_EQ(::write(input_ends[1], "first\n", 6), 6);
  auto first = read_input_line(in);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::optional<std::string>("first"));
  std::thread stopper([&] {
    std::this_thread::sleep_for(kHeld);
    const char byte = 1;
    ASSERT_EQ(::write(stop_ends[1], &byte, 1), 1);
  });
  // The writer stays open: only the stop ends this read.
  auto second = read_input_line(in);
  stopper.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "the program is ending");
  for (int fd : {input_ends[0], input_ends[1], stop_ends[0], stop_ends[1]}) ::close(fd);
}

}  // namespace
}  // namespace korvel::files
