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

// The types of the two above, with what those leave unset set: reading one of those into one
// of these must leave nothing of it behind.
ServerMessage fuller_output_message() {
  return ServerMessage{ServerMessage::Output{json::Uuid{{1, 2, 3}}, 9, std::string(300, 'y')}};
}

ServerMessage fuller_created_message() {
  ServerMessage::SessionCreated created;
  created.session.working_dir = "/home/dev/projects/a-longer-working-directory";
  created.session.model = "model-large";
  created.session.tags = {"backend", "a tag longer than its short room"};
  created.session.terminal_title = "a title longer than its short room";
  created.session.pty_cols = 120;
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
  json::BufferedDoc doc;
  for (const ServerMessage& held : {output_message(), created_message(), fuller_output_message(),
                                    fuller_created_message(), ServerMessage{}}) {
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
                         ::testing::Values(&output_message, &created_message));

// Reading message after message into one: what the buffered road reads (the tag last, an error)
// replaces the message held just as the streaming road's reads do.
TEST(Envelope, ReadingIntoAHeldMessageAgreesWithReadingANewOne) {
  const std::string texts[] = {
      write_server_message_json(created_message()),
      R"({"session":{"id":"00000000-0000-0000-0000-000000000000","mode":"pty","working_dir":"/w",)"
      R"("created_at":"2026-12-01T10:30:00Z","last_active":"2026-12-01T10:30:00Z",)"
      R"("attached_clients":0},"type":"session_created"})",
      R"({"type":"session_created","session":5})",
      write_server_message_json(output_message()),
      R"({"type":"some_future_message","session":{}})",
  };
  json::BufferedDoc doc;
  ServerMessage held = fuller_created_message();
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
  const ServerMessage message = created_message();
  ASSERT_NE(message.get_if<ServerMessage::SessionCreated>(), nullptr);
  EXPECT_EQ(message.get_if<ServerMessage::SessionCreated>()->session.working_dir, "/srv/app");
  EXPECT_EQ(message.get_if<ServerMessage::Output>(), nullptr);
  EXPECT_EQ(server_message_tag_name(message), "session_created");
}

}  // namespace
}  // namespace korvel
