// The doors a wait on a stream goes through: what a wait beside a wake event sees of a pipe in
// each state, what a write takes at once, and what a path's status says with and without its
// link followed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/files/handle_linux.h"
#include "platform/path_status.h"
#include "platform/stream_waits.h"
#include "platform/wake_event.h"

namespace fs = std::filesystem;
namespace platform = korvel::platform;
namespace files = korvel::files;
using namespace std::chrono_literals;

namespace {

// A pipe made straight from the system call, with no flags, so both ends block. Each end is owned
// from the start and is closed however a case returns; a case closes one early to put the pipe in
// the state it names.
struct Pipe {
  files::UniqueFd read, write;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read = files::own_fd(ends[0]);
    write = files::own_fd(ends[1]);
  }
};

using PutInState = std::function<void(Pipe&, const platform::WakeEvent&)>;

// A pipe and a wake event beside it, put in the state a case names.
struct PipeInState {
  explicit PipeInState(const PutInState& set_up) {
    EXPECT_TRUE(wake.valid());
    // Runs after both members below are built, since their initializers come before the
    // constructor's body. Without a valid wake the state is not set up, and the failure is already
    // recorded.
    if (wake.valid()) set_up(pipe, wake);
  }
  Pipe pipe;
  const platform::WakeEvent wake = platform::WakeEvent::make();
};

