// The writer of the front end's lines over a pipe of the test's own: a reader that pauses again
// and again (the pipe full each time), and calls the system interrupts meanwhile, are waited for,
// and every line arrives whole and in order; only a reader gone is a closed output, told once.
// (Interrupted calls are this system's; the Windows body has none of them.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/waits/line_writer.h"
#include "core/files/input_reads.h"
#include "platform/detail/child_output.h"
#include "platform/stream_waits.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "core/files/handle_linux.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

// A stream over a copy of the pipe's writing end, closed with the stream.
std::FILE* stream_of(const files::UniqueFd& write) {
  return ::fdopen(::dup(files::fd_of(write)), "w");
}

std::string line_number(int n) {
  std::string line = std::to_string(n) + ":";
  line.resize(1000, static_cast<char>('a' + n % 26));
  return line;
}

// Interrupts the writer's calls: a signal with no restart, which only the writer's thread takes
// (every other thread of the case blocks it).
class Interruptions {
 public:
  Interruptions() {
    struct sigaction on {};
    on.sa_handler = [](int) { ++taken_; };
    sigemptyset(&on.sa_mask);
    on.sa_flags = 0;  // no SA_RESTART: a call under way comes back with EINTR
    ::sigaction(SIGUSR1, &on, &before_);
  }
  ~Interruptions() {
    stop();
    ::sigaction(SIGUSR1, &before_, nullptr);
  }
  // This thread, and those it starts from now on, take none.
  void block_here() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &set, &mask_before_);
    blocked_ = true;
  }
  void start() {
    sender_ = std::thread([this] {
      while (!stopping_) {
        ::kill(::getpid(), SIGUSR1);
        std::this_thread::sleep_for(200us);
      }
    });
  }
  void stop() {
    stopping_ = true;
    if (sender_.joinable()) sender_.join();
    if (blocked_) {
      ::pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
      blocked_ = false;
    }
  }
  int taken() const { return taken_; }

 private:
  static inline std::atomic<int> taken_{0};
  struct sigaction before_ {};
  sigset_t mask_before_{};
  bool blocked_ = false;
  std::atomic<bool> stopping_{false};
  std::thread sender_;
};

TEST(LineWriter, APausingReaderAndInterruptedCallsAreNoClosedOutput) {
  auto pipe = platform::output_pipe();
  ASSERT_TRUE(pipe.ok());
  std::FILE* out = stream_of(pipe->write);
  ASSERT_NE(out, nullptr);
  std::atomic<int> gone{0};
  constexpr int kLines = 3000;
  Interruptions interruptions;
  std::string received;
  {
    LineWriter writer(out, [&] { ++gone; });
    interruptions.block_here();
    interruptions.start();
    std::thread reader([&] {
      char piece[4096];
      int lines = 0;
      // Bounded: the reader stops once the writer has gone, or after a minute with nothing.
      int idle = 0;
      while (lines < kLines && idle < 600) {
        // Pauses after each read, so that the writer finds the pipe full again and again.
        std::this_thread::sleep_for(1ms);
        const auto seen = platform::wait_ready(pipe->read.get(), platform::Direction::read, 100ms);
        if (!seen.ready && !seen.closed) {
          if (gone > 0) return;
          ++idle;
          continue;
        }
        idle = 0;
        const auto read = files::read_some(pipe->read.get(), piece, sizeof piece);
        if (!read.ok() || *read == 0) return;
        received.append(piece, *read);
        for (std::size_t i = 0; i < *read; ++i) lines += piece[i] == '\n';
      }
    });
    for (int n = 0; n < kLines; ++n) writer.write_line(line_number(n));
    reader.join();
    interruptions.stop();
  }
  std::fclose(out);
  EXPECT_EQ(gone, 0) << "a pausing reader was taken for a closed output";
  EXPECT_GT(interruptions.taken(), 0);
  std::string expected;
  for (int n = 0; n < kLines; ++n) expected += line_number(n) + "\n";
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "a line was lost, cut or repeated";
}

TEST(LineWriter, AReaderGoneIsAClosedOutputToldOnce) {
  auto pipe = platform::output_pipe();
  ASSERT_TRUE(pipe.ok());
  std::FILE* out = stream_of(pipe->write);
  ASSERT_NE(out, nullptr);
  std::atomic<int> gone{0};
  {
    LineWriter writer(out, [&] { ++gone; });
    pipe->read.close();
    for (int n = 0; n < 200 && gone == 0; ++n) {
      writer.write_line(line_number(n));
      std::this_thread::sleep_for(10ms);
    }
    for (int n = 0; n < 2000 && !writer.gone(); ++n) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(writer.gone());
    writer.write_line("after the end");
  }
  std::fclose(out);
  EXPECT_EQ(gone, 1);
}

}  // namespace
}  // namespace korvel::app
