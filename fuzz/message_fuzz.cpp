// Any node message text gives a message or a clear error. The streaming road must agree with
// the buffered road whenever it reads a message; a message read once must survive being written
// and read again unchanged (but for an infinite 32-bit reading); its diagnostic text must never
// fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
