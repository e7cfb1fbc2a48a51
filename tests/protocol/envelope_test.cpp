// A message holds its payload in place or on the heap; copies, moves and reads must not care.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel {
namespace {

using proto::ServerMessage;

static_assert(codec::kPayloadInPlace<ServerMessage::Output>);
static_assert(!codec::kPayloadInPlace<ServerMessage::SessionCreated>);

ServerMessage output_message() {
  return ServerMessage{ServerMessage::Output{json::Uuid{}, 7, std::string(200, 'x')}};
}

ServerMessage created_message() {
  ServerMessage::SessionCreated created;
  created.session.working_dir = "/srv/app";
  created.session.name = "build";
  return ServerMessage{std::move(created)};
}

class EnvelopeTest : public ::testing::TestWithParam<ServerMessage (*)()> {};

TEST_P(EnvelopeTest, CopiesMovesAndAssignsKeepThePayload) {
  const ServerMessage original = GetParam()();
  const std::string text = write_server_message_json(original);

  ServerMessage copy = original;
  EXPECT_EQ(copy, original);
  ServerMessage moved = std::move(copy);
  EXPECT_EQ(moved, original);
  // What was moved from is an empty message, still usable.
  EXPECT_TRUE(copy.holds<ServerMessage::Unknown>());
  copy = moved;
  EXPECT_EQ(write_server_message_json(copy), text);

  ServerMessage other = GetParam() == &output_message ? created_message() : output_message();
  EXPECT_NE(other, original);
  other = original;
  EXPECT_EQ(other, original);
  other = std::move(moved);
  EXPECT_EQ(write_server_message_json(other), text);
  const ServerMessage& same = other;
  other = same;
  EXPECT_EQ(other, original);
}

TEST_P(EnvelopeTest, ReadingReplacesWhateverWasHeld) {
  const ServerMessage original = GetParam()();
  const std::string text = write_server_message_json(original);
  for (ServerMessage before : {output_message(), created_message(), ServerMessage{}}) {
    ASSERT_TRUE(read_server_message_streaming(before, text)) << text;
    EXPECT_EQ(before, original);
  }
  auto read = read_server_message(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, original);
}

INSTANTIATE_TEST_SUITE_P(InPlaceAndOnTheHeap, EnvelopeTest,
                         ::testing::Values(&output_message, &created_message));

TEST(Envelope, GetIfNamesOnlyThePayloadHeld) {
  const ServerMessage message = created_message();
  ASSERT_NE(message.get_if<ServerMessage::SessionCreated>(), nullptr);
  EXPECT_EQ(message.get_if<ServerMessage::SessionCreated>()->session.working_dir, "/srv/app");
  EXPECT_EQ(message.get_if<ServerMessage::Output>(), nullptr);
  EXPECT_EQ(server_message_tag_name(message), "session_created");
}

}  // namespace
}  // namespace korvel
