// What the doors of a stream promise on every system, met through their headers alone (a pipe
// made by the door a child's output goes through, a file by the output file's door): a wait and a
// read or write that waits see a pipe's bytes, its end and the wake apart; a loop's watch of a
// handle wakes once it is readable and not before, and says a file is none it watches; lines
// appended to a held file are kept whole. The same cases run on Linux and, in the Windows build,
// under Wine.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/files/output_file.h"
#include "platform/appended_lines.h"
#include "platform/detail/child_output.h"
#include "platform/end_events.h"
#include "platform/handle_watch.h"
#include "platform/stream_waits.h"
#include "platform/temporary_folder.h"
#include "platform/wake_event.h"
#include "tests/support/under_wine.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh pipe with each end owned on its own, so a case can close one end, or move it into a
// watch, while the other stays in use. A pipe that could not be made is recorded as a failure and
// leaves both ends as they were default-built; the case goes on from there.
struct Pipe {
  files::UniqueFd read, write;
  Pipe() {
    auto made = output_pipe();
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return;
    read = std::move(made->read);
    write = std::move(made->write);
  }
};

// A folder of the test's own in the system's temporary folder, removed at its end.
class OwnFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = temporary_folder() / ("korvel-stream-doors-" + std::to_string(random()));
    // False without an error means the folder was there already: a name met twice fails the case
    // instead of sharing another run's files.
    ASSERT_TRUE(fs::create_directory(root_));
  }
  void TearDown() override {
    // With an error code to fill, the removal does not throw: a folder that cannot be removed is
    // left behind and fails no case.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The file's bytes as they are: binary, so that Windows translates no line ends and the
  // comparisons hold on each system. A file that cannot be opened reads as empty.
  std::string content(const char* name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path root_;
};

using PutInState = std::function<void(Pipe&, const WakeEvent&)>;

// The assertions leave this function alone, not the case that called it: after a failed write the
// case still waits, and its own checks fail too.
void write_byte(Pipe& pipe, const WakeEvent&) {
  const auto wrote = write_some(pipe.write.get(), "x");
  ASSERT_TRUE(wrote.ok());
  ASSERT_EQ(*wrote, 1u);
}

TEST(StreamWaitsContract, AWaitOnAPipeSeesItsBytesItsEndAndTheWakeApart) {
  // The three flags are what the wait must report, each by itself: with the writer gone and no
  // byte left, `closed` is expected and `ready` is not. With all three false the wait is expected
  // to time out.
  struct Case {
    const char* name;
    PutInState set_up;
    Direction direction;
    bool ready, closed, woken;
  };
  const Case cases[] = {
      {"an empty pipe, to read", [](Pipe&, const WakeEvent&) {}, Direction::read, false, false,
       false},
      {"a byte in it", write_byte, Direction::read, true, false, false},
      {"its writer gone", [](Pipe& pipe, const WakeEvent&) { pipe.write.close(); }, Direction::read,
       false, true, false},
      {"an empty pipe, to write", [](Pipe&, const WakeEvent&) {}, Direction::write, true, false,
       false},
      {"the wake set", [](Pipe&, const WakeEvent& wake) { wake.set(); }, Direction::read, false,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pipe and wake are new for each row, so no byte, closed end or set wake is carried over from
    // the row before.
    Pipe pipe;
    const WakeEvent wake = WakeEvent::make();
    ASSERT_TRUE(wake.valid());
    c.set_up(pipe, wake);
    const files::NativeHandle watched =
        c.direction == Direction::read ? pipe.read.get() : pipe.write.get();
    // Short when it is meant to time out; else long, and it ends at once.
    const auto within = c.ready || c.closed || c.woken ? 10s : 30ms;
    const Readiness seen = wait_ready(watched, c.direction, wake, within);
    // Checked apart from the flags: in the row that times out all of them are expected false, and
    // a wait that failed could pass for one that gave up.
    EXPECT_FALSE(seen.failed);
    EXPECT_EQ(seen.ready, c.ready);
    EXPECT_EQ(seen.closed, c.closed);
    EXPECT_EQ(seen.woken, c.woken);
    // The overload without a wake must tell the same of the pipe. The woken row is left out of it:
    // its pipe is empty, so nothing would end that wait before its 10 s are over.
    if (!c.woken) {
      const Readiness alone = wait_ready(watched, c.direction, within);
      EXPECT_EQ(alone.ready, c.ready);
      EXPECT_EQ(alone.closed, c.closed);
      EXPECT_FALSE(alone.woken);
    } else {
      // A set wake stays set until it is cleared, and then no longer ends a wait.
      EXPECT_TRUE(wait_ready(watched, c.direction, wake, 10s).woken);
      // The pipe is still empty and its writer open, so with the wake cleared nothing is left to
      // end the next wait but its 30 ms.
      wake.clear();
      EXPECT_FALSE(wait_ready(watched, c.direction, wake, 30ms).woken);
    }
  }
}

TEST(StreamWaitsContract, AReadOrWriteThatWaitsEndsAtBytesTheEndTheWakeOrItsTimeout) {
  using Kind = Moved::Kind;
  // `moved` is the number of bytes the call must report: 3 for the "abc" read, 2 for the "xy"
  // written, and 0 for each row that ends in another way.
  struct Case {
    const char* name;
    PutInState set_up;
    Direction direction;
    Kind expected;
    std::size_t moved;
  };
  const auto nothing = [](Pipe&, const WakeEvent&) {};
  const auto bytes_in = [](Pipe& pipe, const WakeEvent&) {
    const auto wrote = write_some(pipe.write.get(), "abc");
    ASSERT_TRUE(wrote.ok());
    ASSERT_EQ(*wrote, 3u);
  };
  const Case cases[] = {
      {"an empty pipe, read", nothing, Direction::read, Kind::timed_out, 0},
      {"bytes in it, read", bytes_in, Direction::read, Kind::moved, 3},
      {"its writer gone, read", [](Pipe& pipe, const WakeEvent&) { pipe.write.close(); },
       Direction::read, Kind::end, 0},
      {"the wake set while bytes wait",
       [&](Pipe& pipe, const WakeEvent& wake) {
         // Both hold before the read begins: three bytes wait and the wake is set. The row expects
         // `woken` with size 0, so the wake goes before bytes that could have been read.
         bytes_in(pipe, wake);
         wake.set();
       },
       Direction::read, Kind::woken, 0},
      {"an empty pipe, written", nothing, Direction::write, Kind::moved, 2},
      {"its reader gone, written", [](Pipe& pipe, const WakeEvent&) { pipe.read.close(); },
       Direction::write, Kind::failed, 0},
      {"the wake set, written", [](Pipe&, const WakeEvent& wake) { wake.set(); }, Direction::write,
       Kind::woken, 0},
  };
  // Needed before the row whose reader is gone: on POSIX systems a write to such a pipe raises
  // SIGPIPE, which by default ends the process, and the row expects a `failed` result instead.
  ASSERT_TRUE(take_closed_output_as_failed_write().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    const WakeEvent wake = WakeEvent::make();
    ASSERT_TRUE(wake.valid());
    c.set_up(pipe, wake);
    const auto within = c.expected == Kind::timed_out ? 30ms : 10s;
    char into[16];
    const Moved got = c.direction == Direction::read
                          ? read_waiting(pipe.read.get(), into, wake, within)
                          : write_waiting(pipe.write.get(), "xy", wake, within);
    EXPECT_EQ(got.kind, c.expected);
    EXPECT_EQ(got.size, c.moved);
    if (c.direction == Direction::read && c.expected == Kind::moved) {
      EXPECT_EQ(std::string(into, got.size), "abc");
    }
    // The count alone does not show that the bytes arrived, so they are read back from the other
    // end. The wake is not set in this row and cannot end that read.
    if (c.direction == Direction::write && c.expected == Kind::moved) {
      const Moved read = read_waiting(pipe.read.get(), into, wake, 10s);
      ASSERT_EQ(read.kind, Kind::moved);
      EXPECT_EQ(std::string(into, read.size), "xy");
    }
  }
}

TEST(StreamWaitsContract, AReadWithNoTimeLimitEndsWhenAnotherThreadWakesIt) {
  Pipe pipe;
  const WakeEvent wake = WakeEvent::make();
  // This assertion must come before the thread starts: it returns on failure, and destroying a
  // thread that was not joined ends the program.
  ASSERT_TRUE(wake.valid());
  std::thread waker([&wake] {
    // The pause gives the read time to be waiting already. The outcome does not hang on it: a wake
    // set before the read begins stays set and ends it just the same.
    std::this_thread::sleep_for(20ms);
    wake.set();
  });
  char into[16];
  // No limit is given, the pipe stays empty and its writer stays open, so the wake is the one
  // thing that can end this read.
  const Moved got = read_waiting(pipe.read.get(), into, wake, std::nullopt);
  waker.join();
  EXPECT_EQ(got.kind, Moved::Kind::woken);
}

TEST(StreamWaitsContract, AReadTakesWhatIsThereTheEndIsNoBytesAndAGoneReaderFailsAWrite) {
  Pipe pipe;
  ASSERT_EQ(*write_some(pipe.write.get(), "line\n"), 5u);
  // Closed while the five bytes are still in the pipe: the reader must get them first and meet the
  // end only after them.
  pipe.write.close();
  char buffer[16];
  std::string taken;
  // A read may give fewer bytes than are there, so the parts are gathered until all five are in.
  // The ten tries bound the loop should the end come early, since a read at the end succeeds with
  // nothing to append.
  for (int tries = 0; tries < 10 && taken.size() < 5; ++tries) {
    const auto some = read_some(pipe.read.get(), buffer);
    ASSERT_TRUE(some.ok());
    taken.append(buffer, *some);
  }
  EXPECT_EQ(taken, "line\n");
  // The end is a success of zero bytes; the read without a handle below is an error. A caller can
  // tell a finished stream from a broken one by that.
  const auto end = read_some(pipe.read.get(), buffer);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);
  EXPECT_EQ(read_some(files::NativeHandle(), buffer).error(), TransferStop::failed);

  // As both programs take it from their start: a write to a reader that went away fails.
  ASSERT_TRUE(take_closed_output_as_failed_write().ok());
  Pipe readerless;
  readerless.read.close();
  const auto wrote = write_some(readerless.write.get(), "x");
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error(), TransferStop::failed);
}

