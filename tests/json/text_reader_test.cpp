#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "protocol/json/buffered.h"
#include "protocol/json/value.h"

namespace korvel::json {
namespace {

// Parses with the sorted-tree road and renders the value compactly, or "error: <text>".
std::string check(std::string_view text) {
  auto v = parse_value(text);
  if (!v) return "error: " + v.error().to_string();
  return to_compact(*v);
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(TextReader, ValuesAndErrors) {
  const Case cases[] = {
      // Numbers keep their kind; -0, fractions and out-of-range integers are floats.
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"-0", "-0.0"},
      {"1.0", "1.0"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {"[0.1,1e20,1.5e-7,123456.789]", "[0.1,1e20,1.5e-7,123456.789]"},
      // Strings: every escape read, surrogate pairs joined, non-ASCII kept.
      {R"("a\"\\\/\b\f\n\r\tz")", R"("a\"\\/\b\f\n\r\tz")"},
      {R"("\u00e9\ud83d\ude00é")", "\"é😀é\""},
      {R"("\u0001\u007f")", "\"\\u0001\x7f\""},
      // Objects: keys sorted by bytes, the later duplicate wins.
      {R"({"b":1,"a":2,"b":3,"B":4})", R"({"B":4,"a":2,"b":3})"},
      {" \n\t{ } ", "{}"},
      // Errors with their positions (line and column of the last byte taken, or the one looked at).
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {"x", "error: expected value at line 1 column 1"},
      {"\n  x", "error: expected value at line 2 column 3"},
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"trux", "error: expected ident at line 1 column 4"},
      {"[1] x", "error: trailing characters at line 1 column 5"},
      {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
      {"{1:2}", "error: key must be a string at line 1 column 2"},
      {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[1", "error: EOF while parsing a list at line 1 column 2"},
      {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "error: invalid escape at line 1 column 3"},
      {"\"\\u12\"", "error: EOF while parsing a string at line 1 column 6"},
      {"\"\\udc00\"", "error: lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "3"},
      {"\"\xff\"", "error: invalid unicode code point at line 1 column 3"},
      {"01", "error: invalid number at line 1 column 2"},
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"-x", "error: invalid number at line 1 column 2"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"1.x", "error: invalid number at line 1 column 3"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"1e400", "error: number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.input), c.expected) << "input: " << c.input;
}

// Small and large objects are ordered by different means; both keep the last of equal keys.
TEST(TextReader, ObjectsOfAnySizeSortTheirKeysAndKeepTheLaterDuplicate) {
  EXPECT_EQ(check(R"({"c":1,"a":2,"c":3,"b":4,"c":5,"a":6})"), R"({"a":6,"b":4,"c":5})");
  for (const int count : {8, 32, 33, 200}) {
    std::string text = "{";
    std::string expected = "{";
    for (int i = count - 1; i >= 0; --i) {
      const std::string key = "\"k" + std::to_string(1000 + i) + "\":";
      text += key + "0," + key + std::to_string(i) + (i == 0 ? "}" : ",");
    }
    for (int i = 0; i < count; ++i) {
      expected += "\"k" + std::to_string(1000 + i) + "\":" + std::to_string(i) +
                  (i + 1 == count ? "}" : ",");
    }
    EXPECT_EQ(check(text), expected) << count << " keys";
  }
}

// Keys are ordered by their first eight bytes as a number and only then by the rest: keys that
// end within those bytes, share them, carry a zero byte or bytes beyond ASCII, were escaped (and
// so do not view the text), or stand near the end of the text.
TEST(TextReader, KeysOrderByTheirBytesWhateverTheirLengthOrForm) {
  const Case cases[] = {
      {R"({"ab\u0000":1,"ab":2,"a\u0000b":3})", R"({"a\u0000b":3,"ab":2,"ab\u0000":1})"},
      {R"({"abcdefgh\u0000":1,"abcdefgh":2})", R"({"abcdefgh":2,"abcdefgh\u0000":1})"},
      {R"({"é":1,"z":2,"~":3})", R"({"z":2,"~":3,"é":1})"},
      {R"({"b":1,"\u0062":2,"a":3,"\u0061bcdefghijk":4,"abcdefghijk":5})",
       R"({"a":3,"abcdefghijk":5,"b":2})"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"y":{"b":[{"d":1,"c":2}],"a":null},"x":0})",
       R"({"x":0,"y":{"a":null,"b":[{"c":2,"d":1}]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.input), c.expected) << "input: " << c.input;
}

// A value owns what it holds: copies are equal and independent, and a value moved or assigned
// out of a container it holds survives the container.
TEST(ValueTree, CopiesAndMovesKeepTheWholeTree) {
  auto parsed =
      parse_value(R"({"a":[1,-2,2.5,true,null,"long enough to leave the string"],"b":{}})");
  ASSERT_TRUE(parsed);
  Value copy = *parsed;
  EXPECT_EQ(copy, *parsed);
  copy.as_object().insert("c", Value("x"));
  EXPECT_NE(copy, *parsed);
  EXPECT_EQ(to_compact(*parsed),
            R"({"a":[1,-2,2.5,true,null,"long enough to leave the string"],"b":{}})");

  const Value* a = parsed->as_object().find("a");
  ASSERT_NE(a, nullptr);
  Value list = *a;
  list = std::move(list.as_array()[5]);
  EXPECT_EQ(list, Value("long enough to leave the string"));
  Value& self = list;
  list = std::move(self);
  EXPECT_EQ(list, Value("long enough to leave the string"));

  // Kinds differ although the numbers are the same.
  EXPECT_NE(Value(std::uint64_t{1}), Value(1.0));
  EXPECT_EQ(Value(std::int64_t{1}).kind(), Kind::U64);
  EXPECT_EQ(Value(-1).kind(), Kind::I64);
  EXPECT_THROW((void)Value(1.0).as_string(), std::bad_variant_access);
}

// Nested `levels` deep, each level a list or a map as `map_at` says of it (whether it is the
// innermost), the innermost holding nothing.
std::string nested(int levels, bool (*map_at)(bool innermost)) {
  std::string open;
  std::string close;
  for (int level = 0; level < levels; ++level) {
    const bool innermost = level == levels - 1;
    const bool map = map_at(innermost);
    open += map ? (innermost ? "{" : "{\"a\":") : "[";
    close.insert(close.begin(), map ? '}' : ']');
  }
  return open + close;
}

// 127 levels are read and the 128th is refused there, whether the levels are lists, maps or
// both, by each reader.
TEST(TextReader, NestingLimitIs127Levels) {
  const struct {
    const char* what;
    bool (*map_at)(bool);
    int column;  // of the 128th level's opening
  } shapes[] = {
      {"lists", [](bool) { return false; }, 128},
      {"maps", [](bool) { return true; }, 636},
      {"lists around a map", [](bool innermost) { return innermost; }, 128},
      {"maps around a list", [](bool innermost) { return !innermost; }, 636},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const std::string ok = nested(127, shape.map_at);
    EXPECT_TRUE(parse_value(ok));
    const std::string deep = nested(128, shape.map_at);
    const std::string refused =
        "recursion limit exceeded at line 1 column " + std::to_string(shape.column);
    EXPECT_EQ(check(deep), "error: " + refused);
    BufferedDoc doc;
    EXPECT_TRUE(buffer_json_text(ok, doc));
    EXPECT_EQ(buffer_json_text(deep, doc).error().to_string(), refused);
  }
}

// A list of `values` zeros: one node more than its values, and two bytes for each node but the
// last. The quick road takes none past its size bound, so the node bound holds on the exact one.
std::string zeros(std::size_t values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

TEST(BufferedText, AtMostItsNodeBoundIsReadInItsOwnWords) {
  constexpr std::size_t most = BufferedDoc::kMaxNodes;
  BufferedDoc doc;
  const std::string fits = zeros(most - 1);
  auto read = buffer_json_text(fits, doc);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->size(), most - 1);
  EXPECT_EQ(doc.node_count(), most);
  const std::string past = zeros(most);
  const auto refused = buffer_json_text(past, doc);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "the text holds more values than this program reads (over 8388608) at line 1 column " +
                std::to_string(past.size()));
}

TEST(BufferedText, KeepsOrderDuplicatesAndBorrowsPlainStrings) {
  const std::string text = R"({"b":1,"a":"plain","b":"esc\n","n":[-1,2.5,null,true]})";
  BufferedDoc doc;
  auto root = buffer_json_text(text, doc);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->kind(), Kind::Object);
  EXPECT_EQ(root->size(), 4u);
  std::vector<BufferedRef> items;
  for (BufferedRef child : root->children()) items.push_back(child);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].str(), "b");
  EXPECT_EQ(items[2].str(), "a");
  EXPECT_EQ(items[3].str(), "plain");
  EXPECT_FALSE(items[3].owned_string());
  EXPECT_EQ(items[3].str().data(), text.data() + text.find("plain"));
  EXPECT_EQ(items[4].str(), "b");
  EXPECT_EQ(items[5].str(), "esc\n");
  EXPECT_TRUE(items[5].owned_string());
  ASSERT_EQ(items[7].kind(), Kind::Array);
  std::vector<Kind> kinds;
  for (BufferedRef e : items[7].children()) kinds.push_back(e.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::I64, Kind::F64, Kind::Null, Kind::Bool}));
}

std::uint32_t match_tag(std::string_view tag) {
  if (tag == "error") return 1;
  if (tag == "keepalive_ack") return 2;
  return 0;
}

// Splits a message and renders it as "<tag>:<o|a><entry count>" or the error text.
std::string split(std::string_view text) {
  BufferedDoc doc;
  auto s =
      split_tagged_message(text, "type", match_tag, "internally tagged enum ServerMessage", doc);
  if (!s) return "error: " + s.error().to_string();
  return std::to_string(s->tag) + ":" + (s->array_form ? "a" : "o") +
         std::to_string(s->rest.size());
}

TEST(TaggedMessage, SplitsTagFromTheRest) {
  const Case cases[] = {
      {R"({"node_id":"x","type":"error","m":1})", "1:o2"},
      {R"({"type":"keepalive_ack","extra":{"deep":[1,2]}})", "2:o1"},
      {R"({"type":"Keepalive_ack"})", "0:o0"},
      {R"({"type":"no_such_message","a":1})", "0:o1"},
      {R"({"typ\u0065":"error"})", "1:o0"},
      {R"({"Type":"error"})", "error: missing field `type` at line 1 column 16"},
      {"{\"type\":\"error\"} \n", "1:o0"},
      {R"(["error","m",3])", "1:a2"},
      {R"({"message":"m"})", "error: missing field `type` at line 1 column 15"},
      {"{}", "error: missing field `type` at line 1 column 2"},
      {"[]", "error: missing field `type` at line 1 column 2"},
      {R"({"type":"error","type":"error","message":"m"})",
       "error: duplicate field `type` at line 1 column 22"},
      {R"({"type":5})",
       "error: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})",
       "error: invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":{}})",
       "error: invalid type: map, expected variant identifier at line 1 column 8"},
      {R"([1.5])",
       "error: invalid type: floating point `1.5`, expected variant identifier at line 1 column 4"},
      {R"("x")",
       "error: invalid type: string \"x\", expected internally tagged enum ServerMessage at line 1 "
       "column 3"},
      {"true",
       "error: invalid type: boolean `true`, expected internally tagged enum ServerMessage at line "
       "1 column 4"},
      {"nul", "error: EOF while parsing a value at line 1 column 3"},
      {"?", "error: expected value at line 1 column 1"},
      {R"({"type":"error"} {})", "error: trailing characters at line 1 column 18"},
      {R"({"type":"error",})", "error: trailing comma at line 1 column 17"},
      {R"({"type":"error")", "error: EOF while parsing an object at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.input), c.expected) << "input: " << c.input;
}

TEST(TaggedMessage, NestingCountsTheMessageItself) {
  auto nested = [](int levels) {
    return "{\"type\":\"error\",\"x\":" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(split(nested(127)), "1:o1");
  EXPECT_EQ(split(nested(128)), "error: recursion limit exceeded at line 1 column 147");
}

}  // namespace
}  // namespace korvel::json
