#include "app/commands/pty_input.h"

#include <algorithm>

#include "app/commands/node_request.h"

namespace korvel::app {

namespace {

constexpr std::size_t kEscapeLookBack = 16;
constexpr std::uint8_t kEscape = 0x1B;

bool is_continuation(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0xBF;
}
bool is_final_byte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the piece that would end at `cut` ends instead, so that no character or escape sequence
// begun before it is split.
std::size_t safe_cut(std::span<const std::uint8_t> input, std::size_t start, std::size_t end,
                     std::size_t max) {
  std::size_t cut = end;
  if (max != 0 && is_continuation(input[cut])) {
    for (std::size_t back = 1; back <= 3 && cut - back > start; ++back) {
      if (!is_continuation(input[cut - back])) {
        cut -= back;
        break;
      }
    }
  }
  const std::size_t lowest = std::max(cut >= kEscapeLookBack ? cut - kEscapeLookBack : 0, start);
  for (std::size_t i = cut; i-- > lowest;) {
    if (input[i] != kEscape) continue;
    if (i == cut - 1) return i;
    for (std::size_t j = i + 2; j < cut; ++j) {
      if (is_final_byte(input[j])) return cut;
    }
    return i;
  }
  return cut;
}

}  // namespace

Result<json::Uuid> read_pty_session_header(const json::Value& headers) {
  const std::string* value = nullptr;
  if (headers.kind() == json::Kind::Object) {
    for (const json::Member& member : headers.as_object().members()) {
      if (same_name(member.key, kPtySessionHeader) && member.value.kind() == json::Kind::String) {
        value = &member.value.as_string();
      }
    }
  }
  if (value == nullptr) {
    return Error{"send_pty_input: missing " + std::string(kPtySessionHeader) + " header"};
  }
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return Error{"send_pty_input: " + std::string(kPtySessionHeader) +
                   " header: failed to convert header to a str"};
    }
  }
  return parse_labelled_uuid(*value, "invalid session id: ");
}

Result<std::vector<std::uint8_t>> read_pty_input_body(const desktop::InvokePayload& payload) {
  if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&payload)) return *raw;
  const json::Value& body = std::get<json::Value>(payload);
  constexpr std::string_view kPrefix = "send_pty_input body is not a byte array: ";
  if (body.kind() != json::Kind::Array) {
    return Error{std::string(kPrefix) + "invalid type: expected a sequence"};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(body.as_array().size());
  for (const json::Value& element : body.as_array()) {
    if (element.kind() != json::Kind::U64 || element.as_u64() > 255) {
      return Error{std::string(kPrefix) + "invalid value: expected u8"};
    }
    bytes.push_back(static_cast<std::uint8_t>(element.as_u64()));
  }
  return bytes;
}

std::vector<PtyPiece> split_pty_input(std::span<const std::uint8_t> input, std::size_t max) {
  std::vector<PtyPiece> pieces;
  max = std::max<std::size_t>(max, 1);
  std::size_t start = 0;
  const std::size_t n = input.size();
  while (start < n) {
    if (n - start <= max) {
      pieces.push_back({start, n - start});
      break;
    }
    const std::size_t end = start + max;
    const std::size_t cut = safe_cut(input, start, end, max);
    const std::size_t piece_end = cut > start ? cut : end;
    pieces.push_back({start, piece_end - start});
    start = piece_end;
  }
  return pieces;
}

}  // namespace korvel::app
