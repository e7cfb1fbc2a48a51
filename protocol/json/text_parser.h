#pragma once

// One-pass reader of JSON text. It drives a sink (the buffered tape, the sorted Value tree)
// and reports errors with the same texts and positions wherever it is used. Included only by
// the .cpp files of the in-memory forms and by the codec's text road, so the sink calls inline;
// its names stay in `json::detail`, out of the way of the JSON core's public ones.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/utf8_encode.h"
#include "protocol/json/read_error.h"

// The few steps taken for every key and value: inlined even where the optimiser's size
// estimate says otherwise, as a call would cost about as much as the step itself.
#if defined(__GNUC__)
#define KORVEL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define KORVEL_ALWAYS_INLINE inline
#endif

namespace korvel::json::detail {

inline constexpr int kMaxDepth = 128;  // the 128th nested level fails

namespace text {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace text

// Line and column (from 1) of the byte before `index`, as positions are reported.
ReadError positioned(std::string_view text, std::string message, std::size_t index);

// Bytes that end a plain run inside a string: quote, backslash, control characters.
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop{} {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
inline constexpr StringStops kStringStops{};

class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : s_(text.data()), n_(text.size()) {}

  std::string_view text() const { return {s_, n_}; }
  std::size_t index() const { return i_; }
  void set_index(std::size_t i) { i_ = i; }
  bool at_end() const { return i_ >= n_; }
  char peek() const { return s_[i_]; }
  void bump() { ++i_; }

  // Skips whitespace; false at the end of the text.
  KORVEL_ALWAYS_INLINE bool skip_ws() {
    while (i_ < n_) {
      const char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        return true;
      }
    }
    return false;
  }

  // The next byte that is not whitespace, moving to it but not past it; false at the end.
  KORVEL_ALWAYS_INLINE bool next_nonspace(char& c) {
    if (i_ < n_) [[likely]] {
      c = s_[i_];
      if (static_cast<unsigned char>(c) > ' ') [[likely]] {
        return true;
      }
    }
    if (!skip_ws()) return false;
    c = s_[i_];
    return true;
  }

  // Error at the current index (after the last byte taken).
  bool fail(std::string_view message) { return fail_at(message, i_); }
  // Error at the byte being looked at.
  bool fail_peek(std::string_view message) { return fail_at(message, i_ + 1 < n_ ? i_ + 1 : n_); }
  bool fail_at(std::string_view message, std::size_t index) {
    error_message_ = message;
    error_index_ = index;
    error_kind_ = {};
    return false;
  }
  // A value nested past the depth limit, at the byte being looked at.
  bool fail_too_deep() {
    fail_peek(text::kRecursionLimit);
    error_kind_ = ReadFailure::too_deep;
    return false;
  }
  // An error raised by a reader while the text is read: positioned at the current index.
  bool fail_owned(std::string message) {
    error_message_ = owned_message_.emplace(std::move(message));
    error_index_ = i_;
    error_kind_ = {};
    return false;
  }
  ReadError error() const {
    ReadError read = positioned(text(), std::string(error_message_), error_index_);
    read.kind = error_kind_;
    return read;
  }
  bool has_error() const { return !error_message_.empty(); }

  // Reads the string whose opening quote was just taken. `out` views the text when there were
  // no escapes (escaped = false), else `scratch`.
  bool parse_string(std::string_view& out, bool& escaped, std::string& scratch) {
    const std::size_t start = i_;
    if (skip_plain_ascii()) {
      out = std::string_view(s_ + start, i_ - start);
      escaped = false;
      ++i_;
      return true;
    }
    return parse_string_rest(start, out, escaped, scratch);
  }

  // The common case of parse_string: no escapes and no control characters up to the closing
  // quote, which is taken, and well-formed UTF-8 where it is not ASCII. False with the index
  // unchanged when the string needs the general reader.
  KORVEL_ALWAYS_INLINE bool parse_plain_string(std::string_view& out) {
    const std::size_t start = i_;
    if (__builtin_expect(skip_plain_ascii(), 1) ||
        (i_ < n_ && static_cast<unsigned char>(s_[i_]) >= 0x80 && skip_plain_utf8())) {
      out = std::string_view(s_ + start, i_ - start);
      ++i_;
      return true;
    }
    i_ = start;
    return false;
  }

