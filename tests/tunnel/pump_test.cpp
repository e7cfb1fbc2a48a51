#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include <string>
#include <vector>

#include "tests/tunnel/pipe.h"
#include "tunnel/pump.h"

namespace korvel::tunnel {
namespace {

// The in-memory pipe and its helpers.
using namespace korvel::tunnel::testing;

using Kind = TunnelMessage::Kind;

struct Pumped {
  boost::asio::io_context io;
  std::shared_ptr<PipeState> pipe = std::make_shared<PipeState>(io.get_executor());
  std::unique_ptr<TunnelStream> stream = spawn_tunnel_pump(
      io.get_executor(), std::make_shared<PipeSender>(pipe), std::make_shared<PipeReceiver>(pipe));

  Status<IoError> send(TunnelMessage message) {
    auto sent = run_bounded(io, stream->send(std::move(message)));
    settle(io);
    return sent;
  }
  Result<std::optional<TunnelMessage>, IoError> next() {
    auto item = run_bounded(io, stream->next());
    settle(io);
    return item;
  }
};

TEST(TunnelPump, ApplicationMessagesBecomeFrames) {
  Pumped p;
  ASSERT_TRUE(p.send({Kind::text, "t"}).ok());
  ASSERT_TRUE(p.send({Kind::binary, "b"}).ok());
  ASSERT_TRUE(p.send({Kind::ping, "p"}).ok());
  ASSERT_TRUE(p.send({Kind::pong, "q"}).ok());
  ASSERT_TRUE(p.send({Kind::raw, "ignored"}).ok());
  EXPECT_EQ(p.pipe->written,
            frame_bytes(0, "t") + frame_bytes(1, "b") + frame_bytes(2, "p") + frame_bytes(3, "q"));
  EXPECT_FALSE(p.pipe->finished);
}

TEST(TunnelPump, CloseIsTheLastFrameAndLaterSendsFail) {
  Pumped p;
  ASSERT_TRUE(p.send({Kind::close, "going away"}).ok());
  EXPECT_EQ(p.pipe->written, frame_bytes(4, ""));
  EXPECT_TRUE(p.pipe->finished);
  auto later = p.send({Kind::text, "too late"});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().kind, IoError::Kind::broken_pipe);
  EXPECT_EQ(later.error().message, "tunnel closed");
  EXPECT_EQ(p.pipe->written, frame_bytes(4, ""));
}

TEST(TunnelPump, FramesQueuedBehindACloseAreNeverWritten) {
  Pumped p;
  // Queued together before the writer runs.
  boost::asio::co_spawn(p.io, testing::as_optional(p.stream->send({Kind::close, {}})),
                        boost::asio::detached);
  boost::asio::co_spawn(p.io, testing::as_optional(p.stream->send({Kind::text, "after"})),
                        boost::asio::detached);
  settle(p.io);
  EXPECT_EQ(p.pipe->written, frame_bytes(4, ""));
}

TEST(TunnelPump, PingIsAnsweredBeforeTheApplicationSeesIt) {
  Pumped p;
  p.pipe->feed(frame_bytes(2, "abc"));
  settle(p.io);
  EXPECT_EQ(p.pipe->written, frame_bytes(3, "abc"));
  auto item = p.next();
  ASSERT_TRUE(item.ok() && *item);
  EXPECT_EQ(**item, (TunnelMessage{Kind::ping, "abc"}));
}

TEST(TunnelPump, OversizedFirstFrameIsOneErrorThenTheEnd) {
  Pumped p;
  p.pipe->feed(frame_bytes(1, std::string(300'000, 'x')));
  settle(p.io);
  auto item = p.next();
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().message, "tunnel frame of 300000 bytes exceeds the 262144 byte limit");
  auto end = p.next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  EXPECT_EQ(p.pipe->consumed, 5u);
}

TEST(TunnelPump, SecondFrameWaitsUntilTheFirstIsTaken) {
  Pumped p;
  const std::string first = frame_bytes(0, "first");
  const std::string big(300'000, 'y');  // over the first-frame limit, fine afterwards
  p.pipe->feed(first + frame_bytes(1, big));
  settle(p.io);
  EXPECT_EQ(p.pipe->consumed, first.size());
  auto one = p.next();
  ASSERT_TRUE(one.ok() && *one);
  EXPECT_EQ((*one)->data, "first");
  EXPECT_EQ(p.pipe->consumed, first.size());
  auto two = p.next();
  ASSERT_TRUE(two.ok() && *two) << (two.ok() ? "" : two.error().message);
  EXPECT_EQ((*two)->data, big);
}

TEST(TunnelPump, PeerEndsWithOrWithoutClose) {
  struct Case {
    std::string name;
    std::string peer;
    std::vector<TunnelMessage> seen;
  };
  const std::vector<Case> cases = {
      {"finish without close",
       frame_bytes(0, "a") + frame_bytes(1, "b"),
       {{Kind::text, "a"}, {Kind::binary, "b"}}},
      // Nothing after a close is read.
      {"close",
       frame_bytes(0, "a") + frame_bytes(4, "") + frame_bytes(0, "unread"),
       {{Kind::text, "a"}, {Kind::close, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pumped p;
    p.pipe->feed(c.peer);
    p.pipe->finish_peer();
    settle(p.io);
    for (const TunnelMessage& expected : c.seen) {
      auto item = p.next();
      ASSERT_TRUE(item.ok() && *item);
      EXPECT_EQ(**item, expected);
    }
    auto end = p.next();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(*end);
    // The reader has ended: the writer closes and finishes the stream once the sink goes.
    p.stream->close_sink();
    settle(p.io);
    EXPECT_EQ(p.pipe->written, frame_bytes(4, ""));
    EXPECT_TRUE(p.pipe->finished);
  }
}

TEST(TunnelPump, ClosingTheSinkKeepsTheStreamOpenWhileTheReaderRuns) {
  Pumped p;
  p.stream->close_sink();
  settle(p.io);
  EXPECT_FALSE(p.pipe->finished);
  // The reader still answers pings.
  p.pipe->feed(frame_bytes(2, "k"));
  settle(p.io);
  EXPECT_EQ(p.pipe->written, frame_bytes(3, "k"));
  auto ping = p.next();
  ASSERT_TRUE(ping.ok() && *ping);
  p.pipe->finish_peer();
  settle(p.io);
  auto end = p.next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
  EXPECT_EQ(p.pipe->written, frame_bytes(3, "k") + frame_bytes(4, ""));
  EXPECT_TRUE(p.pipe->finished);
}

TEST(TunnelPump, DroppingTheStreamClosesIt) {
  Pumped p;
  p.pipe->feed(frame_bytes(0, "unconsumed"));
  settle(p.io);
  p.stream.reset();
  settle(p.io);
  EXPECT_EQ(p.pipe->written, frame_bytes(4, ""));
  EXPECT_TRUE(p.pipe->finished);
}

TEST(TunnelPump, AWriteFailureEndsTheWriterSilently) {
  Pumped p;
  p.pipe->fail_writes = true;
  ASSERT_TRUE(p.send({Kind::text, "lost"}).ok());
  auto later = p.send({Kind::text, "refused"});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message, "tunnel closed");
  EXPECT_FALSE(p.pipe->finished);
}

TEST(TunnelPump, SixteenQueuedFramesHoldTheReader) {
  Pumped p;
  std::string peer;
  for (int i = 0; i < 40; ++i) peer += frame_bytes(1, std::to_string(i));
  p.pipe->feed(peer);
  settle(p.io);
  ASSERT_TRUE(p.next().ok());  // the first frame, so later ones are admitted
  (void)p.next();
  // 16 waiting in the queue and one read and waiting for room; the rest untouched.
  const std::size_t per = frame_bytes(1, "10").size();
  EXPECT_LT(p.pipe->consumed, 20 * per);
  for (int i = 2; i < 40; ++i) {
    auto item = p.next();
    ASSERT_TRUE(item.ok() && *item);
    EXPECT_EQ((*item)->data, std::to_string(i));
  }
}

}  // namespace
}  // namespace korvel::tunnel
