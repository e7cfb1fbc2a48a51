// Any node message text gives a message or a clear error. The streaming road must agree with
// the buffered road whenever it reads a message; a message read once must survive being written
// and read again unchanged (but for an infinite 32-bit reading); its diagnostic text must never
// fail. Where the text has a line break, the line after it read into the message that the line
// before it was read into must be what it is read alone: nothing of the first may survive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvel::json::BufferedDoc doc;
  auto buffered = korvel::read_server_message_buffered(text, doc);
  korvel::ServerMessage streamed;
  if (korvel::read_server_message_streaming(streamed, text)) {
    if (!buffered || korvel::write_server_message_json(streamed) !=
                         korvel::write_server_message_json(*buffered)) {
      std::abort();
    }
  }
  if (buffered) {
    const std::string written = korvel::write_server_message_json(*buffered);
    auto again = korvel::read_server_message(written);
    if (!again) {
      // A 32-bit reading beyond float's range is read as infinite, which JSON writes as null: the
      // one written message that cannot be read again.
      if (again.error().to_string() != "invalid type: null, expected f32") std::abort();
    } else if (korvel::write_server_message_json(*again) != written) {
      std::abort();
    }
    (void)korvel::diagnostic_text(*buffered);
    (void)korvel::server_message_to_json_value(*buffered);
  }
  (void)korvel::read_client_message(text);
  if (const auto cut = text.find('\n'); cut != std::string_view::npos) {
    korvel::ServerMessage kept;
    (void)korvel::read_server_message(text.substr(0, cut), doc, kept);
    const std::string_view next = text.substr(cut + 1);
    const auto into = korvel::read_server_message(next, doc, kept);
    const auto alone = korvel::read_server_message(next);
    if (bool(into) != bool(alone)) std::abort();
    if (alone && !(kept == *alone)) std::abort();
  }
  return 0;
}