  // Takes the first `length` bytes of `bytes` (at most 32; bit k of `mask` set for each of
  // them that counts) if the text goes on with them from `at` (at most the index), moving past
  // them; the index is left alone otherwise. Bit k of `known` set says byte k was checked
  // already. `equal` learns which bytes were equal, those of `known` included (none where the
  // text was too short to compare).
  KORVEL_ALWAYS_INLINE bool take_exact(std::size_t at, const char* bytes, std::uint32_t mask,
                                       std::size_t length, std::uint32_t known,
                                       std::uint32_t& equal) {
#if defined(__SSE2__)
    const auto equal16 = [](const char* a, const char* b) {
      return static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
    };
    if (length <= 16) {
      if (n_ - at < 16) return false;
      equal = equal16(s_ + at, bytes) | known;
    } else {
      if (n_ - at < 32) return false;
      equal = (equal16(s_ + at, bytes) | equal16(s_ + at + 16, bytes + 16) << 16) | known;
    }
    if ((equal & mask) != mask) return false;
#else
    if (n_ - at < length) return false;
    equal = known;
    for (std::size_t k = 0; k < length; ++k) {
      if (s_[at + k] == bytes[k]) equal |= std::uint32_t{1} << k;
    }
    if ((equal & mask) != mask) return false;
#endif
    i_ = at + length;
    return true;
  }

  // The same where nothing was checked before and which bytes were equal does not matter.
  KORVEL_ALWAYS_INLINE bool take_exact(std::size_t at, const char* bytes, std::uint32_t mask,
                                       std::size_t length) {
    std::uint32_t equal = 0;
    return take_exact(at, bytes, mask, length, 0, equal);
  }

  // Takes `literal` ("null", "true", "false") if the text goes on with it.
  template <std::size_t N>
  KORVEL_ALWAYS_INLINE bool take_literal(const char (&literal)[N]) {
    return literal_at(s_, n_, i_, literal);
  }

  // The common case of parse_number: an unsigned integer of at most 18 digits, which can
  // neither overflow nor turn out to be a float. False with the index unchanged otherwise.
  KORVEL_ALWAYS_INLINE bool parse_plain_uint(std::uint64_t& out) {
    return plain_uint(s_, n_, i_, out);
  }

