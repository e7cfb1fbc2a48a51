#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/json/skipped_value.h"
#include "protocol/json/text_parser.h"

namespace korvel::json::detail {
namespace {

std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

struct SkipCase {
  std::string text;
  int depth;
  bool quick;  // passed over without the parser
};

// The quick skip must take exactly what the parser takes and end where it ends; what it gives
// back it gives back untouched, so the parser reads it from the same place.
TEST(ValueSkip, TakesOnlyWhatTheParserTakesAndEndsWhereItEnds) {
  const SkipCase cases[] = {
      {R"({"nested":[1,2,{"x":null}]})", 0, true},
      {R"( {"a": [1, 2, 3],
            "b": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"} )",
       0, true},
      {"[true,false,null,{},[],{ },[ ]]", 0, true},
      {R"(["repo — build été","",{"":""}])", 0, true},
      {"123456789012345678", 0, true},
      {"0", 0, true},
      {"1 x", 0, true},  // one value; what follows is the caller's
      {"[1]]", 0, true},
      // Numbers of one digit and of several, wherever they end.
      {"9", 0, true},
      {"[0,7,10,0]", 0, true},
      {"[7 ,8\n]", 0, true},
      {nested(64), 0, true},
      {nested(27), 100, true},
      // Blanks of every kind around keys, colons and separators, the text ending with the value.
      {"{ \"a\" :\t1 ,\r\n\"b\"\n:\"c\" }", 0, true},
      {"[ 1 , [ ] , { } ]", 0, true},
      // Strings whose stop falls on either side of a 16-byte block and at the text's last byte.
      {"\"" + std::string(14, 'x') + "\"", 0, true},
      {"\"" + std::string(15, 'x') + "\"", 0, true},
      {"[\"" + std::string(31, 'x') + "\"]", 0, true},
      {"{\"" + std::string(16, 'k') + "\":\"" + std::string(17, 'v') + "\"}", 0, true},
      // Characters beyond ASCII in a key and just before a closing quote.
      {R"({"clé":"é","日本":["€"]})", 0, true},
      // Forms the parser reads itself.
      {"1234567890123456789", 0, false},
      {"[1.5,-1,1e5]", 0, false},
      {R"(["a\nb"])", 0, false},
      {R"({"a\u0062":1})", 0, false},
      {nested(65), 0, false},
      {nested(127), 0, false},
      // Errors, which the parser words.
      {"[1,]", 0, false},
      {R"({"a":1,})", 0, false},
      {R"({"a" 1})", 0, false},
      {R"({"a":1 "b":2})", 0, false},
      {"{1:2}", 0, false},
      {"[1 2]", 0, false},
      {"01", 0, false},
      {"[01]", 0, false},
      {"1.", 0, false},
      {"[7e1]", 0, false},
      {"[7E1]", 0, false},
      {"[7.0]", 0, false},
      {"[0", 0, false},
      {"[00]", 0, false},
      {"7e1", 0, false},
      {"7.5", 0, false},
      {"tru", 0, false},
      {"[nul]", 0, false},
      {"falsex", 0, true},  // "false", then text the caller refuses
      {"\"abc", 0, false},
      {"[\"\xff\"]", 0, false},
      {"[\"\x01\"]", 0, false},
      {R"({"a":)", 0, false},
      {"[", 0, false},
      {"", 0, false},
      {"   ", 0, false},
      {"x", 0, false},
      {nested(28), 100, false},
      // Cut off at every kind of step: in a key, before and after its colon, in a string.
      {R"({"ab)", 0, false},
      {R"({"ab" )", 0, false},
      {R"({"ab": )", 0, false},
      {R"(["ab", )", 0, false},
      {"\"" + std::string(20, 'x'), 0, false},
      {"[\"x\xc3\"]", 0, false},  // a character cut short by its closing quote
      {"{\"a\xc3\":1}", 0, false},
      {"[1,\t]", 0, false},
      {"{\"a\":1 , }", 0, false},
      {"{\"a\"\x0b:1}", 0, false},  // a vertical tab is no blank
      {R"({"a" ,1})", 0, false},
      {"\"a\xff\"", 0, false},
      {"\"\xc3\"", 0, false},
      {"[\x0c1]", 0, false},
  };
  for (const auto& [text, depth, quick] : cases) {
    SCOPED_TRACE(text);
    TextCursor skipped(text);
    TextCursor parsed(text);
    std::string scratch;
    SkippedValue sink{&scratch};
    const bool parsed_ok = parsed.parse_value(sink, depth);
    ASSERT_EQ(skipped.skip_common_value(depth), quick);
    if (quick) {
      EXPECT_TRUE(parsed_ok);
      EXPECT_EQ(skipped.index(), parsed.index());
    } else {
      EXPECT_EQ(skipped.index(), 0u);
      EXPECT_FALSE(skipped.has_error());
    }
  }
}

struct EntriesCase {
  std::string rest;  // what follows the entries taken, `{"a":0` here
  int depth;         // the object's own depth
  bool quick;
};

// The rest of an object is passed over exactly where the parser ends the whole object, from the
// object's own depth, and given back untouched where the parser would read otherwise or a key
// repeats the tag (whose check is the caller's).
TEST(ValueSkip, PassesOverAnObjectsRestOnlyAsTheParserReadsIt) {
  const std::string_view taken = R"({"a":0)";
  const EntriesCase cases[] = {
      {"}", 1, true},
      {" \n}", 1, true},
      {R"(,"b":[1,2,{"x":null}]})", 1, true},
      {R"(, "payload": {"a": [1, 2, 3], "b": "xxxxxxxxxxxxxxxxxxxx"}} )", 1, true},
      {R"(,"types":1,"typ":2,"Type":3})", 1, true},  // near the tag, but not it
      {R"(,"b":{"type":1}})", 1, true},              // the tag's key one level down
      {R"(,"b":)" + nested(63) + "}", 1, true},
      {R"(,"b":)" + nested(26) + "}", 101, true},
      {R"(,"b":)" + nested(27) + "}", 101, false},
      {R"(,"b":)" + nested(64) + "}", 1, false},
      {R"(,"type":"again"})", 1, false},
      {R"(,"b":1,"type":2})", 1, false},
      {R"(,"t\u0079pe":2})", 1, false},
      {R"(,"b":-1})", 1, false},
      {R"(,"b":1,})", 1, false},
      {R"(,})", 1, false},
      {R"("b":1})", 1, false},
      {R"(,"b":1]})", 1, false},
      {R"(,"b":1)", 1, false},
      {R"(,"b")", 1, false},
      {"", 1, false},
  };
  for (const auto& [rest, depth, quick] : cases) {
    SCOPED_TRACE(rest);
    const std::string text = std::string(taken) + rest;
    TextCursor skipped(text);
    skipped.set_index(taken.size());
    TextCursor parsed(text);
    std::string scratch;
    SkippedValue sink{&scratch};
    const bool parsed_ok = parsed.parse_value(sink, depth - 1);
    ASSERT_EQ(skipped.skip_common_entries(depth, "type"), quick);
    if (quick) {
      EXPECT_TRUE(parsed_ok);
      EXPECT_EQ(skipped.index(), parsed.index());
    } else {
      EXPECT_EQ(skipped.index(), taken.size());
      EXPECT_FALSE(skipped.has_error());
    }
  }
}

}  // namespace
}  // namespace korvel::json::detail
