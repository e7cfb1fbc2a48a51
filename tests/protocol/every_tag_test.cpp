// Every declared message of both directions, built with its defaults, is written and read back
// as the same message on each road: straight from the text, buffered, and from a parsed JSON
// value, and written into a JSON value and read from it. A tag whose writer and reader disagree
// shows up here even when no table covers it.
#include <gtest/gtest.h>

#include <string>

#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"

namespace korvel::testing {
namespace {

template <class Message>
std::string tag_of(const Message& m) {
  if constexpr (std::is_same_v<Message, ServerMessage>) {
    return std::string(server_message_tag_name(m));
  } else {
    return std::string(client_message_tag_name(m));
  }
}

// What went wrong for the message, or empty when every road gives it back.
template <class Message>
std::string trip_fault(const Message& m) {
  const std::string text = codec::to_json_text(m);
  if constexpr (std::is_same_v<Message, ServerMessage>) {
    auto text_road = read_server_message(text);
    if (!text_road) return "text road: " + text_road.error().to_string() + " in " + text;
    if (!(*text_road == m)) return "text road gives " + codec::to_json_text(*text_road);
    json::BufferedDoc doc;
    auto buffered = read_server_message_buffered(text, doc);
    if (!buffered) return "buffered road: " + buffered.error().to_string() + " in " + text;
    if (!(*buffered == m)) return "buffered road gives " + codec::to_json_text(*buffered);
  } else {
    auto text_road = read_client_message(text);
    if (!text_road) return "text road: " + text_road.error().to_string() + " in " + text;
    if (!(*text_road == m)) return "text road gives " + codec::to_json_text(*text_road);
  }
  auto parsed = json::parse_value(text);
  if (!parsed) return "not JSON: " + text;
  auto from_value = codec::read_from_json_value<Message>(*parsed);
  if (!from_value) return "value road: " + from_value.error().message + " in " + text;
  if (!(*from_value == m)) return "value road gives " + codec::to_json_text(*from_value);
  auto written_value = codec::read_from_json_value<Message>(proto::to_json_value(m));
  if (!written_value) return "written value: " + written_value.error().message;
  if (!(*written_value == m)) return "written value gives " + codec::to_json_text(*written_value);
  return {};
}

template <class Message, class Payloads>
void expect_every_tag_round_trips() {
  for (std::size_t i = 0; i < Payloads::kCount; ++i) {
    if (i == Payloads::kUnknown) continue;
    Message m;
    m.emplace_at(i);
    const std::string fault = trip_fault(m);
    EXPECT_EQ(fault, "") << tag_of(m);
  }
}

TEST(EveryTag, NodeMessagesComeBackOnEveryRoad) {
  expect_every_tag_round_trips<ServerMessage, proto::ServerMessagePayloads>();
}

TEST(EveryTag, RequestsComeBackOnEveryRoad) {
  expect_every_tag_round_trips<ClientMessage, proto::ClientMessagePayloads>();
}

}  // namespace
}  // namespace korvel::testing