  // Number after an optional '-' that the caller has taken; `negative` says whether it had one.
  // An unsigned integer too large for 64 bits is read as the nearest float; a sink that tells
  // it apart from one written as a float gets it through on_whole_beyond_u64.
  template <class Sink>
  bool parse_number(Sink& sink, bool negative) {
    const std::size_t start = negative ? i_ - 1 : i_;
    if (i_ >= n_) return fail(text::kEofValue);
    const char first = s_[i_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
      if (i_ < n_ && is_digit(s_[i_])) return fail_peek(text::kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (i_ < n_ && is_digit(s_[i_])) {
        const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
        if (!overflow && significand >= 1844674407370955161ULL &&
            (significand > 1844674407370955161ULL || digit > 5)) {
          overflow = true;
        }
        if (!overflow) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return fail(text::kInvalidNumber);
    }
    bool is_float = overflow;
    bool written_whole = true;
    if (i_ < n_ && s_[i_] == '.') {
      is_float = true;
      written_whole = false;
      ++i_;
      if (i_ >= n_) return fail_peek(text::kEofValue);
      if (!is_digit(s_[i_])) return fail_peek(text::kInvalidNumber);
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      written_whole = false;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_) return fail(text::kEofValue);
      if (!is_digit(s_[i_++])) return fail(text::kInvalidNumber);
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    if (!is_float) {
      if (!negative) {
        sink.on_u64(significand);
      } else if (significand == 0) {
        sink.on_f64(-0.0);
      } else if (significand <= 9223372036854775808ULL) {
        sink.on_i64(static_cast<std::int64_t>(0 - significand));
      } else {
        sink.on_f64(-static_cast<double>(significand));
      }
      return true;
    }
    double value = 0;
    if (!to_double(s_ + start, s_ + i_, value)) return fail(text::kNumberOutOfRange);
    if constexpr (requires { sink.on_whole_beyond_u64(value); }) {
      if (written_whole && !negative) {
        sink.on_whole_beyond_u64(value);
        return true;
      }
    }
    sink.on_f64(value);
    return true;
  }

  // Parses one value at the current position, whitespace before it skipped.
  template <class Sink>
  bool parse_value(Sink& sink, int depth) {
    if (!skip_ws()) return fail_peek(text::kEofValue);
    switch (s_[i_]) {
      case '"': {
        ++i_;
        std::string_view s;
        bool escaped;
        if (!parse_string(s, escaped, sink.scratch())) return false;
        sink.on_string(s, escaped);
        return true;
      }
      case '{':
        return parse_object(sink, depth);
      case '[':
        return parse_array(sink, depth);
      case 'n':
        ++i_;
        if (!parse_ident("ull")) return false;
        sink.on_null();
        return true;
      case 't':
        ++i_;
        if (!parse_ident("rue")) return false;
        sink.on_bool(true);
        return true;
      case 'f':
        ++i_;
        if (!parse_ident("alse")) return false;
        sink.on_bool(false);
        return true;
      case '-':
        ++i_;
        return parse_number(sink, true);
      default: {
        if (!is_digit(s_[i_])) return fail_peek(text::kExpectedValue);
        std::uint64_t n;
        if (!parse_plain_uint(n)) return parse_number(sink, false);
        sink.on_u64(n);
        return true;
      }
    }
  }

  template <class Sink>
  bool parse_object(Sink& sink, int depth) {
    if (depth + 1 >= kMaxDepth) return fail_too_deep();
    ++i_;
    sink.begin_object();
    std::uint32_t count = 0;
    for (;;) {
      if (!skip_ws()) return fail_peek(text::kEofObject);
      char c = s_[i_];
      if (c == '}') {
        if (count != 0) break;
        break;
      }
      if (count != 0) {
        if (c != ',') return fail_peek(text::kExpectedObjectCommaOrEnd);
        ++i_;
        if (!skip_ws()) return fail_peek(text::kEofValue);
        c = s_[i_];
        if (c == '}') return fail_peek(text::kTrailingComma);
      }
      if (c != '"') return fail_peek(text::kKeyMustBeString);
      ++i_;
      std::string_view key;
      bool escaped;
      if (!parse_string(key, escaped, sink.scratch())) return false;
      sink.on_key(key, escaped);
      if (!parse_colon()) return false;
      if (!parse_element(sink, depth + 1)) return false;
      ++count;
    }
    ++i_;
    sink.end_object(count);
    return true;
  }

  template <class Sink>
  bool parse_array(Sink& sink, int depth) {
    if (depth + 1 >= kMaxDepth) return fail_too_deep();
    ++i_;
    sink.begin_array();
    std::uint32_t count = 0;
    for (;;) {
      if (!skip_ws()) return fail_peek(text::kEofList);
      if (s_[i_] == ']') break;
      if (count != 0) {
        if (s_[i_] != ',') return fail_peek(text::kExpectedListCommaOrEnd);
        ++i_;
        if (!skip_ws()) return fail_peek(text::kEofValue);
        if (s_[i_] == ']') return fail_peek(text::kTrailingComma);
      }
      if (!parse_element(sink, depth + 1)) return false;
      ++count;
    }
    ++i_;
    sink.end_array(count);
    return true;
  }

  // A value inside a container: a plain string or a small unsigned integer is taken here,
  // which spares the call for most of them; anything else is parse_value's.
  template <class Sink>
  KORVEL_ALWAYS_INLINE bool parse_element(Sink& sink, int depth) {
    if (!skip_ws()) return fail_peek(text::kEofValue);
    const char c = s_[i_];
    if (c == '"') {
      ++i_;
      std::string_view s;
      if (parse_plain_string(s)) {
        sink.on_string(s, false);
        return true;
      }
      --i_;
    } else if (is_digit(c)) {
      std::uint64_t n;
      if (parse_plain_uint(n)) {
        sink.on_u64(n);
        return true;
      }
    }
    return parse_value(sink, depth);
  }

  // Moves past one value, and the whitespace before it, where it has only the forms most
  // values have: objects and arrays, strings without escapes, unsigned integers of up to 18
  // digits and the literals, nested less deep than parse_value allows from `depth`. False with
  // the index unchanged otherwise: parse_value then reads the value from the same place, so
  // it alone decides, and words, what is wrong with one. Runs without recursion and without a
  // sink, which makes it several times cheaper than parse_value for a value nobody reads.
  bool skip_common_value(int depth);
  // Moves past the rest of an object whose entries up to the index were taken, its closing
  // brace included, where that rest has only the forms skip_common_value passes over and no
  // key equal to `tag`; `depth` counts the object itself. False with the index unchanged
  // otherwise, for the parser's own reading of each entry.
  bool skip_common_entries(int depth, std::string_view tag);

  bool parse_colon() {
    if (!skip_ws()) return fail_peek(text::kEofObject);
    if (s_[i_] != ':') return fail_peek(text::kExpectedColon);
    ++i_;
    return true;
  }

  // Only whitespace may follow the value.
  bool finish() {
    if (skip_ws()) return fail_peek(text::kTrailingCharacters);
    return true;
  }

  bool parse_ident(std::string_view rest) {
    if (n_ - i_ >= rest.size() && std::memcmp(s_ + i_, rest.data(), rest.size()) == 0) {
      i_ += rest.size();
      return true;
    }
    for (char expected : rest) {
      if (i_ >= n_) return fail(text::kEofValue);
      if (s_[i_++] != expected) return fail(text::kExpectedIdent);
    }
    return true;
  }

 private:
  static bool is_digit(char c) {
    return c >= '0' && c <= '9';
  }

  // The walk of skip_common_value and skip_common_entries, from `open` containers open around
  // the index (0, or 1 for an object), any further `room` of them allowed.
  bool skip_common(int open, int room, std::string_view tag);

  // The steps above on a text and an index of the caller's (`s`, `n`, `i`), which moves as the
  // cursor's would: the walk of skip_common keeps its index where the optimiser sees it.
  template <std::size_t N>
  KORVEL_ALWAYS_INLINE static bool literal_at(const char* s, std::size_t n, std::size_t& i,
                                              const char (&literal)[N]) {
    constexpr std::size_t length = N - 1;
    if (n - i < length || std::memcmp(s + i, literal, length) != 0) return false;
    i += length;
    return true;
  }
  KORVEL_ALWAYS_INLINE static bool plain_uint(const char* s, std::size_t n, std::size_t& i,
                                              std::uint64_t& out) {
    constexpr std::size_t kMaxDigits = 18;
    std::size_t j = i;
    std::uint64_t value = 0;
    while (j < n && is_digit(s[j])) {
      if (j - i == kMaxDigits) return false;
      value = value * 10 + static_cast<std::uint64_t>(s[j] - '0');
      ++j;
    }
    if (j == i || (s[i] == '0' && j - i > 1)) return false;
    if (j < n && (s[j] == '.' || s[j] == 'e' || s[j] == 'E')) return false;
    out = value;
    i = j;
    return true;
  }

  // skip_plain_ascii for a string that goes on with a character beyond ASCII at the index:
  // true at the closing quote, false at an escape, a control character, a malformed character
  // or the end of the text.
  bool skip_plain_utf8();

  // parse_string past its plain ASCII start, from the first byte that needs attention.
  bool parse_string_rest(std::size_t start, std::string_view& out, bool& escaped,
                         std::string& scratch);

  // Moves past printable ASCII that needs no attention inside a string, 16 bytes at a time
  // where it can; true when it stopped at a quote, false at any other stop (a backslash, a
  // control character, a byte of a multi-byte character, the end of the text).
  KORVEL_ALWAYS_INLINE bool skip_plain_ascii() {
    return plain_run(s_, n_, i_);
  }
  // The same on a text and an index of the caller's.
  KORVEL_ALWAYS_INLINE static bool plain_run(const char* s, std::size_t n, std::size_t& index) {
    std::size_t i = index;
#if defined(__SSE2__)
    if (n >= 16) {
      for (; n - i >= 16; i += 16) {
        const unsigned mask = plain_stops(s + i);
        if (mask != 0) {
          index = i + static_cast<std::size_t>(__builtin_ctz(mask));
          return s[index] == '"';
        }
      }
      // The last block ends at the text's end, overlapping bytes already passed, which are
      // masked off.
      const std::size_t at = n - 16;
      const unsigned mask = plain_stops(s + at) >> (i - at);
      if (mask != 0) {
        index = i + static_cast<std::size_t>(__builtin_ctz(mask));
        return s[index] == '"';
      }
      index = n;
      return false;
    }
#endif
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        index = i;
        return true;
      }
      if (kStringStops.stop[c] || c >= 0x80) break;
    }
    index = i;
    return false;
  }

#if defined(__SSE2__)
  // Bit k set where byte k of the 16 at `p` stops a plain ASCII run.
  KORVEL_ALWAYS_INLINE static unsigned plain_stops(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: below a space are the control characters and every byte of 0x80 and up.
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
  }
#endif

