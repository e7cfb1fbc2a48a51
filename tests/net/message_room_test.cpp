// The room a WebSocket message is read into, filled the way the WebSocket layer fills it: room
// asked for the rest of each frame (a first guess before a message's first header), and whatever
// one socket read brought committed. Whatever the framing, the message comes out as it was sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/detail/message_room.h"

namespace korvel::net::detail {
namespace {

constexpr std::size_t kFirstGuess = 1536;

std::string joined(const MessageRoom& room) {
  const auto buffer = room.data();
  return std::string(static_cast<const char*>(buffer.data()), buffer.size());
}

// How the room is asked for the rest of a frame: all of it at once, or in the steps the
// WebSocket reader takes, which follow what has arrived.
enum class Asking { whole_frame, in_steps };

// Reads `message` cut into frames of `frame_sizes` (the last repeating), each socket read bringing
// at most `read_size` bytes.
std::string read_framed(const std::string& message, std::vector<std::size_t> frame_sizes,
                        std::size_t read_size, std::size_t limit = 0,
                        Asking asking = Asking::whole_frame) {
  MessageRoom room(limit);
  std::size_t at = 0;
  std::size_t frame = 0;
  bool first = true;
  while (at < message.size() || first) {
    const std::size_t frame_size =
        std::min(frame_sizes[std::min(frame, frame_sizes.size() - 1)], message.size() - at);
    std::size_t left = frame_size;
    do {
      std::size_t asked = first ? kFirstGuess : std::max(left, std::size_t{1});
      if (asking == Asking::in_steps) {
        asked = room.next_room(asked);
        // The room never runs ahead of what arrived by more than it holds (or a first step).
        EXPECT_LE(asked, std::max(MessageRoom::kFirstStep, room.size()));
      }
      auto room_for = room.prepare(asked);
      EXPECT_EQ(room_for.size(), asked);
      const std::size_t n = std::min({left, read_size, asked});
      std::memcpy(room_for.data(), message.data() + at, n);
      room.commit(n);
      at += n;
      left -= n;
      first = false;
    } while (left > 0);
    ++frame;
  }
  EXPECT_EQ(room.size(), message.size());
  EXPECT_EQ(joined(room), message);
  return room.take();
}

TEST(MessageRoom, AMessageComesOutAsSentWhateverItsFrames) {
  std::string message(3 * MessageRoom::kGrowBytes + 12345, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 131 + i / 7);
  struct Case {
    const char* name;
    std::vector<std::size_t> frames;
    std::size_t read_size;
  };
  const std::vector<Case> cases = {
      {"one frame", {message.size()}, 65536},
      {"one frame, one read", {message.size()}, message.size()},
      {"frames of 4096", {4096}, 65536},
      {"frames of 1000, short reads", {1000}, 333},
      {"a head's worth, then one large frame", {MessageRoom::kHeadBytes, message.size()}, 100000},
      {"frames larger than a growth step", {MessageRoom::kGrowBytes + 1}, 1 << 20},
      {"frames of odd sizes", {4093, 65537, 7}, 9999},
      {"a byte, then the rest", {1, message.size()}, 8192},
  };
  // With no limit, and with a limit the message just fits; the room asked for whole frames
  // or in steps.
  for (Asking asking : {Asking::whole_frame, Asking::in_steps}) {
    for (std::size_t limit : {std::size_t{0}, message.size()}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(limit) +
                     (asking == Asking::in_steps ? ", in steps" : ""));
        EXPECT_EQ(read_framed(message, c.frames, c.read_size, limit, asking), message);
      }
    }
  }
}

TEST(MessageRoom, ShortAndEmptyMessages) {
  for (const std::string& message : {std::string(), std::string("x"), std::string(5000, 'y')}) {
    EXPECT_EQ(read_framed(message, {7}, 3), message);
  }
}

TEST(MessageRoom, AMessageInOneFrameIsReservedOnceAtItsLength) {
  MessageRoom room;
  const std::size_t length = 5 * MessageRoom::kGrowBytes + 17;
  room.prepare(kFirstGuess);
  room.commit(100);
  room.prepare(length - 100);
  EXPECT_GE(room.capacity(), length);
  EXPECT_LT(room.capacity(), length + length / 2);
  room.commit(length - 100);
  const char* const placed = static_cast<const char*>(room.data().data());
  std::string whole = room.take();
  EXPECT_EQ(whole.size(), length);
  EXPECT_EQ(whole.data(), placed);
}

// However a message is cut, no room is reserved past the limit.
TEST(MessageRoom, NoRoomPastTheLimit) {
  const std::size_t limit = 3 * MessageRoom::kGrowBytes;
  MessageRoom room(limit);
  std::size_t at = 0;
  while (at < limit) {
    const std::size_t n = std::min<std::size_t>(4096, limit - at);
    room.prepare(n);
    room.commit(n);
    at += n;
    EXPECT_LE(room.capacity(), limit + 4096);
  }
  EXPECT_THROW(room.prepare(1), std::length_error);
  EXPECT_EQ(room.take().size(), limit);
}

TEST(MessageRoom, RoomNotCommittedIsGivenUp) {
  MessageRoom room;
  std::memcpy(room.prepare(10).data(), "abcdefghij", 10);
  room.commit(4);
  std::memcpy(room.prepare(3).data(), "xyz", 3);
  room.commit(3);
  EXPECT_EQ(room.take(), "abcdxyz");
  EXPECT_EQ(room.size(), 0u);
}

}  // namespace
}  // namespace korvel::net::detail
