/*
 * Checks how single JSON values are turned into C++ integers, floats, booleans, strings and text
 * kinds, and the exact wording when a value does not fit. Most cases go through read_as, which
 * buffers the JSON text, passes its root to one reader and renders the outcome as `ok` with the
 * value or as the error message. Counts are also read from a parsed tree and compared between the
 * two tape readers, which must record the same thing. Other tests build the view or the message
 * directly and need no JSON.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "protocol/json/buffered.h"
#include "protocol/json/scalar_readers.h"
#include "protocol/json/tape_reader.h"
#include "protocol/json/value.h"

namespace korvel::json {
namespace {

// Reads `text` as one buffered value and hands it to `reader`; renders the result or the error.
template <class T>
std::string read_as(std::string_view text, std::function<Result<T>(const ScalarView&)> reader) {
  // The document is declared before the root and the result, so it is destroyed after them; a
  // string result is copied into the returned text while it still exists.
  BufferedDoc doc;
  auto root = buffer_json_text(text, doc);
  if (!root) return "parse error";
  auto r = reader(root->scalar());
  if (!r) return r.error().message;
  if constexpr (std::is_same_v<T, std::string_view>) {
    return "ok " + std::string(*r);
  } else {
    // std::to_string fixes the look of the expected texts: a double has six decimals, as in `ok
    // 2.500000`, and a bool is promoted to int, so true gives `ok 1`.
    return "ok " + std::to_string(*r);
  }
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(ScalarReaders, IntegersKeepTheirWidth) {
  auto u16 = [](std::string_view t) {
    return read_as<std::uint16_t>(
        t, [](const ScalarView& v) { return read_integer<std::uint16_t>(v); });
  };
  auto u64 = [](std::string_view t) {
    return read_as<std::uint64_t>(
        t, [](const ScalarView& v) { return read_integer<std::uint64_t>(v); });
  };
  auto i32 = [](std::string_view t) {
    return read_as<std::int32_t>(t,
                                 [](const ScalarView& v) { return read_integer<std::int32_t>(v); });
  };
  auto i64 = [](std::string_view t) {
    return read_as<std::int64_t>(t,
                                 [](const ScalarView& v) { return read_integer<std::int64_t>(v); });
  };
  // A whole number outside the width is an invalid value, while anything not written as an integer
  // is an invalid type. That includes `1.0` and `5.0`, which are not converted although they are
  // whole, and `-0`, which is held as the float -0.0 because an integer cannot keep the sign.
  EXPECT_EQ(u16("65535"), "ok 65535");
  EXPECT_EQ(u16("65536"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(u16("-1"), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(u16("1.0"), "invalid type: floating point `1.0`, expected u16");
  EXPECT_EQ(u16("\"5\""), "invalid type: string \"5\", expected u16");
  EXPECT_EQ(u16("null"), "invalid type: null, expected u16");
  EXPECT_EQ(u64("18446744073709551615"), "ok 18446744073709551615");
  EXPECT_EQ(u64("-0"), "invalid type: floating point `-0.0`, expected u64");
  EXPECT_EQ(u64("5.0"), "invalid type: floating point `5.0`, expected u64");
  EXPECT_EQ(i32("2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(i32("-2147483648"), "ok -2147483648");
  EXPECT_EQ(i64("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(i64("[1]"), "invalid type: sequence, expected i64");
  // read_usize reads into 64 bits like the u64 reader but names `usize` in its message, so the two
  // cannot stand in for each other.
  EXPECT_EQ(read_as<std::uint64_t>("{}", read_usize), "invalid type: map, expected usize");
}

// A count is any whole number written without sign, fraction or exponent; past 64 bits it reads
// as the largest, on either tape road and in the tree. Anything else gets read_integer's answer.
TEST(ScalarReaders, CountsOfAnySize) {
  // `as u64` is a marker and not a rendered text: the expected message is then computed from
  // read_integer. The second and third numbers are 2^64 - 1 and 2^64, so the second is read
  // exactly and the third is the first to be held at the largest value. A negative number of the
  // same size is refused, not clamped.
  const Case cases[] = {
      {"7", "ok 7"},
      {"18446744073709551615", "ok 18446744073709551615"},
      {"18446744073709551616", "ok 18446744073709551615"},
      {"1000000000000000000000000000000", "ok 18446744073709551615"},
      {"-18446744073709551616", "as u64"},
      {"18446744073709551616.0", "as u64"},
      {"1.8446744073709552e19", "as u64"},
      {"1e20", "as u64"},
      {"-1", "as u64"},
      {"2.5", "as u64"},
  };
  auto render = [](const Result<std::uint64_t>& r) {
    return r ? "ok " + std::to_string(*r) : r.error().message;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto tree = parse_value(c.input);
    ASSERT_TRUE(tree);
    // Reading from a copy checks that the number, even one past 64 bits, survives the copying of a
    // Value.
    const Value copied = *tree;
    const std::string expected =
        c.expected == "as u64" ? render(read_integer<std::uint64_t>(copied.scalar())) : c.expected;
    // Without this check, a case that both readers wrongly accepted would still compare as equal.
    if (c.expected == "as u64") {
      EXPECT_FALSE(read_count(copied.scalar()));
    }
    EXPECT_EQ(render(read_count(copied.scalar())), expected);
    EXPECT_EQ(read_as<std::uint64_t>(c.input, read_count), expected);
    const std::string wrapped = "[" + c.input + "]";
    // The fast reader is called on a document that has been cleared and given its text; the exact
    // reader takes a fresh one. Each must succeed, and the tapes must match for all the numbers
    // here, refused ones included.
    BufferedDoc quick;
    quick.clear();
    quick.set_text(wrapped);
    ASSERT_TRUE(detail::read_tape_fast(wrapped, quick));
    BufferedDoc exact;
    ASSERT_TRUE(detail::read_tape_exact(wrapped, exact));
    EXPECT_TRUE(detail::same_tape(quick, exact));
  }
}

TEST(ScalarReaders, FloatsBooleansAndStrings) {
  const Case floats[] = {{"3", "ok 3.000000"},
                         {"-3", "ok -3.000000"},
                         {"2.5", "ok 2.500000"},
                         {"true", "invalid type: boolean `true`, expected f64"}};
  for (const auto& c : floats) EXPECT_EQ(read_as<double>(c.input, read_f64), c.expected);
  // Beyond its range a 32-bit float rounds to nearest: to the largest float below halfway past
  // it, from halfway (ties go to the even neighbour) to infinity, with the sign kept.
  const float largest = std::numeric_limits<float>::max();
  const float infinity = std::numeric_limits<float>::infinity();
  // The largest float is 2^128 - 2^104, so the halfway point to 2^128 is 2^128 - 2^103, or
  // 3.4028235677973366e38. 3.40282356e38 lies just below it and rounds down. The values are
  // compared as floats, not through read_as, whose text would come from std::to_string.
  const struct {
    std::string input;
    float expected;
  } narrowed[] = {{"12", 12.0f},
                  {"2.5", 2.5f},
                  {"3.40282356e38", largest},
                  {"-3.40282356e38", -largest},
                  {"3.4028235677973366e38", infinity},
                  {"1e39", infinity},
                  {"-1e39", -infinity},
                  {"1e308", infinity}};
  for (const auto& c : narrowed) {
    BufferedDoc doc;
    auto root = buffer_json_text(c.input, doc);
    ASSERT_TRUE(root) << c.input;
    auto read = read_f32(root->scalar());
    ASSERT_TRUE(read) << c.input;
    EXPECT_EQ(*read, c.expected) << c.input;
  }
  EXPECT_EQ(read_as<bool>("true", read_bool), "ok 1");
  EXPECT_EQ(read_as<bool>("\"true\"", read_bool),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_as<std::string_view>("\"a\\\"b\"", read_str), "ok a\"b");
  EXPECT_EQ(read_as<std::string_view>("5", read_str),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_as<std::string_view>("\"x\\ty\"",
                                      [](const ScalarView& v) -> Result<std::string_view> {
                                        // The view holds a real tab after decoding, and the
                                        // message must show it escaped again as `\t`.
                                        return invalid_type(v, "a boolean");
                                      }),
            "invalid type: string \"x\\ty\", expected a boolean");
}

TEST(ReadTexts, NameListsAndLengths) {
  // The wording depends on the number of names: one stands alone, two are joined by `or`, more
  // become `one of` with commas, and none has a sentence of its own. Element counts likewise
  // switch between `element` and `elements`.
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view four[] = {"claude", "codex", "opencode", "openrouter"};
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(
      unknown_variant("copilot", four).message,
      "unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, `openrouter`");
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("k", {}).message, "unknown field `k`, there are no fields");
  EXPECT_EQ(invalid_length(2, with_elements("struct X", 3)).message,
            "invalid length 2, expected struct X with 3 elements");
  EXPECT_EQ(with_elements("struct variant ServerMessage::Detached", 1),
            "struct variant ServerMessage::Detached with 1 element");
  EXPECT_EQ(invalid_length(2, elements_in_sequence(1)).message,
            "invalid length 2, expected 1 element in sequence");
}

// A peer's string quoted in a read error stays on the error's line and is cut at a kilobyte of
// what it shows, with its size: a 300 KB string does not come back whole.
TEST(ReadTexts, APeersLongTextIsQuotedBounded) {
  std::string lines;
  while (lines.size() < 300'000) lines += "line\n2026-01-01T00:00:00Z  INFO korvel: ok\n";
  const std::string json_text = "\"" + lines.substr(0, 300'000) + "\"";
  std::string escaped;
  // JSON does not allow a bare newline inside a string, so each becomes a backslash and an `n`.
  // The size in the message is that of the decoded string, 300000, and not of this longer text.
  for (char c : json_text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string message = read_as<bool>(escaped, read_bool);
  // The 64 bytes above the kilobyte leave room for the words around the quoted part.
  EXPECT_LT(message.size(), 1024 + 64) << message.size();
  EXPECT_TRUE(message.starts_with("invalid type: string \"line\\n2026-01-01T00:00:00Z")) << message;
  EXPECT_TRUE(message.ends_with("\"... (300000 bytes), expected a boolean")) << message;
  // Escapes count as they are shown: a text of controls is cut as soon as a text of letters.
  const std::string controls = "\"" + std::string(1000, '\x01') + "\"";
  std::string controls_json;
  for (char c : controls) controls_json += c == '\x01' ? std::string("\\u0001") : std::string(1, c);
  const std::string shown = read_as<bool>(controls_json, read_bool);
  std::string expected = "invalid type: string \"";
  for (int i = 0; i < 204; ++i) expected += "\\u{1}";
  EXPECT_EQ(shown, expected + "\"... (1000 bytes), expected a boolean");
  // Names and keys that do not read are the peer's too.
  const std::string long_name(5000, 'n');
  const std::string_view one[] = {"a"};
  EXPECT_EQ(unknown_variant(long_name, one).message,
            "unknown variant `" + std::string(1024, 'n') + "... (5000 bytes)`, expected `a`");
  // A newline in a name is shown as `\x0a`, unlike the `\n` in a quoted string value; the `b`
  // after it belongs to the name.
  EXPECT_EQ(unknown_field("a\nb", {}).message, "unknown field `a\\x0ab`, there are no fields");
}

}  // namespace
}  // namespace korvel::json

namespace korvel::json {
namespace {

// The views are built by hand, so only the readers are under test. A value of the wrong JSON kind
// is answered with what was expected, while a string with bad content passes on the parser's own
// message: `YQ` lacks the padding the standard base64 form requires. Accepted text follows the
// general parsers, so the braced upper-case UUID is read and the +01:00 offset is turned into UTC.
TEST(ScalarReaders, TextKindsRefuseOtherJsonKinds) {
  EXPECT_EQ(read_uuid(ScalarView::of_u64(5)).error().message,
            "invalid type: integer `5`, expected a formatted UUID string");
  EXPECT_EQ(to_string(*read_uuid(ScalarView::of_string("{67E55044-10B1-426F-9247-BB680E5FE0C8}"))),
            "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(read_timestamp(ScalarView::null()).error().message,
            "invalid type: null, expected an RFC 3339 formatted date and time string");
  EXPECT_EQ(to_string(*read_timestamp(ScalarView::of_string("2024-05-01T09:00:00.5+01:00"))),
            "2024-05-01T08:00:00.500Z");
  EXPECT_EQ(read_base64(ScalarView::of_string("YQ")).error().message, "Invalid padding");
  EXPECT_EQ(read_base64(ScalarView::of_bool(true)).error().message,
            "invalid type: boolean `true`, expected a string");
}

}  // namespace
}  // namespace korvel::json
