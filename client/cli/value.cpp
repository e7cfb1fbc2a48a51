/*
 * Carries out the rule of a ValueKind on one typed text. The entry point refuses bad UTF-8 for
 * every kind except a plain path, then hands the text to a reader here, to the UUID reader or to
 * the kind's own function. The integer readers give back a bare reason, which is wrapped as an
 * Invalid error, while a text outside a fixed list of names is reported as NotPossible without a
 * reason. Nothing is kept between calls.
 */
#include "client/cli/value.h"

#include "core/text/utf8.h"
#include "protocol/json/uuid_fault.h"

#include <limits>
#include <utility>
#include "core/files/path_text.h"

namespace korvel::cli {
namespace {

// The integer reader's reasons; the same words whichever width is read.
constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal digits with an optional sign, as a signed 64-bit number.
Result<std::int64_t, std::string> read_signed(std::string_view text) {
  if (text.empty()) return std::string(kEmpty);
  bool negative = false;
  std::string_view digits = text;
  if (text[0] == '+' || text[0] == '-') {
    if (text.size() == 1) return std::string(kInvalidDigit);
    negative = text[0] == '-';
    digits = text.substr(1);
  }
  std::uint64_t magnitude = 0;
  // A negative number may reach 2^63, one more than a positive one, so the limit depends on the
  // sign read above.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : digits) {
    if (!is_digit(c)) return std::string(kInvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude cannot wrap. With 922337203685477580 read so far
    // and no minus sign, a further 7 is accepted and a further 8 is too large.
    if (magnitude > (limit - digit) / 10) {
      return std::string(negative ? kTooSmall : kTooLarge);
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // 2^63 has no positive signed counterpart to negate, so the minimum is returned directly.
  if (magnitude == std::uint64_t{1} << 63) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// An optional "+" and decimal digits, as an unsigned 64-bit number; a "-" is just a bad digit.
Result<std::uint64_t, std::string> read_unsigned(std::string_view text) {
  if (text.empty()) return std::string(kEmpty);
  std::string_view digits = text;
  if (text[0] == '+') {
    if (text.size() == 1) return std::string(kInvalidDigit);
    digits = text.substr(1);
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::string(kInvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The same test before multiplying as in the signed reader, against the full 64-bit maximum.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::string(kTooLarge);
    }
    value = value * 10 + digit;
  }
  return value;
}

ValueError invalid(std::string reason) {
  return ValueError{ValueError::Kind::Invalid, std::move(reason), std::nullopt};
}

// Reads with a sign first, so that "-5" for a port gets "-5 is not in 0..=65535" rather than a
// complaint about a digit. For "+70000" the shown value is "70000". A number beyond 64 bits fails
// earlier, with the reader's own reason.
Result<Value, ValueError> parse_signed_range(const ValueKind& kind, std::string_view text) {
  auto number = read_signed(text);
  if (!number) return invalid(number.error());
  if (*number < 0 || static_cast<std::uint64_t>(*number) > kind.upper) {
    const std::string shown = std::to_string(*number);
    return ValueError{ValueError::Kind::Invalid,
                      shown + " is not in 0..=" + std::to_string(kind.upper), shown};
  }
  const auto value = static_cast<std::uint64_t>(*number);
  // The narrowing loses nothing as long as the kind's upper bound fits its type, as 65535 does for
  // U16.
  if (kind.type == ValueType::U16) return Value(static_cast<std::uint16_t>(value));
  return Value(static_cast<std::uint32_t>(value));
}

// Compares exactly, including case. A Choice keeps the position in the list, so reordering a set
// changes the index a name yields; a TextList keeps the text itself.
Result<Value, ValueError> parse_named(const ValueKind& kind, std::string_view text) {
  for (std::size_t i = 0; i < kind.possible.size(); ++i) {
    if (kind.possible[i].name != text) continue;
    if (kind.rule == ValueKind::Rule::TextList) return Value(std::string(text));
    return Value(Choice{kind.set, i});
  }
  return ValueError{ValueError::Kind::NotPossible, {}, std::nullopt};
}

}  // namespace

Result<Value, ValueError> ValueKind::parse(std::string_view raw) const {
  // A path is operating-system text, taken as the system names files (bytes as they are on Linux);
  // every other kind reads text.
  if (rule == Rule::Path) return Value(files::path_of_utf8(raw));
  if (!is_valid_utf8(raw)) return ValueError{ValueError::Kind::NotUtf8, {}, std::nullopt};

  switch (rule) {
    case Rule::Text:
      return Value(std::string(raw));
    // Paths have already returned above; the case keeps the switch complete.
    case Rule::Path:
      break;
    case Rule::Bool:
      if (raw == "true") return Value(true);
      if (raw == "false") return Value(false);
      return ValueError{ValueError::Kind::NotPossible, {}, std::nullopt};
    case Rule::SignedRange:
      return parse_signed_range(*this, raw);
    case Rule::Unsigned64:
    case Rule::Count: {
      auto number = read_unsigned(raw);
      if (!number) return invalid(number.error());
      return Value(*number);
    }
    case Rule::Uuid: {
      // The UUID reader's error is phrased for wire payloads; on the command line the argument
      // is already named, so only the fault itself is kept.
      auto uuid = json::parse_uuid(raw);
      if (uuid) return Value(*uuid);
      return invalid(json::uuid_fault(raw));
    }
    case Rule::Choice:
    case Rule::TextList:
      return parse_named(*this, raw);
    // The kind's function must be set, since it is called without a check. Its value is passed on
    // without comparing it to the kind's declared type, so the two have to be kept in step by
    // hand.
    case Rule::Own: {
      auto value = own(raw);
      if (!value) return invalid(value.error());
      return std::move(*value);
    }
  }
  return invalid("unsupported value kind");
}

}  // namespace korvel::cli
