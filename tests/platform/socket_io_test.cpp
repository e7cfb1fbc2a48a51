// The short exchange on a connected socket: its wait ends at the deadline or at its owner's end,
// and a send or receive tells data, the peer's end and "nothing after all" apart.
#include "platform/socket_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "core/files/handle_linux.h"
#include "core/files/socket_handle_linux.h"

namespace korvel::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Both ends are non-blocking, so a receive with nothing waiting returns at once instead of hanging
// the test. If the pair can't be made both ends stay empty, which is why each test checks `near`
// before using it.
struct SocketPair {
  files::UniqueSocket near;
  files::UniqueSocket far;
  SocketPair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0) {
      near = files::own_socket(ends[0]);
      far = files::own_socket(ends[1]);
    }
  }
};

// A stop token whose owner has ended or not: the read end of a pipe, written to or not.
struct Stop {
  files::UniqueFd read;
  // Held open for as long as the token is in use: closing it would hang up the read end, which a
  // poll reports even when nothing was written.
  files::UniqueFd write;
  explicit Stop(bool ended) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read = files::own_fd(ends[0]);
    write = files::own_fd(ends[1]);
    // The byte is never read back here, so the pipe stays readable and the ended state lasts.
    if (ended) (void)!::write(ends[1], "x", 1);
  }
  files::StopToken token() const { return files::stop_token_of_fd(files::fd_of(read)); }
};

TEST(SocketIo, AWaitEndsAtTheDeadlineAtDataOrAtItsOwnersEnd) {
  struct Case {
    const char* name;
    bool peer_wrote;
    SocketEvent event;
    bool stop_ended;
    milliseconds deadline;
    SocketWait expected;
  };
  // Two cases fix which outcome wins when several hold: a deadline 1 ms in the past gives
  // `timed_out` though data is waiting, and an ended owner gives `stopped` though the socket is
  // ready. The 2000 ms deadlines are only ceilings for waits that should end early; the 50 ms one
  // is meant to run out.
  const Case cases[] = {
      {"nothing to read", false, SocketEvent::readable, false, milliseconds(50),
       SocketWait::timed_out},
      {"a deadline passed already", true, SocketEvent::readable, false, milliseconds(-1),
       SocketWait::timed_out},
      {"the peer wrote", true, SocketEvent::readable, false, milliseconds(2000), SocketWait::ready},
      {"room to write", false, SocketEvent::writable, false, milliseconds(2000), SocketWait::ready},
      {"the owner ended, nothing to read", false, SocketEvent::readable, true, milliseconds(2000),
       SocketWait::stopped},
      {"the owner ended, the socket ready too", true, SocketEvent::readable, true,
       milliseconds(2000), SocketWait::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, so that bytes written for one can't make the next one's socket
    // readable.
    SocketPair pair;
    ASSERT_TRUE(pair.near.valid());
    if (c.peer_wrote) {
      ASSERT_EQ(::write(files::fd_of(pair.far), "hi", 2), 2);
    }
    const Stop stop(c.stop_ended);
    ASSERT_TRUE(stop.read.valid());
    EXPECT_EQ(wait_for_socket(pair.near, c.event, steady_clock::now() + c.deadline, stop.token()),
              c.expected);
  }
}

// The answer has three layers: a failed result is an error, an empty optional means nothing is
// there yet, and a count of 0 means the peer has ended.
TEST(SocketIo, AReceiveTellsDataTheEndAndNothingAfterAllApart) {
  SocketPair pair;
  ASSERT_TRUE(pair.near.valid());
  std::array<char, 8> buffer{};

  const auto nothing = receive_some(pair.near, buffer);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(*nothing);

  const auto sent = send_some(pair.far, "hello");
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, 5u);
  // Room for 3 of the 5 bytes: "hel" is taken and "lo" stays queued in the socket for the read
  // after the close.
  const auto got = receive_some(pair.near, std::span<char>(buffer).first(3));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::string_view(buffer.data(), **got), "hel");

  // Assigning an empty owner closes the far end. Bytes sent before the close are still delivered,
  // so the end shows only on the receive after "lo".
  pair.far = files::UniqueSocket();
  const auto rest = receive_some(pair.near, buffer);
  ASSERT_TRUE(rest && *rest);
  EXPECT_EQ(std::string_view(buffer.data(), **rest), "lo");
  const auto ended = receive_some(pair.near, buffer);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(**ended, 0u);
}

TEST(SocketIo, ASendToAPeerThatIsGoneIsAnErrorAndNoSignal) {
  SocketPair pair;
  ASSERT_TRUE(pair.near.valid());
  pair.far = files::UniqueSocket();
  // Without the send's own guard, SIGPIPE would end this test program here.
  const auto sent = send_some(pair.near, "late");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace korvel::platform
