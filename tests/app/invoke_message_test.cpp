// An invocation's payload as a page or a headless line sends it: the bytes of its "body_base64",
// else its "args", else an empty object; a "body_base64" that is not base64 is refused, never
// taken for an empty body.

#include "app/shell/invoke_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvel::app {
namespace {

InvokeMessage message_of(const std::string& text) {
  auto read = read_invoke_message(text);
  EXPECT_TRUE(read) << text;
  return read ? std::move(*read) : InvokeMessage{};
}

TEST(InvokeMessage, APayloadIsTheBodysBytesOrTheArgumentsAndABodyThatIsNoBase64IsRefused) {
  struct Case {
    const char* line;
    bool taken;
    // The bytes of the body, when the payload is bytes.
    std::vector<std::uint8_t> bytes;
    // The JSON of the payload, when it is a value.
    const char* value;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"c","body_base64":"AAE="})", true, {0, 1}, nullptr},
      {R"({"id":1,"cmd":"c","body_base64":""})", true, {}, nullptr},
      {R"({"id":1,"cmd":"c","body_base64":"AAE=","args":{"a":1}})", true, {0, 1}, nullptr},
      {R"({"id":1,"cmd":"c","args":{"a":1}})", true, {}, R"({"a":1})"},
      {R"({"id":1,"cmd":"c"})", true, {}, "{}"},
      {R"({"id":1,"cmd":"c","body_base64":"not base64!"})", false, {}, nullptr},
      {R"({"id":1,"cmd":"c","body_base64":"AAE"})", false, {}, nullptr},
      {R"({"id":1,"cmd":"c","body_base64":"AA=E","args":{"a":1}})", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    InvokeMessage message = message_of(c.line);
    Call call;
    call.payload = json::Value(std::string("untouched"));
    ASSERT_EQ(take_call_payload(message, call), c.taken);
    if (!c.taken) continue;
    if (c.value == nullptr) {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
      ASSERT_NE(bytes, nullptr) << "not taken as bytes";
      EXPECT_EQ(*bytes, c.bytes);
    } else {
      const auto* value = std::get_if<json::Value>(&call.payload);
      ASSERT_NE(value, nullptr) << "not taken as a value";
      EXPECT_EQ(json::to_compact(*value), c.value);
    }
  }
}

}  // namespace
}  // namespace korvel::app