  static bool to_double(const char* first, const char* last, double& value) {
    auto res = std::from_chars(first, last, value);
    if (res.ec == std::errc()) return std::isfinite(value);
    if (res.ec != std::errc::result_out_of_range) return false;
    // Out of range: overflow is an error, underflow reads as zero.
    std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
    return !std::isinf(value);
  }

  bool hex4(std::uint32_t& value) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail(text::kEofString);
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        i_ += 4;
        return fail(text::kInvalidEscape);
      }
      value = value * 16 + static_cast<std::uint32_t>(d);
    }
    i_ += 4;
    return true;
  }

  bool parse_escape(std::string& out) {
    if (i_ >= n_) return fail(text::kEofString);
    const char c = s_[i_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return fail(text::kInvalidEscape);
    }
    std::uint32_t first;
    if (!hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail(text::kLoneSurrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return true;
    }
    if (i_ >= n_) return fail(text::kEofString);
    if (s_[i_++] != '\\') return fail(text::kEndOfHexEscape);
    if (i_ >= n_) return fail(text::kEofString);
    if (s_[i_++] != 'u') return fail(text::kEndOfHexEscape);
    std::uint32_t second;
    if (!hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail(text::kLoneSurrogate);
    append_utf8(out, (((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
    return true;
  }

  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::string_view error_message_;
  std::optional<std::string> owned_message_;  // made for the errors that need one
  std::size_t error_index_ = 0;
  ErrorKind error_kind_;
};

}  // namespace korvel::json::detail
