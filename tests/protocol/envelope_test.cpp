// A message holds its payload in place or on the heap; copies, moves and reads must not care.
// Over the tests' own schema (schema/rules.ks).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testschema/messages.h"
#include "testschema/rules.h"

namespace korvel {
namespace {

using testschema::read_server_message;
using testschema::read_server_message_streaming;
using testschema::ServerMessage;
using testschema::write_server_message_json;

static_assert(codec::kPayloadInPlace<ServerMessage::Chunk>);
static_assert(!codec::kPayloadInPlace<ServerMessage::State>);

ServerMessage chunk_message() {
  return ServerMessage{ServerMessage::Chunk{std::string(200, 'x'), {{7}}, false}};
}

ServerMessage state_message() {
  ServerMessage::State state;
  state.path = "/srv/app";
  state.title = "build";
  return ServerMessage{std::move(state)};
}

// The types of the two above, with what those leave unset set: reading one of those into one
// of these must leave nothing of it behind.
ServerMessage fuller_chunk_message() {
  return ServerMessage{ServerMessage::Chunk{std::string(300, 'y'), {{1, 2, 3}}, true}};
}

ServerMessage fuller_state_message() {
  ServerMessage::State state;
  state.id = json::Uuid{{1, 2, 3}};
  state.path = "/home/dev/projects/a-longer-working-directory";
  state.note = "a note longer than its short room";
  state.tags = {"backend", "a tag longer than its short room"};
  state.title = "a title longer than its short room";
  state.count = 120;
  return ServerMessage{std::move(state)};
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

  ServerMessage other = GetParam() == &chunk_message ? state_message() : chunk_message();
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
  json::BufferedDoc doc;
  for (const ServerMessage& held : {chunk_message(), state_message(), fuller_chunk_message(),
                                    fuller_state_message(), ServerMessage{}}) {
    ServerMessage before = held;
    ASSERT_TRUE(read_server_message_streaming(before, text)) << text;
    EXPECT_EQ(before, original);
    before = held;
    auto into = read_server_message(text, doc, before);
    ASSERT_TRUE(into) << into.error().to_string();
    EXPECT_EQ(before, original);
  }
  auto read = read_server_message(text);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, original);
}

INSTANTIATE_TEST_SUITE_P(InPlaceAndOnTheHeap, EnvelopeTest,
                         ::testing::Values(&chunk_message, &state_message));

// Reading message after message into one: what the buffered road reads (the tag last, an error)
// replaces the message held just as the streaming road's reads do.
TEST(Envelope, ReadingIntoAHeldMessageAgreesWithReadingANewOne) {
  const std::string texts[] = {
      write_server_message_json(state_message()),
      R"({"id":"00000000-0000-0000-0000-000000000000","title":"t","path":"/w","type":"state"})",
      R"({"type":"state","id":"00000000-0000-0000-0000-000000000000","title":5,"path":"/w"})",
      write_server_message_json(chunk_message()),
      R"({"type":"some_future_message","state":{}})",
  };
  json::BufferedDoc doc;
  ServerMessage held = fuller_state_message();
  for (const std::string& text : texts) {
    const auto fresh = read_server_message(text);
    const auto into = read_server_message(text, doc, held);
    ASSERT_EQ(bool(into), bool(fresh)) << text;
    if (fresh) {
      EXPECT_EQ(held, *fresh) << text;
    } else {
      EXPECT_EQ(into.error().to_string(), fresh.error().to_string());
      EXPECT_TRUE(held.holds<ServerMessage::Unknown>()) << text;
    }
  }
}

TEST(Envelope, GetIfNamesOnlyThePayloadHeld) {
  const ServerMessage message = state_message();
  ASSERT_NE(message.get_if<ServerMessage::State>(), nullptr);
  EXPECT_EQ(message.get_if<ServerMessage::State>()->path, "/srv/app");
  EXPECT_EQ(message.get_if<ServerMessage::Chunk>(), nullptr);
  EXPECT_EQ(testschema::server_message_tag_name(message), "state");
}

}  // namespace
}  // namespace korvel
