#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/json/detail/skipped_value.h"
#include "protocol/json/detail/text_parser.h"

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
      {nested(64), 0, true},
      {nested(27), 100, true},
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

}  // namespace
}  // namespace korvel::json::detail
