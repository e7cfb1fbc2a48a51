// Any byte sequence must give a value or a clear error; a value must survive a write and
// re-read unchanged. A text the quick road takes must give the exact reader's tape. A value or
// an object's rest that the quick skip passes over must be one the parser reads, ending where
// it ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/json/buffered.h"
#include "protocol/json/skipped_value.h"
#include "protocol/json/tape_reader.h"
#include "protocol/json/text_parser.h"
#include "protocol/json/value.h"

namespace {
std::uint32_t match_tag(std::string_view tag) {
  return tag == "error" ? 1 : 0;
}

using korvel::json::detail::TextCursor;

// Notes whether a key of the outermost object is `tag`, as the parser reads it.
struct TagSeen : korvel::json::detail::SkippedValue {
  std::string_view tag;
  int open = 0;
  bool seen = false;
  void on_key(std::string_view key, bool) {
    if (open == 1 && key == tag) seen = true;
  }
  void begin_object() { ++open; }
  void end_object(std::uint32_t) { --open; }
  void begin_array() { ++open; }
  void end_array(std::uint32_t) { --open; }
};

// The skip at `depth` against the parser from the same place: taken only where the parser
// reads it, ending where the parser ends, and given back untouched otherwise.
void check_skip(std::string_view text, int depth) {
  TextCursor skipped(text);
  TextCursor parsed(text);
  std::string scratch;
  korvel::json::detail::SkippedValue sink{&scratch};
  const bool parsed_ok = parsed.parse_value(sink, depth);
  if (skipped.skip_common_value(depth)) {
    if (!parsed_ok || skipped.index() != parsed.index()) std::abort();
  } else if (skipped.index() != 0 || skipped.has_error()) {
    std::abort();
  }
}

// The rest of an object after a first entry taken, the text being that rest.
void check_entries(std::string_view rest, int depth) {
  const std::string_view taken = R"({"a":0)";
  const std::string text = std::string(taken) + std::string(rest);
  TextCursor skipped(text);
  skipped.set_index(taken.size());
  TextCursor parsed(text);
  std::string scratch;
  TagSeen sink{{&scratch}, "t"};
  const bool parsed_ok = parsed.parse_value(sink, depth - 1);
  if (skipped.skip_common_entries(depth, "t")) {
    if (!parsed_ok || sink.seen || skipped.index() != parsed.index()) std::abort();
  } else if (skipped.index() != taken.size() || skipped.has_error()) {
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvel::json::BufferedDoc doc;
  doc.set_text(text);
  if (korvel::json::detail::read_tape_fast(text, doc)) {
    korvel::json::BufferedDoc exact;
    if (!korvel::json::detail::read_tape_exact(text, exact) ||
        !korvel::json::detail::same_tape(doc, exact)) {
      std::abort();
    }
  }
  // Depths near the parser's limit too, where the skip's own limit meets it.
  const int depth = size % 2 == 1 ? korvel::json::detail::kMaxDepth - 20 : 0;
  check_skip(text, depth);
  check_entries(text, depth + 1);
  (void)korvel::json::buffer_json_text(text, doc);
  (void)korvel::json::split_tagged_message(text, "type", match_tag, "internally tagged enum T",
                                           doc);
  auto value = korvel::json::parse_value(text);
  if (value) {
    auto again = korvel::json::parse_value(korvel::json::to_compact(*value));
    if (!again || !(*again == *value)) {
      // NaN never compares equal; everything else must survive.
      std::abort();
    }
  }
  return 0;
}
