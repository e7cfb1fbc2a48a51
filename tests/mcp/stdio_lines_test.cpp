// The lines a tool server cuts from its input: the same lines however the reads split the bytes,
// a carriage return before the line feed taken off, a last line without its line feed kept, and a
// line past the bound dropped whole without what is held of it passing the bound and a read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/server/stdio_lines.h"

namespace korvel {
namespace {

constexpr std::size_t kMaxLine = 8;
// What a line past the bound stands as.
const std::string kDropped = "<dropped>";

// The lines of `input` read `piece` bytes at a time, and the most the reader held meanwhile.
struct Cut {
  std::vector<std::string> lines;
  std::size_t most_held = 0;
};

Cut cut_in_pieces(std::string_view input, std::size_t piece) {
  mcp::LineReader reader(kMaxLine);
  Cut cut;
  const auto take_all = [&] {
    while (auto line = reader.take()) cut.lines.push_back(line->too_long ? kDropped : line->text);
  };
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::size_t count = std::min(piece, input.size() - at);
    // A read is given more room than it fills, as a read of a pipe often is.
    char* room = reader.room(count + 3);
    std::memcpy(room, input.data() + at, count);
    reader.took(count);
    cut.most_held = std::max(cut.most_held, reader.bytes_held());
    take_all();
  }
  reader.end_of_input();
  take_all();
  EXPECT_TRUE(reader.ended());
  return cut;
}

TEST(StdioLines, TheSameLinesHoweverTheReadsSplitThem) {
  const struct {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\nb", {"a", "b"}},
      {"last\r", {"last"}},
      {"a\rb\n", {"a\rb"}},
      {"12345678\n", {"12345678"}},
      {"12345678\r\nx\n", {"12345678", "x"}},
      {"123456789\nx\n", {kDropped, "x"}},
      {"123456789\r\n", {kDropped}},
      {"1234567890123456789012345\nafter\n", {kDropped, "after"}},
      {"12345678901234567890", {kDropped}},
      {"ok\n1234567890123456789", {"ok", kDropped}},
      {"123456789", {kDropped}},
      {"12345678\r", {"12345678"}},
      {"123456789\r", {kDropped}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= std::max<std::size_t>(c.input.size(), 1); ++piece) {
      const Cut cut = cut_in_pieces(c.input, piece);
      EXPECT_EQ(cut.lines, c.lines)
          << "input " << testing::PrintToString(c.input) << " read " << piece << " bytes at a time";
      // What is held of a line never passes the bound, its carriage return and one read.
      EXPECT_LE(cut.most_held, kMaxLine + 1 + piece) << testing::PrintToString(c.input);
    }
  }
}

// A line past the bound keeps its start (where a request's id stands), however it was read.
TEST(StdioLines, ADroppedLineKeepsItsStart) {
  for (const std::string_view line : {"123456789abcdefghij", "123456789abcdefghij\r"}) {
    for (const bool ended : {false, true}) {
      const std::string input = std::string(line) + (ended ? "" : "\nnext\n");
      for (std::size_t piece = 1; piece <= input.size(); ++piece) {
        mcp::LineReader reader(kMaxLine);
        for (std::size_t at = 0; at < input.size(); at += piece) {
          const std::size_t count = std::min(piece, input.size() - at);
          std::memcpy(reader.room(count), input.data() + at, count);
          reader.took(count);
        }
        reader.end_of_input();
        const auto dropped = reader.take();
        ASSERT_TRUE(dropped && dropped->too_long) << input;
        EXPECT_GE(dropped->head.size(), kMaxLine + 1) << input << " " << piece;
        EXPECT_TRUE(line.starts_with(dropped->head)) << dropped->head << " " << piece;
      }
    }
  }
}

TEST(StdioLines, LinesReadAheadAreHeldUntilTakenAndCounted) {
  mcp::LineReader reader(kMaxLine);
  const std::string_view input = "one\ntwo\nthr";
  std::memcpy(reader.room(input.size()), input.data(), input.size());
  reader.took(input.size());
  EXPECT_EQ(reader.lines_held(), 2u);
  EXPECT_EQ(reader.bytes_held(), std::string_view("onetwothr").size());
  EXPECT_EQ(reader.take()->text, "one");
  EXPECT_EQ(reader.lines_held(), 1u);
  EXPECT_EQ(reader.bytes_held(), std::string_view("twothr").size());
  EXPECT_FALSE(reader.ended());
  reader.end_of_input();
  EXPECT_EQ(reader.take()->text, "two");
  EXPECT_EQ(reader.take()->text, "thr");
  EXPECT_FALSE(reader.take().has_value());
  EXPECT_TRUE(reader.ended());
  EXPECT_EQ(reader.bytes_held(), 0u);
}

}  // namespace
}  // namespace korvel
