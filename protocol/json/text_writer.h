#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel::json {

#if defined(__SSE2__)
namespace detail {

// Bit k set where byte k of the block cannot be copied as it is into a JSON string: a control
// character, `"` or `\` (escaped), or a byte of a character beyond ASCII (checked for UTF-8).
[[gnu::always_inline]] inline unsigned escape_bits(__m128i block) {
  const __m128i control =
      _mm_cmpeq_epi8(_mm_subs_epu8(block, _mm_set1_epi8(0x1f)), _mm_setzero_si128());
  const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
  // The top bit of each byte is what movemask takes: a byte of 0x80 or above sets its own.
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(block, _mm_or_si128(control, _mm_or_si128(quote, backslash)))));
}

}  // namespace detail
#endif

// Appends a JSON string literal: `"` and `\` escaped, \b \t \n \f \r for their control
// characters, other control characters as \u00XX (lowercase hex), everything else as it is,
// except that bytes which are not UTF-8 are written as U+FFFD, one for each ill-formed sequence
// (as utf8_lossy replaces them), so that what is written is always JSON text.
void append_string(std::string& out, std::string_view text);
// The JSON string literal of `text`, as append_string writes it.
std::string quoted(std::string_view text);

// Texts of up to `Width` bytes picked at run time, each kept in `Width` bytes (the rest zero),
// so that writing one copies a block of a fixed size.
template <std::size_t Width, std::size_t N>
struct PaddedTexts {
  char text[N][Width];
  unsigned char size[N];
};

template <std::size_t Width, std::size_t N>
consteval PaddedTexts<Width, N> padded_texts(const std::array<std::string_view, N>& texts) {
  PaddedTexts<Width, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i].size() > Width) throw "a text longer than its width";
    for (std::size_t k = 0; k < texts[i].size(); ++k) out.text[i][k] = texts[i][k];
    out.size[i] = static_cast<unsigned char>(texts[i].size());
  }
  return out;
}

// Text `i` of a table of padded texts at `p`, with room for the whole block: the block is
// copied, and the end of the text returned.
template <std::size_t Width, std::size_t N>
[[gnu::always_inline]] inline char* put_padded(char* p, const PaddedTexts<Width, N>& texts,
                                               std::size_t i) {
  std::memcpy(p, texts.text[i], Width);
  return p + texts.size[i];
}

// Writes `true` or `false` at `p` (five bytes of room) and returns the end of it.
[[gnu::always_inline]] inline char* put_boolean(char* p, bool b) {
  // Five bytes either way; "true" leaves its fifth to be written over.
  static constexpr char kTexts[2][5] = {{'f', 'a', 'l', 's', 'e'}, {'t', 'r', 'u', 'e', ' '}};
  std::memcpy(p, kTexts[b], 5);
  return p + 5 - static_cast<int>(b);
}

