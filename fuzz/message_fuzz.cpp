// Any node message text gives a message or a clear error; a message read once must survive
// being written and read again unchanged, and its diagnostic text must never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvel::json::BufferedDoc doc;
  auto message = korvel::read_server_message(text, doc);
  if (message) {
    const std::string written = korvel::write_server_message_json(*message);
    auto again = korvel::read_server_message(written);
    if (!again || korvel::write_server_message_json(*again) != written) std::abort();
    (void)korvel::diagnostic_text(*message);
    (void)korvel::server_message_to_json_value(*message);
  }
  (void)korvel::read_client_message(text);
  return 0;
}
