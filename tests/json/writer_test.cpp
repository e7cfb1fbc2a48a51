#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/text/utf8.h"
#include "protocol/json/number_format.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/value.h"

namespace korvel::json {
namespace {

TEST(NumberFormat, ShortestRoundTripWithPointOrExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_f64(out, c.value);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
  }
}

TEST(NumberFormat, FloatsOf32BitsUseTheirOwnShortestForm) {
  std::string out;
  append_f32(out, 0.1f);
  EXPECT_EQ(out, "0.1");
  out.clear();
  append_f64(out, static_cast<double>(0.1f));
  EXPECT_EQ(out, "0.10000000149011612");
}

TEST(NumberFormat, ErrorTextsNameNonFiniteValues) {
  EXPECT_EQ(describe_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(describe_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(describe_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(describe_float(1e300), "1e300");
}

TEST(TextWriter, EscapesAndNonFiniteFloats) {
  std::string out = "[";
  {
    TextWriter w(out);
    w.string(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é", 17));
    w.raw(',');
    w.f64(std::nan(""));
    w.raw(',');
    w.f32(-std::numeric_limits<float>::infinity());
    w.raw(',');
    w.i64(-5);
  }
  EXPECT_EQ(out, "[\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\",null,null,-5");
}

// Texts are checked for escapes a word or a block at a time: an escape at every place of texts
// around their lengths, and bytes that look near one (0x1f, 0x20, 0x7f, 0x80 and above). A
// std::string's text is read as a block past its end: in its own short room and in a long room
// that holds a short text.
TEST(TextWriter, FindsAnEscapeAtEveryPlaceOfAWord) {
  const auto expected = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (static_cast<unsigned char>(c) < 0x20) {
        out += c == '\x01' ? "\\u0001" : "\\u001f";
      } else if (c == '\x80' || c == '\xff') {
        out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 on its own
      } else {
        out += c;
      }
    }
    return out + '"';
  };
  // Plain texts of every length, through every path.
  for (std::size_t length = 0; length <= 34; ++length) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) text[i] = "a \x7f\x80\xff!#["[i % 8];
    std::string written;
    std::string entry;
    {
      TextWriter w(written);
      w.string(text);
      TextWriter e(entry);
      e.string_after(",\"key\":", text);
    }
    ASSERT_EQ(written, expected(text)) << "length " << length;
    ASSERT_EQ(entry, ",\"key\":" + expected(text)) << "length " << length;
  }
  for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
    for (std::size_t length = 1; length <= 34; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, ' ');
        for (std::size_t i = 0; i < length; ++i) text[i] = "a \x7f\x80\xff!#["[i % 8];
        text[at] = special;
        std::string out;
        append_string(out, text);
        ASSERT_EQ(out, expected(text)) << "length " << length << " at " << at;
        std::string in_long_room;
        in_long_room.reserve(64);
        in_long_room = text;
        for (const std::string* held : {&text, &in_long_room}) {
          std::string written;
          std::string entry;
          {
            TextWriter w(written);
            w.string(*held);
            TextWriter e(entry);
            e.string_after(",\"key\":", *held);
          }
          ASSERT_EQ(written, expected(text)) << "length " << length << " at " << at;
          ASSERT_EQ(entry, ",\"key\":" + expected(text)) << "length " << length << " at " << at;
        }
      }
    }
  }
  // Texts with escapes are written a block at a time from one escape to the next: a second
  // escape in the block after the first, or in the same one, and plain blocks between.
  for (const char special : {'"', '\n', '\x01'}) {
    for (std::size_t length = 2; length <= 50; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const std::size_t gap : {1, 5, 16, 17, 33}) {
          std::string text(length, ' ');
          for (std::size_t i = 0; i < length; ++i) text[i] = "a \x7f\x80\xff!#["[i % 8];
          text[at] = special;
          text[(at + gap) % length] = '\\';
          std::string out;
          append_string(out, text);
          ASSERT_EQ(out, expected(text)) << "length " << length << " at " << at << " gap " << gap;
        }
      }
    }
  }
}

