#include "protocol/json/uuid.h"
#include "protocol/json/uuid_fault.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/utf8.h"
#include "protocol/json/digits.h"
#include "protocol/json/scalar_readers.h"

namespace korvel::json {
namespace {

constexpr std::string_view kFailurePrefix = "UUID parsing failed: ";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;

constexpr std::array<std::int8_t, 256> make_hex_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (std::size_t c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (std::size_t c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}

constexpr std::array<std::int8_t, 256> kHexValue = make_hex_table();

int hex_value(char c) {
  return kHexValue[static_cast<unsigned char>(c)];
}

bool is_hyphen_slot(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

// Reads 32 hex digits; with `hyphenated` the digits sit in the 36-character layout.
bool read_digits(std::string_view text, bool hyphenated, Uuid& out) {
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && is_hyphen_slot(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return false;
    auto& byte = out.bytes[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
    ++nibble;
  }
  return nibble == 32;
}

// The complete UTF-8 character starting at `index`, so that the message names what the
// user typed rather than a fragment of it. A malformed sequence is shown as U+FFFD to keep
// the message itself valid UTF-8.
std::string character_at(std::string_view text, std::size_t index) {
  const std::size_t length = decode_utf8(text, index).length;
  if (length == 0) return "\xEF\xBF\xBD";
  return std::string(text.substr(index, length));
}

Error failure(std::string_view reason) {
  return Error{std::string(kFailurePrefix) + std::string(reason)};
}

std::string invalid_length(std::size_t length) {
  return "invalid length: found " + std::to_string(length);
}

// Only called once the text is known not to parse; works out the most helpful reason.
std::string diagnose(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
  } else if (text.starts_with(kUrnPrefix)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  }

  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      ++hyphens;
    } else if (hex_value(body[i]) < 0) {
      return "invalid character: found `" + character_at(body, i) + "` at " +
             std::to_string(offset + i);
    }
  }
  if (hyphens == 0) return invalid_length(text.size());
  if (hyphens != kGroupLengths.size() - 1) {
    return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  }

  std::size_t start = 0;
  for (std::size_t group = 0; group < kGroupLengths.size(); ++group) {
    std::size_t end = body.find('-', start);
    if (end == std::string_view::npos) end = body.size();
    const std::size_t length = end - start;
    if (length != kGroupLengths[group]) {
      return "invalid group length in group " + std::to_string(group) + ": expected " +
             std::to_string(kGroupLengths[group]) + ", found " + std::to_string(length);
    }
    start = end + 1;
  }
  return invalid_length(text.size());
}

// Reads the 36 bytes at `p` in the hyphenated layout: false unless every digit is hex.
bool read_hyphenated_digits(const char* p, Uuid& out) {
  if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return false;
#if defined(__SSE2__)
  // The 32 digits side by side, then 16 at a time: each checked and turned into its value,
  // pairs of values joined into bytes.
  char digits[32];
  std::memcpy(digits, p, 8);
  std::memcpy(digits + 8, p + 9, 4);
  std::memcpy(digits + 12, p + 14, 4);
  std::memcpy(digits + 16, p + 19, 4);
  std::memcpy(digits + 20, p + 24, 12);
  __m128i halves[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16 * half));
    // Unsigned: a byte below '0' or 'a' wraps past the bound.
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_hex =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit),
                     _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter));
    if (_mm_movemask_epi8(is_hex) != 0xFFFF) return false;
    // A digit's letter value wraps past 15 and a letter's digit value is above 15, so the
    // smaller of the two is the hex value.
    const __m128i value = _mm_min_epu8(digit, _mm_add_epi8(letter, _mm_set1_epi8(10)));
    // Each 16-bit lane holds a byte's high digit, then its low one.
    halves[half] = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8)),
                                 _mm_set1_epi16(0x00FF));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.bytes.data()),
                   _mm_packus_epi16(halves[0], halves[1]));
  return true;
#else
  // Where each byte's two digits start in the hyphenated layout.
  static constexpr std::array<std::uint8_t, 16> kByteAt = {0,  2,  4,  6,  9,  11, 14, 16,
                                                           19, 21, 24, 26, 28, 30, 32, 34};
  int invalid = 0;  // negative once any digit was not hex
  Uuid read;
  for (std::size_t i = 0; i < kByteAt.size(); ++i) {
    const int high = hex_value(p[kByteAt[i]]);
    const int low = hex_value(p[kByteAt[i] + 1]);
    invalid |= high | low;
    read.bytes[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0F));
  }
  if (invalid < 0) return false;
  out = read;
  return true;
#endif
}

}  // namespace

