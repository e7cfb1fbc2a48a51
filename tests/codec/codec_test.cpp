/*
 * Checks how typed records are read from JSON and written back, on two roads: one reads from a
 * buffered document, the other from a parsed JSON value. Two helper templates turn an input text
 * into either the rewritten record or an error text, so one table of text pairs covers both
 * success and refusal. Tables run on one road or on both, and separate expectations mark the
 * places where the roads differ. Other tests build records in C++ and compare the JSON text, the
 * JSON value and the diagnostic text made from them. Tests share constants and helpers but no
 * changing state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codec_features/features.h"
#include "protocol/codec/entry.h"
#include "protocol/json/buffered.h"

namespace korvel::features {
namespace {

using codec::diagnostic_text;
using codec::to_json_text;

// Reads a JSON text as T on the buffered road (node messages) and writes it back as text, or
// gives "error: <text>".
template <class T>
std::string buffered(const std::string& text) {
  // Declared before `root`, so it is destroyed after it and still exists while the record is read
  // and written.
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  // Has no "error: " prefix, which keeps malformed JSON apart from a well-formed text that the
  // record refuses. No table expects it, so a typing slip in a row's input shows up as a mismatch.
  if (!root) return "parse error";
  auto v = codec::read_buffered<T>(*root);
  if (!v) return "error: " + v.error().message;
  // Writing the record back shows what was really stored: defaults appear, aliases turn into the
  // main names, and IDs and times take one form. That is why an expected text is often longer than
  // its input.
  return to_json_text(*v);
}

// The same on the parsed-value road (front-end arguments, local files).
template <class T>
std::string valued(const std::string& text) {
  // The whole text becomes a value before the record sees a single key. Repeated keys are thus
  // already merged and the original key order is gone, which explains the differences in results
  // from the other road.
  auto value = json::parse_value(text);
  if (!value) return "parse error";
  auto v = codec::read_from_json_value<T>(*value);
  if (!v) return "error: " + v.error().message;
  return to_json_text(*v);
}

struct Case {
  std::string input;
  std::string expected;
};

// The part of a written Shape after `name` when the input sets nothing else. It has no leading
// comma and no closing brace; the rows add them. Fields missing here, such as `color`, `note` and
// `tags`, are left out of the output at their default. One row cuts off the first 12 characters,
// exactly `"points":[],`, to insert a colour after it, so that entry must stay first.
constexpr const char* kShapeDefaults =
    R"("points":[],"label":null,"ratio":0.5,"payload":null,"blob":null,"when":null,"id":null,"size":0)";

TEST(Codec, RecordPresenceDefaultsAndAliases) {
  // `name` and `title` fill the same field, so giving both is a duplicate. `rename` has three
  // states: absent is not written, null is written as null, and a text is written as that text.
  // Normal forms show in the fourth row: 09:00 at +01:00 becomes 08:00Z, and the ID loses its
  // braces and capitals. In the row `[1]` the array form puts 1 into the first field, `name`,
  // hence the complaint about a string.
  const Case cases[] = {
      {R"({"name":"a"})", std::string(R"({"name":"a",)") + kShapeDefaults + "}"},
      {R"({"title":"a","color":"verde","hidden":false,"tags":[]})",
       std::string(R"({"name":"a",)") + kShapeDefaults + "}"},
      {R"({"name":"a","color":"red","hidden":true,"tags":["t"],"note":"n","ratio":0.1,"rename":null})",
       R"({"name":"a","points":[],"color":"red","note":"n","hidden":true,"tags":["t"],"label":null,"ratio":0.1,"payload":null,"blob":null,"when":null,"id":null,"size":0,"rename":null})"},
      {R"({"name":"a","rename":"b","payload":{"z":[1,{"b":2,"a":1}]},"blob":"aGk=","when":"2024-05-01T09:00:00+01:00","id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
       R"({"name":"a","points":[],"label":null,"ratio":0.5,"payload":{"z":[1,{"a":1,"b":2}]},"blob":"aGk=","when":"2024-05-01T08:00:00Z","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","size":0,"rename":"b"})"},
      {R"({"name":"a","title":"b"})", "error: duplicate field `name`"},
      {R"({"name":"a","extra":1})",
       "error: unknown field `extra`, expected one of `name`, `points`, `color`, `note`, `hidden`, "
       "`tags`, `label`, `ratio`, `payload`, `blob`, `when`, `id`, `size`, `secret_word`, "
       "`rename`"},
      {R"({"name":"a","hidden":null})", "error: invalid type: null, expected a boolean"},
      {R"({"name":"a","points":null})", "error: invalid type: null, expected a sequence"},
      {R"({"name":"a","points":[{"y":1}]})", "error: missing field `x`"},
      {R"({"name":"a","color":"blue"})",
       "error: unknown variant `blue`, expected one of `red`, `green`, `verde`, `open_code`"},
      {R"({"name":"a","color":{"red":null}})",
       std::string(R"({"name":"a","points":[],"color":"red",)") +
           std::string(kShapeDefaults).substr(12) + "}"},
      {R"({"name":"a","color":{}})", "error: invalid value: map, expected map with a single key"},
      {R"({"name":"a","color":0})", "error: invalid type: integer `0`, expected string or map"},
      {R"({"name":"a","size":-1})", "error: invalid value: integer `-1`, expected usize"},
      {R"({"name":"a","blob":"aGk"})", "error: Invalid padding"},
      {R"({"name":"a","when":"2024-05-01"})", "error: premature end of input"},
      {R"({"name":"a","id":"nope"})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {"[1]", "error: invalid type: integer `1`, expected a string"},
      {"5", "error: invalid type: integer `5`, expected struct Shape"},
  };
  for (const auto& c : cases) EXPECT_EQ(buffered<Shape>(c.input), c.expected) << c.input;
}

TEST(Codec, ArrayFormFillsFieldsByPosition) {
  // The length in an error is the position where a required element was missing. For `[1]`, `a`
  // takes 1, `b` falls back to its default, and `c` is missing at position 2, so the message says
  // 2 although one element was given. An explicit null does not count as a missing element:
  // `[1,null,2]` is refused.
  const Case cases[] = {
      {"[1,true,2]", R"({"a":1,"b":true,"c":2})"},
      {"[1]", "error: invalid length 2, expected struct Pair with 3 elements"},
      {"[]", "error: invalid length 0, expected struct Pair with 3 elements"},
      {"[1,false,2,3]", "error: invalid length 4, expected 3 elements in sequence"},
      {"[1,null,2]", "error: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(buffered<Pair>(c.input), c.expected) << c.input;
  EXPECT_EQ(buffered<Point>("[3]"), R"({"x":3,"y":7})");
  EXPECT_EQ(valued<Pair>("[1,false,2,3]"),
            "error: invalid length 4, expected fewer elements in array");
}

// Numbers are written by digit count, short ones without a call: each count and its edges.
TEST(Codec, WritesNumbersOfEveryLength) {
  // The values sit on both sides of a change in digit count, such as 99 and 100, and end with the
  // largest 32-bit number. The `u` suffix gives the list one element type, which the loop needs to
  // deduce it.
  for (const std::uint32_t n :
       {0u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u, 65535u, 99999u, 4294967295u}) {
    // The number goes in twice, so it is written once before a comma and once before the closing
    // brace.
    const Pair p{n, true, n};
    const std::string digits = std::to_string(n);
    EXPECT_EQ(to_json_text(p), R"({"a":)" + digits + R"(,"b":true,"c":)" + digits + "}");
  }
  // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit in
  // int; the negated literal would have a wider type and the list would no longer have a single
  // one.
  for (const std::int32_t n : {-1, -9, -10, -9999, -10000, -2147483647 - 1, 2147483647}) {
    const Point p{n, n};
    const std::string digits = std::to_string(n);
    EXPECT_EQ(to_json_text(p), R"({"x":)" + digits + R"(,"y":)" + digits + "}");
  }
}

TEST(Codec, FixedLengthArrays) {
  // An absent `tiers` becomes four zeros, but one that is present must have exactly four elements:
  // neither null nor an empty array stands for the default.
  const Case cases[] = {
      {R"({"pair":["a","b"]})", R"({"tiers":[0,0,0,0],"pair":["a","b"]})"},
      {R"({"tiers":[1,0,4294967295,0],"pair":["a","b"]})",
       R"({"tiers":[1,0,4294967295,0],"pair":["a","b"]})"},
      {R"([[1,2,3,4],["a","b"]])", R"({"tiers":[1,2,3,4],"pair":["a","b"]})"},
      {R"({"tiers":[1,2,3],"pair":["a","b"]})",
       "error: invalid length 3, expected an array of length 4"},
      {R"({"tiers":[],"pair":["a","b"]})",
       "error: invalid length 0, expected an array of length 4"},
      {R"({"tiers":null,"pair":["a","b"]})",
       "error: invalid type: null, expected an array of length 4"},
      {R"({"tiers":{},"pair":["a","b"]})",
       "error: invalid type: map, expected an array of length 4"},
      {R"({"tiers":[1,2,3,-4],"pair":["a","b"]})",
       "error: invalid value: integer `-4`, expected u32"},
      {R"({"pair":["a"]})", "error: invalid length 1, expected an array of length 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buffered<Tally>(c.input), c.expected) << c.input;
    EXPECT_EQ(valued<Tally>(c.input), c.expected) << c.input;
  }
  // Leftover elements, in the words of each road.
  EXPECT_EQ(buffered<Tally>(R"({"tiers":[1,2,3,4,5],"pair":["a","b"]})"),
            "error: invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(valued<Tally>(R"({"tiers":[1,2,3,4,5],"pair":["a","b"]})"),
            "error: invalid length 5, expected fewer elements in array");
  Tally t;
  t.tiers = {1, 2, 3, 4};
  t.pair = {"x", "y"};
  // The value writer sorts keys, so `pair` comes before `tiers`; the diagnostic text below keeps
  // the order of declaration.
  EXPECT_EQ(json::to_compact(to_json_value(t)), R"({"pair":["x","y"],"tiers":[1,2,3,4]})");
  EXPECT_EQ(diagnostic_text(t), R"(Tally { tiers: [1, 2, 3, 4], pair: ["x", "y"] })");
}

TEST(Codec, IndexedEnumTakesItsPositionOnBothRoads) {
  // Positions count from 0, so 1 is `large` and 2 is already outside. The number must be an
  // integer: `1.0` is refused as a floating point value, not rounded.
  const Case cases[] = {
      {R"({"size":1})", R"({"size":"large"})"},
      {R"({"size":"small"})", R"({"size":"small"})"},
      {R"({"size":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"size":-1})", "error: invalid value: integer `-1`, expected variant index 0 <= i < 2"},
      {R"({"size":1.0})", "error: invalid type: floating point `1.0`, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buffered<Sized>(c.input), c.expected) << c.input;
    EXPECT_EQ(valued<Sized>(c.input), c.expected) << c.input;
  }
  // Other enums keep refusing numbers.
  EXPECT_EQ(buffered<Shape>(R"({"name":"a","color":1})"),
            "error: invalid type: integer `1`, expected string or map");
}

TEST(Codec, MapsKeepTheirOrderRules) {
  // In both maps the last of two equal keys gives the value. They differ in order: for b, a, b the
  // sorted map writes a, b, while the ordered one keeps `b` in its first place with the new value
  // 3.
  const Case cases[] = {
      {R"({"sorted":{"b":1,"a":2,"b":3},"ordered":{"b":1,"a":2,"b":3},"by_id":{"67E55044-10B1-426F-9247-BB680E5FE0C8":"x"}})",
       R"({"sorted":{"a":2,"b":3},"ordered":{"b":3,"a":2},"by_id":{"67e55044-10b1-426f-9247-bb680e5fe0c8":"x"}})"},
      {R"({"sorted":{"a":-1},"ordered":{},"by_id":{}})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"sorted":[],"ordered":{},"by_id":{}})", "error: invalid type: sequence, expected a map"},
      {R"({"sorted":{},"ordered":{},"by_id":{"1":"y"}})",
       "error: UUID parsing failed: invalid length: found 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(buffered<Bag>(c.input), c.expected) << c.input;
}

TEST(Codec, TaggedEnumsOnBothRoads) {
  // The tag may come after the fields, and in array form it is the first element and is not
  // counted: `["move"]` has length 0. `stop` ignores extra keys, whereas `shape` refuses unknown
  // ones. Index 9 is checked against 4 variants although five names are listed, since `colour` is
  // a second name for `paint`.
  const Case cases[] = {
      {R"({"to":{"x":1},"op":"move"})", R"({"op":"move","to":{"x":1,"y":7},"speed":null})"},
      {R"({"op":"stop","anything":[1]})", R"({"op":"stop"})"},
      {R"({"op":"colour","color":"red"})", R"({"op":"paint","color":"red"})"},
      {R"({"op":"shape","name":"s"})",
       std::string(R"({"op":"shape","name":"s",)") + kShapeDefaults + "}"},
      {R"(["move",{"x":2},1.5])", R"({"op":"move","to":{"x":2,"y":7},"speed":1.5})"},
      {R"({"op":1,"to":{"x":1},"speed":null})", R"({"op":"move","to":{"x":1,"y":7},"speed":null})"},
      {R"({"op":9})", "error: invalid value: integer `9`, expected variant index 0 <= i < 4"},
      {R"({"op":"fly"})",
       "error: unknown variant `fly`, expected one of `stop`, `move`, `paint`, `colour`, `shape`"},
      {R"({"to":{"x":1}})", "error: missing field `op`"},
      {R"({"op":"stop","op":"stop"})", "error: duplicate field `op`"},
      {R"(["move"])",
       "error: invalid length 0, expected struct variant Action::Move with 2 elements"},
      {R"(["stop",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"op":"shape","name":"s","bogus":1})",
       "error: unknown field `bogus`, expected one of `name`, `points`, `color`, `note`, `hidden`, "
       "`tags`, `label`, `ratio`, `payload`, `blob`, `when`, `id`, `size`, `secret_word`, "
       "`rename`"},
      {"null", "error: invalid type: null, expected internally tagged enum Action"},
  };
  for (const auto& c : cases) EXPECT_EQ(buffered<Action>(c.input), c.expected) << c.input;
  EXPECT_EQ(valued<Action>(R"({"op":1})"),
            "error: invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(valued<Action>(R"({"op":"paint","color":{"red":{}}})"),
            "error: invalid type: map, expected unit");
  EXPECT_EQ(buffered<Action>(R"({"op":"paint","color":{"red":{}}})"),
            R"({"op":"paint","color":"red"})");
}

TEST(Codec, ValueRoadVisitsKeysInByteOrder) {
  // Two bad keys: the value road reports the one that sorts first.
  EXPECT_EQ(valued<Pair>(R"({"c":"x","a":"y"})"),
            "error: invalid type: string \"y\", expected u32");
  // The buffered road meets the keys in the order of the text, so `c` is reported first for the
  // same input.
  EXPECT_EQ(buffered<Pair>(R"({"c":"x","a":"y"})"),
            "error: invalid type: string \"x\", expected u32");
  // The later duplicate wins before the record sees it.
  EXPECT_EQ(valued<Pair>(R"({"a":1,"a":2,"c":3})"), R"({"a":2,"b":false,"c":3})");
  // Optional fields may be cut off on the value road only.
  EXPECT_EQ(valued<Point>("[]"), "error: invalid length 0, expected struct Point with 2 elements");
}

TEST(Codec, ValueWriterSortsKeysAndTextWriterKeepsDeclarationOrder) {
  Action a;
  a.value = Action::Move{Point{1, 2}, std::nullopt};
  EXPECT_EQ(to_json_text(a), R"({"op":"move","to":{"x":1,"y":2},"speed":null})");
  EXPECT_EQ(json::to_compact(to_json_value(a)), R"({"op":"move","speed":null,"to":{"x":1,"y":2}})");
  Shape s;
  s.name = "n";
  s.ratio = 0.1f;
  s.payload = json::Value(std::nan(""));
  // The comma in the searched text matters: without it, a longer number starting with 0.1 would
  // also match.
  EXPECT_NE(to_json_text(s).find(R"("ratio":0.1,)"), std::string::npos);
  // A JSON value holds the float widened to double, so the digits of the nearest float to 0.1
  // become visible; the text writer above uses the shortest form of the float itself.
  EXPECT_EQ(json::to_compact(*to_json_value(s).as_object().find("ratio")), "0.10000000149011612");
}

TEST(Codec, RecursionThroughBoxes) {
  // The innermost node has no `children`, so the result also shows the empty default being filled
  // in at depth.
  const std::string text = R"({"value":1,"children":[{"value":2,"children":[{"value":3}]}]})";
  EXPECT_EQ(buffered<Tree>(text),
            R"({"value":1,"children":[{"value":2,"children":[{"value":3,"children":[]}]}]})");
}

TEST(Codec, DiagnosticText) {
  Shape s;
  s.name = "a\u0301\x1b";
  // The diagnostic text reveals that this field is set, but prints a fixed marker in place of its
  // content.
  s.secret_word = "hunter2";
  s.color = Color::OpenCode;
  s.ratio = 1e-5f;
  // The same two bytes that `aGk=` encodes in the first table; here they are shown as numbers, not
  // as Base64.
  s.blob = codec::Bytes{{104, 105}};
  s.rename = codec::Patch<std::string>::set("r");
  EXPECT_EQ(
      diagnostic_text(s),
      "Shape { name: \"a\\u{301}\\u{1b}\", points: [], color: OpenCode, note: None, hidden: false, "
      "tags: [], label: None, ratio: 1e-5, payload: None, blob: Some([104, 105]), when: None, "
      "id: None, size: 0, secret_word: Some([redacted]), rename: Set(\"r\") }");
  // A default-built Action is the `Stop` variant, which the Nest below relies on for `first`.
  Action stop;
  EXPECT_EQ(diagnostic_text(stop), "Stop");
  Nest nest;
  nest.inner = Point{1, 2};
  nest.words = std::vector<std::string>{"a"};
  EXPECT_EQ(
      diagnostic_text(nest),
      "Nest { first: Stop, inner: Some(Point { x: 1, y: 2 }), words: Some([\"a\"]), last: 0 }");
  EXPECT_EQ(to_json_text(nest),
            R"({"first":{"op":"stop"},"inner":{"x":1,"y":2},"words":["a"],"last":0})");
  EXPECT_EQ(buffered<Nest>(R"({"first":["stop"],"words":null,"last":1})"),
            R"({"first":{"op":"stop"},"inner":null,"words":null,"last":1})");
  EXPECT_EQ(buffered<Nest>(R"({"first":["stop"],"words":"x","last":1})"),
            "error: invalid type: string \"x\", expected a sequence");
  Action shape;
  shape.value = Shape{};
  // Fourteen characters cover exactly "Shape(Shape { ": the variant's name, then the record's own
  // name inside it.
  EXPECT_EQ(diagnostic_text(shape).substr(0, 14), "Shape(Shape { ");
}

}  // namespace
}  // namespace korvel::features
