#include <gtest/gtest.h>

#include <string>

#include "protocol/json/buffered.h"
#include "protocol/json/tape_reader.h"

namespace korvel::json {
namespace {

std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// A string of `length` plain bytes ending with `last`, quoted: its closing quote falls on
// either side of a 16-byte block of the scan, and at the very end of the text.
std::string quoted_run(std::size_t length, std::string_view last = "") {
  return "\"" + std::string(length, 'a') + std::string(last) + "\"";
}

struct QuickCase {
  std::string text;
  bool quick;  // whether the quick road takes the text
};

// The quick road takes what it can and builds the exact reader's tape; what it gives up on
// goes to the exact reader, whose error stands. One doc is reused throughout, as the padded
// copy of a longer text must not leak into a shorter one.
TEST(QuickTape, BuildsTheExactTapeOrLeavesTheTextToTheExactReader) {
  const QuickCase cases[] = {
      {R"({"a":[1,{"b":null}],"c":{},"d":[],"a":true})", true},
      {" \t\r\n{ \"a\" : [ 1 , false ] } \n", true},
      {"[0,7,123456789012345678,1234567890123456789,18446744073709551615,"
       "18446744073709551616,-0,-5,-9223372036854775808,-9223372036854775809,1.5,2e3,1E-2,0.0]",
       true},
      {R"(["","é😀x","a\"b","\u00e9","x\\y","\ud83d\ude00"])", true},
      {quoted_run(14), true},
      {quoted_run(15), true},
      {quoted_run(16), true},
      {quoted_run(31, "é"), true},
      {quoted_run(30, "\\n"), true},
      {"true", true},
      {"false ", true},
      {"null", true},
      {"42", true},
      {nested(127), true},
      // Errors, each found where the exact reader finds it.
      {"", false},
      {"   ", false},
      {"tru", false},
      {"nul", false},
      {"fals", false},
      {"nulL", false},
      {"[1,]", false},
      {"[,1]", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"[1", false},
      {"{\"a\":", false},
      {"\"abc", false},
      {quoted_run(16).substr(0, 17), false},
      {"\"a\x01\"", false},
      {std::string("\"a\0b\"", 5), false},
      {std::string("1\0", 2), false},
      {std::string("[1\0]", 4), false},
      {"[1] x", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"1e999", false},
      {"\"\xff\"", false},
      {"\"\xe9\"", false},
      {"\"a\\x\"", false},
      {"\"\\ud83d\"", false},
      {nested(128), false},
  };
  BufferedDoc quick;
  for (const auto& c : cases) {
    quick.clear();
    quick.set_text(c.text);
    EXPECT_EQ(detail::read_tape_fast(c.text, quick), c.quick) << "text: " << c.text;
    BufferedDoc exact;
    auto expected = detail::read_tape_exact(c.text, exact);
    EXPECT_EQ(bool(expected), c.quick) << "text: " << c.text;
    if (c.quick) {
      EXPECT_TRUE(detail::same_tape(quick, exact)) << "text: " << c.text;
    }
    BufferedDoc doc;
    auto got = buffer_json_text(c.text, doc);
    ASSERT_EQ(bool(got), bool(expected)) << "text: " << c.text;
    if (!got) {
      EXPECT_EQ(got.error().to_string(), expected.error().to_string()) << "text: " << c.text;
    } else {
      EXPECT_TRUE(detail::same_tape(doc, exact)) << "text: " << c.text;
    }
  }
}

// The tape compared field by field: a difference anywhere is seen.
TEST(QuickTape, SameTapeSeesEveryDifference) {
  const std::string base = R"({"a":[1,"x"]})";
  const std::string others[] = {R"({"a":[2,"x"]})", R"({"a":[1,"y"]})",      R"({"a":[1,"x",3]})",
                                R"({"a":{"x":1}})", R"({"\u0061":[1,"x"]})", R"({"a":[1.0,"x"]})"};
  BufferedDoc a;
  ASSERT_TRUE(detail::read_tape_exact(base, a));
  for (const auto& other : others) {
    BufferedDoc b;
    ASSERT_TRUE(detail::read_tape_exact(other, b));
    EXPECT_FALSE(detail::same_tape(a, b)) << other;
  }
  BufferedDoc again;
  ASSERT_TRUE(detail::read_tape_exact(base, again));
  EXPECT_TRUE(detail::same_tape(a, again));
}

}  // namespace
}  // namespace korvel::json