// Every way a string is written gives JSON text, which is UTF-8: a character beyond ASCII is
// copied as it is, and each ill-formed sequence (a stray continuation byte, a lead without its
// continuation, an overlong form, a surrogate, a byte that is never UTF-8) becomes one U+FFFD,
// wherever it stands in a text of any length.
TEST(TextWriter, WritesEachIllFormedSequenceAsOneReplacement) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } pieces[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x80\xAE", "\xE2\x80\xAE"},
      {"\xE9", kReplacement},
      {"\x80", kReplacement},
      {"\xBF\xBF", kReplacement + kReplacement},
      {"\xFF", kReplacement},
      {"\xC0\xAF", kReplacement + kReplacement},
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"\xE2\x82", kReplacement},
      {"\xF0\x9F\x98", kReplacement},
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      // The edges of the characters of two and three bytes.
      {"\xC2\x80", "\xC2\x80"},
      {"\xDF\xBF", "\xDF\xBF"},
      {"\xC1\xBF", kReplacement + kReplacement},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xE0\x9F\xBF", kReplacement + kReplacement + kReplacement},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"\xC3\xC3\xA9", kReplacement + "\xC3\xA9"},
      {"\xE2\x82\xE2\x82\xAC", kReplacement + "\xE2\x82\xAC"},
  };
  const auto written_every_way = [](const std::string& text) {
    std::string plain;
    std::string held;
    std::string entry;
    std::string in_run;
    append_string(plain, text);
    {
      TextWriter w(held);
      w.string(text);
      TextWriter e(entry);
      e.string_after(",\"k\":", text);
      TextWriter r(in_run);
      char* p = r.room(5 + TextWriter::kShortPlainRoom + 1);
      p = r.string_in_run(p, ",\"k\":", text, 1);
      *p++ = '}';
      r.advance_to(p);
    }
    // Each without its key, and the run without its closing brace.
    return std::array<std::string, 4>{plain, held, entry.substr(5),
                                      in_run.substr(5, in_run.size() - 6)};
  };
  for (const auto& piece : pieces) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, piece.in);
        const std::string expected =
            "\"" + std::string(at, 'a') + piece.out + std::string(length - at, 'a') + "\"";
        for (const std::string& out : written_every_way(text)) {
          ASSERT_EQ(out, expected) << "length " << length << " at " << at;
          ASSERT_TRUE(is_valid_utf8(out));
        }
      }
    }
  }
  // Beside escapes, and through a value.
  std::string out;
  append_string(out, "\"\xE9\n\xFF\\");
  EXPECT_EQ(out, "\"\\\"" + kReplacement + "\\n" + kReplacement + "\\\\\"");
  EXPECT_EQ(to_compact(Value("T\xE9l\xE9"
                             "chargements")),
            "\"T" + kReplacement + "l" + kReplacement + "chargements\"");
}

// Names picked at run time are copied in overlapping pieces of fixed size.
TEST(TextWriter, CopiesPickedTextsOfEveryLength) {
  std::string source;
  for (int i = 0; i < 40; ++i) source += static_cast<char>('a' + i % 26);
  for (std::size_t length = 0; length <= source.size(); ++length) {
    const std::string_view text(source.data(), length);
    std::string out = "<";
    {
      TextWriter w(out);
      w.raw_picked(text);
      w.raw('>');
    }
    ASSERT_EQ(out, "<" + std::string(text) + ">") << "length " << length;
  }
}

// A padded text is copied as its whole block, and the writer moves past the text alone: each
// text, the empty one and one as long as its width, ends where the next write begins.
TEST(TextWriter, PicksPaddedTextsWhole) {
  static constexpr auto kTexts =
      json::padded_texts<16, 4>({"", "a", ",\"k\":\"value\"", "0123456789abcdef"});
  std::string out;
  {
    TextWriter w(out);
    for (std::size_t i = 0; i < 4; ++i) {
      w.raw('<');
      w.raw_padded(kTexts, i);
    }
    w.raw('>');
  }
  EXPECT_EQ(out, "<<a<,\"k\":\"value\"<0123456789abcdef>");
}

// A text longer than the writer's first room moves on, into the string written to when it has
// the capacity, else into a larger room of the writer's own: either way the text already
// written, what the string held before, and the brackets an open array fills in at its close
// come out whole.
TEST(TextWriter, GrowsPastItsFirstRoomAndKeepsWhatWasThere) {
  const std::string long_text(5000, 'a');
  const std::string expected_body =
      "[\"" + long_text + "\",\"" + long_text + "\",\"" + long_text + "\",18446744073709551615]";
  struct Case {
    const char* name;
    std::string before;
    std::size_t capacity;
  };
  const Case cases[] = {
      {"a fresh string", "", 0},
      {"a string with a prefix", "x", 0},
      {"a kept buffer large enough", "x", 64 * 1024},
      {"a kept buffer too small for the whole text", "x", 6000},
  };
  for (const auto& c : cases) {
    std::string out = c.before;
    out.reserve(c.capacity);
    {
      TextWriter w(out);
      const std::size_t opened = w.open();
      for (int i = 0; i < 3; ++i) {
        w.raw(',');
        w.string(long_text);
      }
      w.raw(',');
      w.u64(18446744073709551615ULL);
      w.close(opened, '[', ']');
    }
    EXPECT_EQ(out, c.before + expected_body) << c.name;
  }
}

