// The command line reads node messages with its own tables (client/korvel.messages): a message
// it reads is read as before, and any other is passed over, its tag kept and its content checked
// as JSON only. This program is linked with those tables, so it may name only listed messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "node/incoming.h"
#include "protocol/connection.h"
#include "protocol/messages.h"

namespace korvel::node {
namespace {

TEST(PassedOver, AMessageNotReadIsItsTagAloneWhateverItsContent) {
  struct Case {
    const char* name;
    std::string text;
    // The tag read and the diagnostic text, or none where the text is refused.
    std::optional<std::string> tag;
    std::string printed = "";
  } cases[] = {
      {"not read, its content the wrong type", R"({"type":"detached","session_id":42})", "detached",
       "Detached { .. }"},
      {"not read, its content missing", R"({"type":"detached"})", "detached", "Detached { .. }"},
      {"not read, its content as declared",
       R"({"session_id":"11111111-1111-4111-8111-111111111111","type":"detached"})", "detached",
       "Detached { .. }"},
      {"not read, but not JSON", R"({"type":"detached","session_id":})", std::nullopt},
      {"not read, with text after it", R"({"type":"detached"} {})", std::nullopt},
      {"read, its content the wrong type", R"({"type":"error","message":5})", std::nullopt},
      {"read, its content missing", R"({"type":"error"})", std::nullopt},
      {"read", R"({"type":"error","message":"no such session"})", "error",
       R"(Error { message: "no such session" })"},
      {"a tag nobody declared", R"({"type":"from_a_newer_node","x":[1]})", "unknown", "Unknown"},
  };
  json::BufferedDoc doc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_node_text(c.text, doc);
    ASSERT_EQ(message.ok(), c.tag.has_value());
    if (!message) continue;
    EXPECT_EQ(server_message_tag_name(*message), *c.tag);
    EXPECT_EQ(diagnostic_text(*message), c.printed);
    // Copied and compared as any message is.
    const ServerMessage copy = *message;
    EXPECT_EQ(copy, *message);
  }
}

TEST(PassedOver, AMessageReadKeepsItsContent) {
  json::BufferedDoc doc;
  auto message = read_node_text(R"({"type":"error","message":"no such session"})", doc);
  ASSERT_TRUE(message.ok());
  const auto* error = message->get_if<ServerMessage::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "no such session");
}

}  // namespace
}  // namespace korvel::node