bool read_canonical_uuid(std::string_view text, Uuid& out) {
  return text.size() == kHyphenatedLength && read_hyphenated_digits(text.data(), out);
}

std::size_t read_quoted_canonical_uuid(const char* p, std::size_t available, Uuid& out) {
  constexpr std::size_t kQuoted = kHyphenatedLength + 2;
  if (available < kQuoted || p[0] != '"' || p[kQuoted - 1] != '"' ||
      !read_hyphenated_digits(p + 1, out)) {
    return 0;
  }
  return kQuoted;
}

namespace {

// Whether the text reads as a UUID in any of its forms, into `uuid`.
bool read_any_form(std::string_view text, Uuid& uuid) {
  if (read_canonical_uuid(text, uuid)) return true;
  bool parsed = false;
  if (text.size() == kSimpleLength) {
    parsed = read_digits(text, false, uuid);
  } else if (text.size() == kHyphenatedLength) {
    parsed = read_digits(text, true, uuid);
  } else if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}') {
    parsed = read_digits(text.substr(1, kHyphenatedLength), true, uuid);
  } else if (text.size() == kUrnPrefix.size() + kHyphenatedLength && text.starts_with(kUrnPrefix)) {
    parsed = read_digits(text.substr(kUrnPrefix.size()), true, uuid);
  }
  return parsed;
}

}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
  Uuid uuid;
  if (read_any_form(text, uuid)) return uuid;
  return failure(diagnose(text));
}

std::string uuid_fault(std::string_view text) {
  Uuid unused;
  if (read_any_form(text, unused)) return {};
  return diagnose(text);
}

Result<Uuid> uuid_from_bytes(std::span<const std::uint8_t> bytes) {
  Uuid uuid;
  if (bytes.size() != uuid.bytes.size()) {
    return failure("invalid length: expected 16 bytes, found " + std::to_string(bytes.size()));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) uuid.bytes[i] = bytes[i];
  return uuid;
}

namespace {

// Words of eight characters hold the first in their lowest byte.
static_assert(std::endian::native == std::endian::little);

// The hyphenated form at `p`, from its 32 hex digits in order as four words of eight.
[[gnu::always_inline]] inline char* put_hyphenated(char* p, const std::uint64_t (&words)[4]) {
  const auto put4 = [](char* at, std::uint64_t four) {
    const auto low = static_cast<std::uint32_t>(four);
    std::memcpy(at, &low, 4);
  };
  // 8-4-4-4-12
  std::memcpy(p, &words[0], 8);
  p[8] = '-';
  put4(p + 9, words[1]);
  p[13] = '-';
  put4(p + 14, words[1] >> 32);
  p[18] = '-';
  put4(p + 19, words[2]);
  p[23] = '-';
  put4(p + 24, words[2] >> 32);
  std::memcpy(p + 28, &words[3], 8);
  return p + kHyphenatedLength;
}

// The 32 hex digits of the 16 bytes, in order, as four words of eight.
[[gnu::always_inline]] inline void hex_words(const Uuid& uuid, std::uint64_t (&words)[4]) {
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uuid.bytes.data()));
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
  const __m128i low = _mm_and_si128(bytes, low_nibble);
  // Each byte's high digit, then its low one.
  const __m128i nibbles[2] = {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)};
  for (int half = 0; half < 2; ++half) {
    const __m128i n = nibbles[half];
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    const __m128i text = _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
    words[2 * half] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(text));
    words[2 * half + 1] =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
  }
#else
  char hex[kSimpleLength];
  char* p = hex;
  for (const std::uint8_t byte : uuid.bytes) p = digits::put_hex_byte(p, byte);
  std::memcpy(words, hex, kSimpleLength);
#endif
}

[[gnu::always_inline]] inline char* put_uuid(char* p, const Uuid& uuid) {
  std::uint64_t words[4];
  hex_words(uuid, words);
  return put_hyphenated(p, words);
}

}  // namespace

char* put_quoted_uuid(char* p, const Uuid& uuid) {
  *p = '"';
  p = put_uuid(p + 1, uuid);
  *p = '"';
  return p + 1;
}

void append_uuid(std::string& out, const Uuid& uuid) {
  char text[kHyphenatedLength];
  put_uuid(text, uuid);
  out.append(text, kHyphenatedLength);
}

void append_quoted_uuid(std::string& out, const Uuid& uuid) {
  char text[kQuotedUuidText];
  out.append(text, put_quoted_uuid(text, uuid));
}

std::string to_string(const Uuid& uuid) {
  std::string out;
  append_uuid(out, uuid);
  return out;
}

}  // namespace korvel::json
