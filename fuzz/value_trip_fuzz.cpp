// A value read from a JSON value, of a type that the first two bytes pick, and any node message
// read from the whole input, come back the same when written into a JSON value and read again.
// The one loss allowed: a 32- or 64-bit float that reads as infinite is written as null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devtools/types/type_index.h"
#include "protocol/codec/entry.h"
#include "protocol/messages.h"

namespace {

bool infinite_float_lost(std::string_view message) {
  constexpr std::string_view kRead = " reads back as ";
  constexpr std::string_view kPrefix = "written value ";
  if (message.find("reads back as: invalid type: null, expected f") != std::string_view::npos) {
    return true;
  }
  // Both sides write the same text: the difference is an infinity that became none.
  const auto at = message.find(kRead);
  if (message.substr(0, kPrefix.size()) != kPrefix || at == std::string_view::npos) return false;
  return message.substr(kPrefix.size(), at - kPrefix.size()) == message.substr(at + kRead.size());
}

void check_type(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const auto types = korvel::types::declared_types();
  const std::size_t pick = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % types.size();
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto written = types[pick]->read_value_and_write(text, korvel::types::ValueTrip::ThroughValue);
  if (!written && written.error().message.rfind("written value", 0) == 0 &&
      !infinite_float_lost(written.error().message)) {
    std::abort();
  }
}

void check_message(std::string_view text) {
  auto message = korvel::read_server_message(text);
  if (!message) return;
  auto again = korvel::codec::read_from_json_value<korvel::ServerMessage>(
      korvel::server_message_to_json_value(*message));
  if (!again) {
    if (again.error().message.find("invalid type: null, expected f") == std::string::npos) {
      std::abort();
    }
  } else if (!(*again == *message) && korvel::write_server_message_json(*again) !=
                                          korvel::write_server_message_json(*message)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_type(data, size);
  check_message(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