TEST(StreamWaits, AWaitSeesEachStateOfAPipeAndTheWakeEventApart) {
  // The flags are not exclusive: a write end whose reader is gone is expected both `ready` and
  // `closed`, while a read end whose writer is gone with no byte left is `closed` alone.
  struct Case {
    const char* name;
    PutInState set_up;
    platform::Direction direction;
    bool ready, closed, woken;
  };
  const auto write_byte = [](Pipe& pipe, const platform::WakeEvent&) {
    ASSERT_EQ(*platform::write_some(pipe.write.get(), "x"), 1u);
  };
  const Case cases[] = {
      {"an empty pipe, to read", [](Pipe&, const platform::WakeEvent&) {},
       platform::Direction::read, false, false, false},
      {"a byte in it", write_byte, platform::Direction::read, true, false, false},
      {"its writer gone", [](Pipe& pipe, const platform::WakeEvent&) { pipe.write.close(); },
       platform::Direction::read, false, true, false},
      {"an empty pipe, to write", [](Pipe&, const platform::WakeEvent&) {},
       platform::Direction::write, true, false, false},
      {"its reader gone, to write",
       [](Pipe& pipe, const platform::WakeEvent&) { pipe.read.close(); },
       platform::Direction::write, true, true, false},
      {"the wake set", [](Pipe&, const platform::WakeEvent& wake) { wake.set(); },
       platform::Direction::read, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeInState state(c.set_up);
    // Bound by reference to the members of `state`, so the ends the row closed and the wake it set
    // are the very ones waited on.
    auto& [pipe, wake] = state;
    const files::NativeHandle watched =
        c.direction == platform::Direction::read ? pipe.read.get() : pipe.write.get();
    // A limit of zero looks once and does not wait. That is enough, as the state was put in place
    // before; the empty pipe to read must then show no flag at all.
    const platform::Readiness seen = platform::wait_ready(watched, c.direction, wake, 0ms);
    EXPECT_FALSE(seen.failed);
    EXPECT_EQ(seen.ready, c.ready);
    EXPECT_EQ(seen.closed, c.closed);
    EXPECT_EQ(seen.woken, c.woken);
    // A set wake stays set until it is cleared, and then no longer ends a wait.
    if (c.woken) {
      EXPECT_TRUE(platform::wait_ready(watched, c.direction, wake, 0ms).woken);
      wake.clear();
      // The pipe is empty and its writer open, so once the wake is cleared no other cause is left
      // that could end the wait.
      EXPECT_FALSE(platform::wait_ready(watched, c.direction, wake, 0ms).woken);
    }
  }
}

TEST(StreamWaits, AReadTakesWhatIsThereAndTheEndOfInputIsNoBytes) {
  Pipe pipe;
  ASSERT_EQ(*platform::write_some(pipe.write.get(), "line\n"), 5u);
  // Closed before the reads, or the second one would block: an empty pipe whose writer is open has
  // no end yet. The five bytes written stay readable after the close.
  pipe.write.close();
  char buffer[16];
  const auto first = platform::read_some(pipe.read.get(), buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(buffer, *first), "line\n");
  const auto end = platform::read_some(pipe.read.get(), buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
  EXPECT_EQ(platform::read_some(files::NativeHandle(), buffer).error(),
            platform::TransferStop::failed);
}

// Fills the pipe until it takes no more, its writer left blocking as it was.
void fill(Pipe& pipe) {
  const int fd = files::fd_of(pipe.write.get());
  const int flags = ::fcntl(fd, F_GETFL);
  // Without this the write that finds no room would block for good, as nobody reads. With it that
  // write fails and ends the loop.
  ASSERT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  // On Linux a write of up to 4096 bytes to a pipe goes in whole or not at all, so the loop stops
  // at the first piece that does not fit.
  const std::string piece(4096, 'x');
  while (::write(fd, piece.data(), piece.size()) > 0) {
  }
  // Tells a full pipe from a write that failed for another reason. It has to come before the next
  // system call, which may change `errno`.
  ASSERT_EQ(errno, EAGAIN);
  // Back to blocking, which makes the full pipe's row strict: a `write_waiting` that wrote without
  // waiting for room would hang here instead of timing out.
  ASSERT_EQ(::fcntl(fd, F_SETFL, flags), 0);
}

TEST(StreamWaits, AReadOrWriteThatWaitsEndsAtBytesTheEndTheWakeOrItsTimeout) {
  using Kind = platform::Moved::Kind;
  struct Case {
    const char* name;
    PutInState set_up;
    platform::Direction direction;
    Kind expected;
    std::size_t moved;
  };
  const auto nothing = [](Pipe&, const platform::WakeEvent&) {};
  const auto bytes_in = [](Pipe& pipe, const platform::WakeEvent&) {
    ASSERT_EQ(*platform::write_some(pipe.write.get(), "abc"), 3u);
  };
  const Case cases[] = {
      {"an empty pipe, read", nothing, platform::Direction::read, Kind::timed_out, 0},
      {"bytes in it, read", bytes_in, platform::Direction::read, Kind::moved, 3},
      {"its writer gone, read", [](Pipe& pipe, const platform::WakeEvent&) { pipe.write.close(); },
       platform::Direction::read, Kind::end, 0},
      {"the wake set while bytes wait",
       [&](Pipe& pipe, const platform::WakeEvent& wake) {
         // Bytes and wake are both there before the read starts, and the row expects `woken` with
         // 0 bytes: the wake wins.
         bytes_in(pipe, wake);
         wake.set();
       },
       platform::Direction::read, Kind::woken, 0},
      {"an empty pipe, written", nothing, platform::Direction::write, Kind::moved, 2},
      {"a full pipe, written", [](Pipe& pipe, const platform::WakeEvent&) { fill(pipe); },
       platform::Direction::write, Kind::timed_out, 0},
      {"its reader gone, written",
       [](Pipe& pipe, const platform::WakeEvent&) { pipe.read.close(); },
       platform::Direction::write, Kind::failed, 0},
      {"the wake set, written", [](Pipe&, const platform::WakeEvent& wake) { wake.set(); },
       platform::Direction::write, Kind::woken, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeInState state(c.set_up);
    auto& [pipe, wake] = state;
    char into[16];
    // The same 20 ms serve all rows. Two of them sit it out, the empty pipe read and the full pipe
    // written; for the others the outcome is there before the call.
    const platform::Moved got = c.direction == platform::Direction::read
                                    ? platform::read_waiting(pipe.read.get(), into, wake, 20ms)
                                    : platform::write_waiting(pipe.write.get(), "xy", wake, 20ms);
    EXPECT_EQ(got.kind, c.expected);
    EXPECT_EQ(got.size, c.moved);
    if (c.direction == platform::Direction::read && c.expected == Kind::moved) {
      // Built with the size the read gave, since `into` is not ended by a zero and holds no set
      // bytes past it.
      EXPECT_EQ(std::string(into, got.size), "abc");
    }
  }
}

TEST(StreamWaits, AReadWithNoTimeLimitEndsWhenAnotherThreadWakesIt) {
  Pipe pipe;
  const platform::WakeEvent wake = platform::WakeEvent::make();
  ASSERT_TRUE(wake.valid());
  std::thread waker([&wake] {
    // Time for the read to be waiting first. Should the wake be set earlier, it stays set and the
    // read ends all the same.
    std::this_thread::sleep_for(20ms);
    wake.set();
  });
  char into[16];
  const platform::Moved got = platform::read_waiting(pipe.read.get(), into, wake, std::nullopt);
  // Joined before the check and before `wake` goes, since the thread uses it by reference.
  waker.join();
  EXPECT_EQ(got.kind, platform::Moved::Kind::woken);
}

class TemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal: `mkdtemp` writes the name it chose over the X's,
    // and `root_` is taken from it after the call.
    char pattern[] = "/tmp/stream-waits-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

using WritePieces = TemporaryFolder;

TEST_F(WritePieces, AFileTakesMuchAtOnceAPipeWhatItTakesWhole) {
  std::FILE* file = std::fopen((root_ / "out").c_str(), "w");
  ASSERT_NE(file, nullptr);
  const auto file_handle = platform::handle_of_stream(file);
  ASSERT_TRUE(file_handle);
  // For a file the piece is 2^20 = 1048576 bytes. For the pipe below it is PIPE_BUF, the most that
  // POSIX promises to write without mixing in another writer's bytes.
  EXPECT_EQ(platform::write_piece_of(*file_handle), std::size_t{1} << 20);
  std::fclose(file);
  Pipe pipe;
  EXPECT_EQ(platform::write_piece_of(pipe.write.get()), std::size_t{PIPE_BUF});
  EXPECT_EQ(platform::write_piece_of(files::NativeHandle()), std::nullopt);
  char memory[8];
  // A stream over memory has no descriptor under it, so there is no handle to give. The array is
  // declared first because the stream may still write to it when closed.
  std::FILE* in_memory = ::fmemopen(memory, sizeof memory, "w");
  ASSERT_NE(in_memory, nullptr);
  EXPECT_EQ(platform::handle_of_stream(in_memory), std::nullopt);
  std::fclose(in_memory);
}

using LinkStatus = TemporaryFolder;

TEST_F(LinkStatus, ALinkIsItselfOrWhatItLeadsToAndANameThatLeadsNowhereIsTheSystemsError) {
  // The stream is a temporary, closed at the end of this statement, so the 5 bytes are in the file
  // before its size is asked for.
  std::ofstream(root_ / "file") << "12345";
  fs::create_directory(root_ / "folder");
  fs::create_symlink(root_ / "folder", root_ / "to-folder");
  // A link can be made to a name that does not exist. Not followed, it has a status as a link;
  // followed, it is an error, so that case stands below the table and not in it.
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  struct Case {
    const char* name;
    platform::LinkAtEnd link;
    files::FileKind kind;
  };
  const Case cases[] = {
      {"file", platform::LinkAtEnd::followed, files::FileKind::regular},
      {"file", platform::LinkAtEnd::not_followed, files::FileKind::regular},
      {"to-folder", platform::LinkAtEnd::followed, files::FileKind::folder},
      {"to-folder", platform::LinkAtEnd::not_followed, files::FileKind::link},
      {"dangling", platform::LinkAtEnd::not_followed, files::FileKind::link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = platform::path_status(root_ / c.name, c.link);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, c.kind);
  }
  EXPECT_EQ(platform::path_status(root_ / "file", platform::LinkAtEnd::followed)->size, 5u);
  EXPECT_EQ(platform::path_status(root_ / "dangling", platform::LinkAtEnd::followed).error(),
            files::SystemCondition::not_found);
  // Here the path goes through a regular file as if it were a folder. The system reports that
  // apart from a missing name, and the two conditions must not be merged into one.
  EXPECT_EQ(platform::path_status(root_ / "file" / "x", platform::LinkAtEnd::followed).error(),
            files::SystemCondition::not_a_folder);
}

}  // namespace
