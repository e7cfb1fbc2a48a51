// Any byte sequence must give a value or a clear error; a value must survive a write and
// re-read unchanged. A text the quick road takes must give the exact reader's tape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json/buffered.h"
#include "protocol/json/tape_reader.h"
#include "protocol/json/value.h"

namespace {
std::uint32_t match_tag(std::string_view tag) {
  return tag == "error" ? 1 : 0;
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
