#include "protocol/json/text_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <new>

#include "core/text/utf8.h"
#include "protocol/json/digits.h"
#include "protocol/json/number_format.h"

namespace korvel::json {
namespace {

// 0: written as is; 'u': \u00XX; any other: the letter after the backslash.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, `"`, `\` or a byte beyond ASCII (the
// word tests of a zero byte and of a byte below a bound, exact as a whole).
bool word_needs_escape(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  return ((word | below_space | zero_quote | zero_backslash) & kHighBits) != 0;
}

#if defined(__SSE2__)
bool block_needs_escape(__m128i block) {
  return detail::escape_bits(block) != 0;
}
#endif

// Copies the `n` bytes at `from` to `to` if none needs an escape, and says whether it did. The
// last block or word of a text overlaps the one before it instead of reading past the text.
bool copy_plain(char* to, const char* from, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const auto load = [&](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    };
    const auto store = [&](std::size_t at, __m128i block) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), block);
    };
    std::size_t at = 0;
    for (; at + 16 <= n; at += 16) {
      const __m128i block = load(at);
      if (block_needs_escape(block)) return false;
      store(at, block);
    }
    if (at < n) {
      const __m128i block = load(n - 16);
      if (block_needs_escape(block)) return false;
      store(n - 16, block);
    }
    return true;
  }
#endif
  if (n >= 8) {
    std::uint64_t word;
    std::size_t at = 0;
    for (; at + 8 <= n; at += 8) {
      std::memcpy(&word, from + at, 8);
      if (word_needs_escape(word)) return false;
      std::memcpy(to + at, &word, 8);
    }
    if (at < n) {
      std::memcpy(&word, from + n - 8, 8);
      if (word_needs_escape(word)) return false;
      std::memcpy(to + n - 8, &word, 8);
    }
    return true;
  }
  // Under eight bytes: the bytes gathered into one word, first and last four overlapping, or
  // the first, middle and last of up to three beside plain letters.
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    if (word_needs_escape(head | std::uint64_t{tail} << 32)) return false;
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
    return true;
  }
  if (n == 0) return true;
  const char first = from[0];
  const char middle = from[n / 2];
  const char last = from[n - 1];
  const std::uint64_t word = (kOnes * 'a' & ~std::uint64_t{0xFFFFFF}) |
                             static_cast<unsigned char>(first) |
                             std::uint64_t{static_cast<unsigned char>(middle)} << 8 |
                             std::uint64_t{static_cast<unsigned char>(last)} << 16;
  if (word_needs_escape(word)) return false;
  to[0] = first;
  to[n / 2] = middle;
  to[n - 1] = last;
  return true;
}

// Whether `s`, of 16 to 32 bytes, has nothing to escape in its first 16 bytes and its last 16,
// which overlap.
[[gnu::always_inline]] inline bool two_blocks_plain(std::string_view s) {
#if defined(__SSE2__)
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16));
  return (detail::escape_bits(head) | detail::escape_bits(tail)) == 0;
#else
  return false;
#endif
}

// The quoted text of such a string at `p`, copied as its two blocks; returns its end.
[[gnu::always_inline]] inline char* put_two_blocks(char* p, std::string_view s) {
  const std::size_t n = s.size();
  char head[16];
  char tail[16];
  std::memcpy(head, s.data(), 16);
  std::memcpy(tail, s.data() + n - 16, 16);
  *p = '"';
  std::memcpy(p + 1, head, 16);
  std::memcpy(p + 1 + n - 16, tail, 16);
  p[n + 1] = '"';
  return p + n + 2;
}

// Whether a std::string of up to 32 bytes that short_plain_after, string_in_run or
// two_blocks_plain did not write as it is was checked whole by them, and so needs escapes.
#if defined(__SSE2__) && defined(__GLIBCXX__)
constexpr bool kShortTextChecked = true;
#else
constexpr bool kShortTextChecked = false;
#endif

// The length of the character of two or three bytes that starts at `from` (a byte beyond
// ASCII, `left` bytes before the text's end), when it is one and is UTF-8; 0 for any other,
// which first_utf8_sequence reads.
[[gnu::always_inline]] inline std::size_t short_utf8_character(const char* from, std::size_t left) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(from[k]); };
  const auto continues = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  const unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continues(1) ? 2 : 0;
  if (lead < 0xE0 || lead > 0xEF || left < 3 || !continues(1) || !continues(2)) return 0;
  // Neither an overlong form (E0 80..9F) nor a surrogate (ED A0..BF).
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;
  if (lead == 0xED && byte(1) >= 0xA0) return 0;
  return 3;
}