// A writer of a text of its own gives the text as a string made once at its size, whether it
// stayed in the first room or moved past it, and as often as it is asked.
TEST(TextWriter, AWriterOfItsOwnTextGivesItAtItsSize) {
  for (const std::size_t length : {0, 5, 13, 14, 100, 4093, 4094, 5000, 70'000}) {
    const std::string text(length, 'q');
    const std::string expected = "[\"" + text + "\",1]";
    TextWriter w;
    const std::size_t opened = w.open();
    w.raw(',');
    w.string(text);
    w.raw(',');
    w.u64(1);
    w.close(opened, '[', ']');
    for (int take = 0; take < 2; ++take) {
      const std::string taken = w.take();
      ASSERT_EQ(taken, expected) << "length " << length;
      EXPECT_LE(taken.capacity(), std::max<std::size_t>(taken.size(), 15)) << "length " << length;
    }
  }
}

// A run of entries checks the room once and writes at a cursor of its own; a string that does
// not fit the room it was given goes through the writer, which may move the text: the entries
// after it must land after it, in room checked again, wherever the first room ends.
TEST(TextWriter, WritesStringsInARunWhereverTheRoomEnds) {
  const std::string texts[] = {"",
                               "short",
                               "fifteen bytes..",
                               "sixteen bytes...",
                               "with \"quotes\"",
                               "thirty-one bytes, nothing to do",
                               std::string(32, 'z'),
                               std::string(33, 'w'),
                               "plain for a block, then \"quoted\"",
                               "seventeen bytes \x01",
                               std::string(40, 'x'),
                               std::string(5000, 'y')};
  for (const std::size_t filler : {std::size_t{0}, std::size_t{4000}, std::size_t{4090}}) {
    for (const auto& first : texts) {
      for (const auto& second : texts) {
        std::string out;
        std::string expected(filler, '.');
        {
          TextWriter w(out);
          w.raw(expected);
          constexpr std::size_t kEntry = 5 + TextWriter::kShortPlainRoom;
          char* p = w.room(2 * kEntry + 1);
          p = w.string_in_run(p, ",\"a\":", first, kEntry + 1);
          p = w.string_in_run(p, ",\"b\":", second, 1);
          *p++ = '}';
          w.advance_to(p);
        }
        std::string a;
        std::string b;
        append_string(a, first);
        append_string(b, second);
        expected += ",\"a\":" + a + ",\"b\":" + b + "}";
        ASSERT_EQ(out, expected) << filler << " " << first.size() << " " << second.size();
      }
    }
  }
}

TEST(ValueWriter, CompactFollowsByteOrderAndPrettyIndentsTwoSpaces) {
  Object inner;
  inner.insert("z", Value(1));
  Object o;
  o.insert("node_id", Value("x"));
  o.insert("node", Value(Array{Value(1), Value(nullptr), Value(inner)}));
  o.insert("Z", Value(true));
  o.insert("empty", Value(Array{}));
  o.insert("node_id", Value("y"));  // replaces
  EXPECT_EQ(to_compact(Value(o)), R"({"Z":true,"empty":[],"node":[1,null,{"z":1}],"node_id":"y"})");
  EXPECT_EQ(to_pretty(Value(o)),
            "{\n  \"Z\": true,\n  \"empty\": [],\n  \"node\": [\n    1,\n    null,\n    {\n"
            "      \"z\": 1\n    }\n  ],\n  \"node_id\": \"y\"\n}");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
}

TEST(ValueWriter, ParsedTextRoundTrips) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"s\n",null,false,{}],"b":{"c":18446744073709551615}})",
      R"([[],[[]],"\u001f",-9223372036854775808,1e-7])",
  };
  for (const char* text : texts) {
    auto first = parse_value(text);
    ASSERT_TRUE(first) << text;
    auto again = parse_value(to_compact(*first));
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);
    auto pretty = parse_value(to_pretty(*first));
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*first, *pretty);
  }
}

}  // namespace
}  // namespace korvel::json
