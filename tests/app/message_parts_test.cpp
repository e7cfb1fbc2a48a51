// A long message a page posts in parts: how the parts are put together, and which are refused.

#include "app/shell/message_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/json/value.h"

namespace korvel::app {
namespace {

// The arguments go id, part_of, index, count, text: id is what the answer to this one part
// carries, while part_of names the message that its parts share.
json::Object part(std::uint64_t id, std::uint64_t of, std::uint64_t index, std::uint64_t count,
                  std::string text) {
  json::Object fields;
  fields.insert("id", json::Value(id));
  fields.insert("part_of", json::Value(of));
  fields.insert("index", json::Value(index));
  fields.insert("count", json::Value(count));
  fields.insert("text", json::Value(std::move(text)));
  return fields;
}

// Works on its own copy of the fields. The cases rely on insert replacing the value that part()
// already set under the same key.
json::Object with(json::Object fields, std::string key, json::Value value) {
  fields.insert(std::move(key), std::move(value));
  return fields;
}

// These are compared as prefixes, so a refusal may go on with details after them.
constexpr std::string_view kOutOfOrder = "a message's parts came out of order";
constexpr std::string_view kAnother = "a message's parts came while another's were under way";
constexpr std::string_view kNotOne = "a message's part is not one";
constexpr std::string_view kTooLarge = "a message's parts are larger than 96 MiB together";

// What a step should do: the part's id answered, the start of why it was refused, or the message
// made whole.
struct Step {
  json::Object fields;
  // Empty when the part's own id is no number, as with "ten"; a refusal then has no id to carry.
  std::optional<std::uint64_t> id;
  // Empty means that the part must be taken.
  std::string_view refused;
  std::optional<std::string> whole;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(MessageParts, PutTogetherInOrderAndRefusedOtherwise) {
  // Two halves reach the bound exactly and are still taken, so the single "x" after them is what
  // goes over it.
  const std::string half(kMaxPageMessage / 2, 'x');
  const std::vector<Case> cases = {
      {"in order, whole at the last part, and a next message after it",
       {{part(10, 5, 0, 3, "{\"id\""), 10, {}, {}},
        {part(11, 5, 1, 3, ":5,"), 11, {}, {}},
        {part(12, 5, 2, 3, "\"cmd\":\"c\"}"), 12, {}, "{\"id\":5,\"cmd\":\"c\"}"},
        {part(13, 6, 0, 1, "z"), 13, {}, "z"}}},
      {"a part skipped gives the message up, and its later parts with it",
       {{part(10, 5, 0, 3, "a"), 10, {}, {}},
        {part(11, 5, 2, 3, "c"), 11, kOutOfOrder, {}},
        {part(12, 5, 1, 3, "b"), 12, kOutOfOrder, {}}}},
      {"a count that changes",
       {{part(10, 5, 0, 3, "a"), 10, {}, {}}, {part(11, 5, 1, 2, "b"), 11, kOutOfOrder, {}}}},
      {"a later part with none under way", {{part(10, 5, 1, 2, "b"), 10, kOutOfOrder, {}}}},
      {"another message's first part while one is under way",
       {{part(10, 5, 0, 2, "a"), 10, {}, {}},
        {part(11, 6, 0, 2, "b"), 11, kAnother, {}},
        {part(12, 6, 0, 1, "b"), 12, {}, "b"}}},
      {"an index past the count", {{part(10, 5, 2, 2, "a"), 10, kNotOne, {}}}},
      {"a text that is not one",
       {{with(part(10, 5, 0, 1, ""), "text", json::Value(7)), 10, kNotOne, {}}}},
      {"no message named",
       {{with(part(10, 0, 0, 1, "a"), "part_of", json::Value(0)), 10, kNotOne, {}}}},
      {"an id the page cannot be answered under",
       {{with(part(10, 5, 0, 1, "a"), "id", json::Value("ten")), std::nullopt, kNotOne, {}}}},
      {"parts past the bound of one message together",
       {{part(10, 5, 0, 3, half), 10, {}, {}},
        {part(11, 5, 1, 3, half), 11, {}, {}},
        {part(12, 5, 2, 3, "x"), 12, kTooLarge, {}},
        {part(13, 6, 0, 1, "fresh"), 13, {}, "fresh"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One assembly lasts through a case, so each step meets what the earlier ones left. In the
    // case of another message's first part, id 11 is refused and message 5 is dropped with it,
    // which is why id 12 can begin message 6 at once and, with a count of 1, complete it.
    MessageAssembly assembly;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i));
      const Step& step = c.steps[i];
      const std::optional<TakenPart> taken = take_message_part(step.fields, assembly);
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(taken->id, step.id);
      if (step.refused.empty()) {
        // The streamed text is evaluated only when the expectation fails, which is when refused
        // holds a value.
        EXPECT_FALSE(taken->refused.has_value()) << *taken->refused;
      } else {
        ASSERT_TRUE(taken->refused.has_value());
        EXPECT_TRUE(taken->refused->starts_with(step.refused)) << *taken->refused;
      }
      // Checked on refused steps too: a refusal must not hand out a message.
      EXPECT_EQ(taken->whole, step.whole);
    }
  }
}

// Without part_of the result is empty rather than a refusal, which lets a caller tell an ordinary
// call from a bad part.
TEST(MessageParts, AMessageWithoutPartOfIsNoPart) {
  json::Object call;
  call.insert("id", json::Value(std::uint64_t{1}));
  call.insert("cmd", json::Value("get_app_version"));
  MessageAssembly assembly;
  EXPECT_FALSE(take_message_part(call, assembly).has_value());
}

}  // namespace
}  // namespace korvel::app