// The longest escape of one byte.
constexpr std::size_t kLongestEscape = 6;

// U+FFFD, written for each ill-formed sequence: three bytes, never more than the bytes it stands
// for can take as escapes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string quoted(std::string_view text) {
  TextWriter w;
  w.string(text);
  return w.take();
}

void append_string(std::string& out, std::string_view text) {
  TextWriter w(out);
  w.string(text);
}

void TextWriter::hand_over() {
  if (room_ == Room::out) {
    out_->resize(static_cast<std::size_t>(pos_ - out_->data()));
    return;
  }
  const auto used = static_cast<std::size_t>(pos_ - base_);
  try {
    if (out_->empty() && out_->capacity() < used) {
      // A fresh string: made at once with the text's size, which skips the general append's
      // work of keeping what the string held.
      *out_ = std::string(base_, used);
    } else {
      out_->append(base_, used);
    }
  } catch (const std::bad_alloc&) {
    // Thrown while another exception unwinds, it would end the program: that one goes on.
    if (std::uncaught_exceptions() > 0) return;
    throw;
  }
}

void TextWriter::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(pos_ - base_);
  const auto had = static_cast<std::size_t>(end_ - base_);
  const std::size_t size = std::max(had * 2, used + n);
  if (room_ == Room::out) {
    grow_in_out(size);
    return;
  }
  if (room_ == Room::first && out_ != nullptr && out_->capacity() - out_->size() >= size) {
    // A kept buffer has the room: the text is written in place and never copied again.
    const std::size_t before = out_->size();
    out_->resize(before + size);
    std::memcpy(out_->data() + before, base_, used);
    base_ = out_->data() + before;
    room_ = Room::out;
    pos_ = base_ + used;
    end_ = out_->data() + out_->size();
    return;
  }
  // A room of the writer's own grows sixteenfold out of the first room and fourfold after: each
  // move copies the whole text again and costs an allocation, while the room lasts only as long
  // as the writer and holds only what is written.
  const std::size_t own_size = std::max(had * (room_ == Room::first ? 16 : 4), used + n);
  auto room = std::make_unique_for_overwrite<char[]>(own_size);
  std::memcpy(room.get(), base_, used);
  own_room_ = std::move(room);
  room_ = Room::own;
  base_ = own_room_.get();
  pos_ = base_ + used;
  end_ = base_ + own_size;
}

void TextWriter::grow_in_out(std::size_t size) {
  const auto used = static_cast<std::size_t>(pos_ - base_);
  const auto before = static_cast<std::size_t>(base_ - out_->data());
  out_->resize(before + size);
  base_ = out_->data() + before;
  pos_ = base_ + used;
  end_ = out_->data() + out_->size();
}

char* TextWriter::string_entry_in_run(char* p, std::string_view prefix, const std::string& s,
                                      std::size_t rest) {
  // The room the run holds for the entry takes a text of up to two blocks.
  const std::size_t n = s.size();
  if (n >= 16 && n <= 32 && two_blocks_plain(s)) {
    if (prefix.size() <= kShortText) {
      copy_short(p, prefix.data(), prefix.size());
    } else {
      std::memcpy(p, prefix.data(), prefix.size());
    }
    return put_two_blocks(p + prefix.size(), s);
  }
  pos_ = p;
  raw_picked(prefix);
  if (kShortTextChecked && n <= 32) {
    // Checked whole already (the run's check and two_blocks_plain) and found to need escapes.
    string_with_escapes(s.data(), s.data() + n);
  } else {
    string(s);
  }
  return room(rest);
}

void TextWriter::raw_long(std::string_view text) {
  raw(text);
}

void TextWriter::close(std::size_t opened, char open_bracket, char close_bracket) {
  if (open() == opened) {
    char* p = room(2);
    p[0] = open_bracket;
    p[1] = close_bracket;
    pos_ = p + 2;
    return;
  }
  base_[opened] = open_bracket;
  raw(close_bracket);
}

void TextWriter::string(std::string_view s) {
  const std::size_t n = s.size();
  char* p = room(n + 2);
  *p = '"';
  if (copy_plain(p + 1, s.data(), n)) {
    p[n + 1] = '"';
    pos_ = p + n + 2;
    return;
  }
  string_with_escapes(s.data(), s.data() + n);
}

