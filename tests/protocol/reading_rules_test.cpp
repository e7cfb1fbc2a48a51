// Rules of the reading engine that hold for every type, each shown once over the tests' own
// schema (schema/rules.ks): how deep a value may nest, how many values a message may hold, which
// base64 is taken as bytes, and the forms an enum without data is read from. The cases of each
// family of the protocol are in cases/.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "testschema/messages.h"
#include "testschema/rules.h"

namespace korvel::testing {
namespace {

namespace ts = testschema;

// Reads `text` as a `T` on the buffered road of node messages and writes it again.
template <class T>
std::string read_and_write(const std::string& text) {
  auto read = codec::read_json_text<T>(text);
  return read ? codec::to_json_text(*read) : "error: " + read.error().message;
}

// The same for a document read straight from its text.
template <class T>
std::string read_document_and_write(const std::string& text) {
  auto read = codec::read_json_text_document<T>(text);
  return read ? codec::to_json_text(*read) : "error: " + read.error().to_string();
}

TEST(ReadingRules, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // The record is the first level; an unknown key's arrays the others.
  const auto nested = [](int levels) {
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(read_document_and_write<ts::Settings>(nested(127)), R"({"names":{}})");
  EXPECT_EQ(read_document_and_write<ts::Settings>(nested(128)),
            "error: recursion limit exceeded at line 1 column 132");
  // The same where a record two levels down reads the nested value itself.
  const auto in_state = [](int levels) {
    return R"([{"leaf":{"state":)" + std::string(levels - 3, '[') + std::string(levels - 3, ']') +
           "}}]";
  };
  using Branches = std::vector<ts::Branch>;
  EXPECT_EQ(read_document_and_write<Branches>(in_state(127)).substr(0, 10), R"([{"leaf":{)");
  EXPECT_EQ(read_document_and_write<Branches>(in_state(128)),
            "error: recursion limit exceeded at line 1 column 143");
  // And where records hold records, on documents and on the buffered road of node messages: a
  // group of shapes is two levels, the dot inside it one.
  const auto groups = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += R"({"kind":"group","shapes":[)";
    text += R"({"kind":"dot"})";
    for (int i = 0; i < count; ++i) text += "]}";
    return text;
  };
  EXPECT_EQ(read_document_and_write<ts::Shape>(groups(63)), groups(63));
  EXPECT_EQ(read_document_and_write<ts::Shape>(groups(64)),
            "error: recursion limit exceeded at line 1 column 1664");
  EXPECT_EQ(read_and_write<ts::Shape>(groups(63)), groups(63));
  EXPECT_EQ(read_and_write<ts::Shape>(groups(64)),
            "error: recursion limit exceeded at line 1 column 1664");
}

// A message of tiny values costs a bounded multiple of its text: past the budget it is refused,
// on the direct road (the tag first) and on the buffered one (the tag last), whether the values
// are a list's elements or a map's entries, each by its own bound and in its words: the list of
// empty strings by the count of values a buffered document keeps, the map by the budget of what
// its values cost in memory.
TEST(ReadingRules, AMessageOfCountlessValuesIsRefused) {
  const std::string id = R"("id":"11111111-1111-4111-8111-111111111111")";
  std::string lines = R"("lines":[)";
  for (int i = 0; i < 9'000'000; ++i) lines += i == 0 ? "\"\"" : ",\"\"";
  lines += "]";
  std::string entries = R"("entries":{)";
  for (int i = 0; i < 2'000'000; ++i) {
    entries += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
  }
  entries += "}";
  const std::string budget =
      "the message holds more values than this program reads (over 128 MiB in memory)";
  const std::string count = "the text holds more values than this program reads (over 8388608)";
  const struct {
    std::string_view type;
    const std::string& values;
    const std::string& tag_first;
    const std::string& tag_last;
  } messages[] = {{"history", lines, count, count}, {"index", entries, budget, budget}};
  for (const auto& m : messages) {
    const std::string tag = R"("type":")" + std::string(m.type) + "\"";
    for (const auto& [text, words] :
         {std::pair{"{" + tag + "," + id + "," + m.values + "}", m.tag_first},
          std::pair{"{" + m.values + "," + id + "," + tag + "}", m.tag_last}}) {
      const auto read = ts::read_server_message(text);
      ASSERT_FALSE(read) << text.substr(0, 40);
      EXPECT_TRUE(read.error().to_string().starts_with(words))
          << m.type << " " << text.substr(0, 12) << ": " << read.error().to_string();
    }
  }
}

// Only canonical padded standard base64 is taken as bytes.
TEST(ReadingRules, BytesAreCanonicalBase64) {
  const std::string head = R"({"type":"chunk","name":"f","last":true,"data":)";
  for (const char* bad : {R"("AQ")", R"("AR==")", R"("AQ==\n")", R"("A-==")"}) {
    EXPECT_FALSE(ts::read_server_message(head + bad + "}")) << bad;
  }
  auto m = ts::read_server_message(head + R"("/+8A")" + "}");
  ASSERT_TRUE(m);
  const auto& chunk = m->get<ts::ServerMessage::Chunk>();
  EXPECT_EQ(chunk.data.data, (std::vector<std::uint8_t>{0xff, 0xef, 0x00}));
}

// Enums without data: each is read from its name, or from an object whose one key is the name
// and whose value is null or empty, and every such enum refuses the other forms with the same
// texts. The writers give the plain name.
struct UnitEnum {
  std::string (*read)(const std::string& text);
  std::string_view name;      // one of its names
  std::string_view expected;  // how the unknown-variant error lists its names
};

const UnitEnum kUnitEnums[] = {
    {&read_and_write<ts::Side>, "right", "`left` or `right`"},
    {&read_and_write<ts::Stage>, "in_progress", "one of `queued`, `in_progress`, `done`, `failed`"},
};

TEST(ReadingRules, EveryUnitEnumReadsTheSameForms) {
  for (const UnitEnum& e : kUnitEnums) {
    SCOPED_TRACE(e.name);
    const std::string name = "\"" + std::string(e.name) + "\"";
    const std::string capital = "\"" + std::string(1, static_cast<char>(e.name[0] - 'a' + 'A')) +
                                std::string(e.name.substr(1)) + "\"";
    const std::string unknown = "error: unknown variant `" + capital.substr(1, capital.size() - 2) +
                                "`, expected " + std::string(e.expected);
    const std::pair<std::string, std::string> cases[] = {
        {name, name},
        {"{" + name + ":null}", name},
        {"{" + name + ":{}}", name},
        // Names are matched exactly.
        {capital, unknown},
        {"{" + capital + ":null}", unknown},
        {"{" + name + ":true}", "error: invalid type: boolean `true`, expected unit"},
        {"{" + name + ":{\"a\":null}}", "error: invalid type: map, expected unit"},
        {"{" + name + ":[]}", "error: invalid type: sequence, expected unit"},
        {"{}", "error: invalid value: map, expected map with a single key"},
        {"{" + name + ":null," + name + ":null}",
         "error: invalid value: map, expected map with a single key"},
        {"0", "error: invalid type: integer `0`, expected string or map"},
        {"null", "error: invalid type: null, expected string or map"},
        {"[" + name + "]", "error: invalid type: sequence, expected string or map"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(e.read(input), expected) << input;
  }
}

}  // namespace
}  // namespace korvel::testing