using WritePiecesContract = OwnFolder;

TEST_F(WritePiecesContract, AFileTakesMoreAtOnceThanAPipeAndAStreamWithoutAHandleHasNone) {
  Pipe pipe;
  const auto pipe_piece = write_piece_of(pipe.write.get());
  ASSERT_TRUE(pipe_piece.has_value());
  EXPECT_GT(*pipe_piece, 0u);
  // The path goes through `string()` because on Windows a path's own characters are wide, and
  // `fopen` takes narrow ones.
  std::FILE* file = std::fopen((root_ / "out").string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const auto handle = handle_of_stream(file);
  ASSERT_TRUE(handle.has_value());
  const auto file_piece = write_piece_of(*handle);
  ASSERT_TRUE(file_piece.has_value());
  // Just the order of the two sizes is held here, not their numbers. The file's was asked for
  // before `fclose`, which closes the handle under the stream.
  EXPECT_GT(*file_piece, *pipe_piece);
  std::fclose(file);
  EXPECT_EQ(write_piece_of(files::NativeHandle()), std::nullopt);
}

// How a wait of `watch` ended within `within`: none when it had not.
std::optional<boost::system::error_code> wait_within(asio::io_context& loop, HandleWatch& watch,
                                                     std::chrono::milliseconds within) {
  // The handler writes to this local by reference, so the function must not return while the wait
  // is pending. That is why a wait that did not end is cancelled and the loop run again until the
  // handler was called.
  std::optional<boost::system::error_code> ended;
  watch.async_wait(HandleWatch::WaitFor::readable,
                   [&](const boost::system::error_code& failed) { ended = failed; });
  loop.run_for(within);
  if (!ended) {
    watch.cancel();
    loop.run_for(5s);
    EXPECT_EQ(ended, asio::error::operation_aborted) << "a cancelled wait is called so";
    // The abort came from the cancel above, not from the handle, so the caller is told that the
    // wait had not ended.
    ended.reset();
  }
  // A loop that ran out of work counts as stopped, and a later `run_for` would return at once
  // without calling a handler. The restart lets the next call use the same loop.
  loop.restart();
  return ended;
}

TEST(HandleWatchContract, APipesReadEndWakesOnceItIsReadableAndNotBefore) {
  struct Case {
    const char* name;
    std::function<void(Pipe&)> make_ready;
  };
  const Case cases[] = {
      {"a byte written", [](Pipe& pipe) { ASSERT_EQ(*write_some(pipe.write.get(), "x"), 1u); }},
      {"its writer gone", [](Pipe& pipe) { pipe.write.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    // Noted before the end is moved into the watch, which leaves `pipe.read` without it. It serves
    // to compare with `watched()` and to read from while the watch holds the end open.
    const files::NativeHandle read_end = pipe.read.get();
    asio::io_context loop;
    auto watch = HandleWatch::adopt(loop.get_executor(), std::move(pipe.read));
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    EXPECT_EQ(watch->watched(), read_end);
    // Nothing was written and the writer is open, so the wait must last its 100 ms. It is
    // cancelled then, and the same watch has to serve the next wait.
    EXPECT_FALSE(wait_within(loop, *watch, 100ms).has_value());
    c.make_ready(pipe);
    const auto ended = wait_within(loop, *watch, 10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(*ended) << ended->message();
    // The wait read nothing: the byte is still there for the read that follows it.
    if (pipe.write.valid()) {
      // Just the row that wrote a byte gets here; the other closed its write end and has nothing
      // to read.
      char into[4];
      const auto read = read_some(read_end, into);
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, 1u);
    }
  }
}

using HandleWatchOfAFile = OwnFolder;

TEST_F(HandleWatchOfAFile, IsRefusedAsNotSupported) {
  auto file = files::open_output_file(root_ / "watched", files::OutputStart::empty);
  ASSERT_TRUE(file.ok()) << file.error().message();
  asio::io_context loop;
  auto watch = HandleWatch::adopt(loop.get_executor(), std::move(*file));
  // Adopting the file succeeds. The refusal comes as the result of the wait, through the handler,
  // so a caller has to look for it there.
  ASSERT_TRUE(watch.ok()) << watch.error().message;
  const auto ended = wait_within(loop, *watch, 10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, asio::error::operation_not_supported);
}

using AppendedLinesContract = OwnFolder;

TEST_F(AppendedLinesContract, WholeLinesGoAtTheEndAndTheHeldFileTellsItsSizeAndName) {
  auto file = files::open_output_file(root_ / "log", files::OutputStart::at_end);
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE(files::write_all(file->get(), "old\n").ok());
  // The count is in bytes: "one\n" and "two\n" are 4 each, so 8. With the 4 of "old\n" already
  // there the file comes to the 12 that its held size must show.
  EXPECT_EQ(append_whole_lines(file->get(), "one\ntwo\n"), 8u);
  EXPECT_EQ(append_whole_lines(file->get(), ""), 0u);
  EXPECT_EQ(content("log"), "old\none\ntwo\n");
  const auto held = held_file_now(file->get());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->size, 12u);
  EXPECT_TRUE(held->still_named);
  EXPECT_EQ(held_file_now(files::NativeHandle()), std::nullopt);
}

TEST_F(AppendedLinesContract, AHeldFileWhoseNameWasRemovedIsNamedNoMore) {
  if (korvel::testing::under_wine()) {
    GTEST_SKIP() << "Wine tells no removal pending of a file held open (DeletePending) and keeps "
                    "its name until the last handle closes";
  }
  auto file = files::open_output_file(root_ / "log", files::OutputStart::at_end);
  ASSERT_TRUE(file.ok()) << file.error().message();
  // Its name removed (a clear of the logs), the file held open is named no more.
  std::error_code removed;
  fs::remove(root_ / "log", removed);
  ASSERT_FALSE(removed) << removed.message();
  const auto unnamed = held_file_now(file->get());
  // A removed name is not the same as no handle: the open file can still be asked about and gives
  // a value, with just `still_named` false.
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_FALSE(unnamed->still_named);
}

TEST_F(AppendedLinesContract, OnlyTheOwnTailIsTakenBack) {
  auto file = files::open_output_file(root_ / "log", files::OutputStart::empty);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(detail::write_until_stopped(file->get(), "one\ntw"), 6u);
  // Of the 6 bytes written, the first 4 are the whole line "one\n". Taking back 2 removes the
  // started "tw" and leaves the file ending at a line's end.
  EXPECT_TRUE(detail::take_back_own_tail(file->get(), 2));
  EXPECT_EQ(content("log"), "one\n");
  // Another writer's bytes past this handle's position are left alone.
  {
    std::ofstream other(root_ / "log", std::ios::binary | std::ios::app);
    other << "theirs\n";
  }
  // The file is now 4 + 7 = 11 bytes long, and its last 2 are "s\n" of the other writer's line.
  // The call must refuse and leave the content whole.
  EXPECT_FALSE(detail::take_back_own_tail(file->get(), 2));
  EXPECT_EQ(content("log"), "one\ntheirs\n");
}

}  // namespace
}  // namespace korvel::platform