void TextWriter::string(const std::string& s) {
  if (short_plain_after({}, s)) return;
  const std::size_t n = s.size();
  if (n >= 16 && n <= 32 && two_blocks_plain(s)) {
    pos_ = put_two_blocks(room(n + 2), s);
    return;
  }
  if (kShortTextChecked && n <= 32) {
    string_with_escapes(s.data(), s.data() + n);
    return;
  }
  string(std::string_view(s));
}

void TextWriter::string_with_escapes(const char* from, const char* end) {
  [[maybe_unused]] const char* const begin = from;
  char* p = room(static_cast<std::size_t>(end - from) * kLongestEscape + 2);
  *p++ = '"';
  // The character that starts at `from`, a byte beyond ASCII: copied when it is UTF-8, else the
  // replacement for its ill-formed sequence. Moves `from` past it.
  const auto put_beyond_ascii = [&] {
    const std::string_view rest(from, static_cast<std::size_t>(end - from));
    const Utf8Sequence sequence = first_utf8_sequence(rest);
    if (sequence.valid) {
      std::memcpy(p, from, sequence.length);
      p += sequence.length;
    } else {
      std::memcpy(p, kReplacement.data(), kReplacement.size());
      p += kReplacement.size();
    }
    from += sequence.length;
  };
  // A character of two or three bytes is copied here, any other through put_beyond_ascii.
  const auto put_character = [&]() __attribute__((always_inline)) {
    const std::size_t length = short_utf8_character(from, static_cast<std::size_t>(end - from));
    if (length == 0) {
      put_beyond_ascii();
      return;
    }
    p[0] = from[0];
    p[1] = from[1];
    if (length == 3) p[2] = from[2];
    p += length;
    from += length;
  };
  const auto put_escaped = [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    const char esc = kEscape[byte];
    if (esc == 0) {
      *p++ = c;
    } else if (esc == 'u') {
      std::memcpy(p, "\\u00", 4);
      p = digits::put_hex_byte(p + 4, byte);
    } else {
      p[0] = '\\';
      p[1] = esc;
      p += 2;
    }
  };
#if defined(__SSE2__)
  // A block at a time: copied whole, then kept up to its first escape. Each byte read has room
  // for its longest escape ahead, so the 16 bytes stored always fit.
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    const unsigned bits = detail::escape_bits(block);
    if (bits == 0) {
      from += 16;
      p += 16;
      continue;
    }
    const auto plain = static_cast<unsigned>(__builtin_ctz(bits));
    p += plain;
    from += plain;
    if (static_cast<unsigned char>(*from) >= 0x80) {
      put_character();
    } else {
      put_escaped(*from++);
    }
  }
  // The last bytes of a text of a block or more: checked as the text's last block, which
  // overlaps what was written already, and copied a run of plain bytes at a time.
  if (from < end && end - begin >= 16) {
    const char* const last = end - 16;
    const unsigned last_bits =
        detail::escape_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)));
    while (from < end) {
      const unsigned bits = last_bits >> (from - last);
      const auto plain = bits == 0 ? static_cast<std::size_t>(end - from)
                                   : static_cast<std::size_t>(__builtin_ctz(bits));
      copy_short(p, from, plain);
      p += plain;
      from += plain;
      if (from == end) break;
      if (static_cast<unsigned char>(*from) >= 0x80) {
        put_character();
      } else {
        put_escaped(*from++);
      }
    }
  }
#endif
  while (from < end) {
    if (static_cast<unsigned char>(*from) >= 0x80) {
      put_character();
    } else {
      put_escaped(*from++);
    }
  }
  *p++ = '"';
  pos_ = p;
}

void TextWriter::u64(std::uint64_t n) {
  pos_ = put_u64(room(kMaxIntegerText), n);
}

void TextWriter::i64(std::int64_t n) {
  pos_ = put_i64(room(kMaxIntegerText), n);
}

void TextWriter::f64(double x) {
  if (!std::isfinite(x)) {
    null();
    return;
  }
  pos_ = put_f64(room(kMaxFloatText), x);
}

void TextWriter::f32(float x) {
  if (!std::isfinite(x)) {
    null();
    return;
  }
  pos_ = put_f32(room(kMaxFloatText), x);
}

}  // namespace korvel::json