// Appends compact JSON text one token at a time; the caller keeps the structure well formed.
//
// The writer writes through a cursor into room it holds ahead, so that each token costs a
// bounds check and a copy. It starts in a room of its own and appends to `out` when it is gone:
// a text that fits costs `out` one append (no allocation when `out` has the capacity, one of
// the exact size when it has not). A longer text moves to the end of `out` when `out` has the
// capacity for it (a buffer kept from message to message), else to a larger room of the
// writer's own, so that a fresh string is still sized once, at the end, to the text. `out`
// holds exactly the text written once the writer is gone.
//
// A writer made without a string writes a text of its own, which `take` gives as a string made
// once at its size: nothing is moved or assigned after it, as it would be into a string made
// empty beforehand.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : TextWriter(&out) {}
  TextWriter() : TextWriter(nullptr) {}
  // Appending to `out` may find no memory: std::bad_alloc then reaches the writer's user, unless
  // the writer goes because of another exception already (then `out` is left as it was).
  ~TextWriter() noexcept(false) {
    if (out_ != nullptr) hand_over();
  }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // The text written so far, as a string of its size, for a writer made without a string.
  std::string take() const { return std::string(base_, pos_); }

  void null() { raw("null"); }
  void boolean(bool b) { pos_ = put_boolean(room(5), b); }
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double x);  // non-finite values as null
  void f32(float x);   // written with the shortest text of the 32-bit value
  void string(std::string_view s);
  // The same for the text of a std::string, whose first 16 bytes can be read whatever its
  // length (a short one's own room, or a long one's allocation): a short text is checked and
  // copied as one block.
  void string(const std::string& s);
  void string(const char* s) { string(std::string_view(s)); }
  // `prefix`, which is JSON text already (a key with its comma and colon), then the string: a
  // short text with nothing to escape after one check of the room, without a call.
  [[gnu::always_inline]] void string_after(std::string_view prefix, const std::string& s) {
    if (!short_plain_after(prefix, s)) {
      raw(prefix);
      string(s);
    }
  }

  // Room a string's entry takes in a run of entries whose room is checked once: its key and
  // kShortPlainRoom bytes, enough for a text of up to two blocks (32 bytes) with nothing to
  // escape, and its quotes.
  static constexpr std::size_t kShortPlainRoom = 34;
  // The entry of `prefix` (a key, as for string_after) and `s` at `p`, in a run of entries with
  // room checked for it and `rest` bytes after it: a text of up to 32 bytes with nothing to
  // escape is written in place (one under 16 bytes without a call), any other through the
  // writer, which then has the `rest` checked again. Returns where the run goes on.
  [[gnu::always_inline]] char* string_in_run(char* p, std::string_view prefix, const std::string& s,
                                             std::size_t rest) {
#if defined(__SSE2__) && defined(__GLIBCXX__)
    const std::size_t n = s.size();
    if (n < 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
      if ((detail::escape_bits(block) & ((1u << n) - 1)) == 0) {
        return put_short_plain(p, prefix, block, n);
      }
    }
#endif
    return string_entry_in_run(p, prefix, s, rest);
  }

  // Text that is JSON already, such as a key with its quotes and colon.
  [[gnu::always_inline]] void raw(std::string_view text) {
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    pos_ = p + text.size();
  }
  // The same for a short text picked at run time (an enum's name, a message's opening):
  // copied without a call.
  [[gnu::always_inline]] void raw_picked(std::string_view text) {
    if (text.size() > kShortText) {
      raw_long(text);
      return;
    }
    char* p = room(text.size());
    copy_short(p, text.data(), text.size());
    pos_ = p + text.size();
  }
  // Text `i` of a table of padded texts (see put_padded).
  template <std::size_t Width, std::size_t N>
  [[gnu::always_inline]] void raw_padded(const PaddedTexts<Width, N>& texts, std::size_t i) {
    pos_ = put_padded(room(Width), texts, i);
  }
  void raw(char c) {
    *room(1) = c;
    ++pos_;
  }

  // At least `n` bytes to write at the returned position; `advance_to` takes the end of what
  // was written there.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
    return pos_;
  }
  void advance_to(char* end) {
    pos_ = end;
  }

  // Objects and arrays whose every entry starts with a comma: `open` marks where the first
  // entry will begin, `close` turns that comma into the opening bracket (or writes an empty
  // pair) and writes the closing one.
  std::size_t open() const {
    return static_cast<std::size_t>(pos_ - base_);
  }
  void close(std::size_t opened, char open_bracket, char close_bracket);

 private:
  static constexpr std::size_t kShortText = 32;

  explicit TextWriter(std::string* out)
      : out_(out), base_(first_room_), pos_(first_room_), end_(first_room_ + kFirstRoom) {}

  // Up to 32 bytes as two copies of the widest fixed size that fits, which overlap. Every copy
  // stays within the `n` bytes; where a table holds only short texts, the compiler still sees
  // the wider branches and warns of reading past them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  [[gnu::always_inline]] static void copy_short(char* to, const char* from, std::size_t n) {
    const auto copy_ends = [&]<std::size_t Width>(std::integral_constant<std::size_t, Width>) {
      char head[Width];
      char tail[Width];
      std::memcpy(head, from, Width);
      std::memcpy(tail, from + n - Width, Width);
      std::memcpy(to, head, Width);
      std::memcpy(to + n - Width, tail, Width);
    };
    if (n >= 16) {
      copy_ends(std::integral_constant<std::size_t, 16>{});
    } else if (n >= 8) {
      copy_ends(std::integral_constant<std::size_t, 8>{});
    } else if (n >= 4) {
      copy_ends(std::integral_constant<std::size_t, 4>{});
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Writes `prefix` and the quoted text of `s` if the text is under 16 bytes and needs no
  // escape, and says whether it did. libstdc++ keeps a short text in a room of 16 bytes inside
  // the string (and a longer one in an allocation of more than 16), so the text is checked and
  // copied as one block.
  [[gnu::always_inline]] bool short_plain_after(std::string_view prefix, const std::string& s) {
#if defined(__SSE2__) && defined(__GLIBCXX__)
    const std::size_t n = s.size();
    if (n >= 16) return false;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
    if ((detail::escape_bits(block) & ((1u << n) - 1)) != 0) return false;
    pos_ = put_short_plain(room(prefix.size() + kShortPlainRoom), prefix, block, n);
    return true;
#else
    (void)prefix;
    (void)s;
    return false;
#endif
  }

#if defined(__SSE2__) && defined(__GLIBCXX__)
  // `prefix` and the quoted text of `n` (under 16) bytes of `block` at `p`, with room for the
  // prefix and kShortPlainRoom more.
  [[gnu::always_inline]] static char* put_short_plain(char* p, std::string_view prefix,
                                                      __m128i block, std::size_t n) {
    // An empty prefix may have no data at all, which memcpy must not be given.
    if (!prefix.empty()) std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    *p = '"';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1), block);
    p[n + 1] = '"';
    return p + n + 2;
  }
#endif

  char* string_entry_in_run(char* p, std::string_view prefix, const std::string& s,
                            std::size_t rest);

  // Puts the text written into `out_`, as the writer's end does.
  void hand_over();
  void raw_long(std::string_view text);
  void grow(std::size_t n);
  void string_with_escapes(const char* from, const char* end);

  static constexpr std::size_t kFirstRoom = 4096;

  // Where the text is written: the first room, a room of its own on the heap, or `out` itself.
  enum class Room : unsigned char { first, own, out };

  void grow_in_out(std::size_t size);

  std::string* out_;  // none for a text of the writer's own
  char* base_;        // where this writer's text starts
  char* pos_;
  char* end_;
  Room room_ = Room::first;
  std::unique_ptr<char[]> own_room_;
  char first_room_[kFirstRoom];  // left uninitialised: only what is written is read
};

}  // namespace korvel::json
