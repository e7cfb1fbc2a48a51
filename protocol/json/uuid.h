#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::json {

// A UUID held as its 16 bytes in the order they appear in the text form.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  auto operator<=>(const Uuid&) const = default;
};

// Reads a UUID written as 32 hex digits, as the hyphenated 8-4-4-4-12 form, as that form
// in braces, or as that form after "urn:uuid:". Hex digits may be of either case; nothing
// around the text is trimmed.
Result<Uuid> parse_uuid(std::string_view text);

// Takes exactly 16 bytes in text order.
Result<Uuid> uuid_from_bytes(std::span<const std::uint8_t> bytes);

// Appends the 36-character lowercase hyphenated form.
void append_uuid(std::string& out, const Uuid& uuid);
// The same as a JSON string.
void append_quoted_uuid(std::string& out, const Uuid& uuid);
inline constexpr std::size_t kQuotedUuidText = 38;
// Writes the JSON string at `p` and returns the end of it.
char* put_quoted_uuid(char* p, const Uuid& uuid);
std::string to_string(const Uuid& uuid);

}  // namespace korvel::json
