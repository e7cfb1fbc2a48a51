#include "protocol/json/tape_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/utf8.h"
#include "protocol/json/text_parser.h"

namespace korvel::json::detail {

namespace {

using Node = BufferedDoc::Node;

// Bytes after the copied text: zeros, which end every scan (no value, separator or
// whitespace is a zero byte, and in a string it is a control character), and enough of them
// for the widest load made from a position up to the text's end.
constexpr std::size_t kPadding = 32;

// The largest text copied on the stack.
constexpr std::size_t kStackCopy = 4096;

// Texts the quick road takes: small enough that the tape cannot outgrow its limit (every node
// but the last takes at least two bytes) and that string lengths and offsets fit their fields.
constexpr std::size_t kMaxQuickText = 2 * BufferedDoc::kMaxNodes - 2;

// The number read by the exact reader's own routine, for the forms the quick road leaves to it.
struct NumberSink {
  Node node{Kind::Null, false, 0, 0};
  void on_u64(std::uint64_t n) { node = {Kind::U64, false, 0, n}; }
  void on_i64(std::int64_t n) { node = {Kind::I64, false, 0, static_cast<std::uint64_t>(n)}; }
  void on_f64(double x) { node = {Kind::F64, false, 0, std::bit_cast<std::uint64_t>(x)}; }
  void on_whole_beyond_u64(double x) {
    node = {Kind::F64, true, 0, std::bit_cast<std::uint64_t>(x)};
  }
};

KORVEL_ALWAYS_INLINE bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

KORVEL_ALWAYS_INLINE bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// The first byte from `i` on that is not whitespace, `i` moved to it.
KORVEL_ALWAYS_INLINE char next_token(const char* p, std::size_t& i) {
  char c = p[i];
  if (static_cast<unsigned char>(c) > ' ') return c;
  while (is_space(c)) c = p[++i];
  return c;
}

// The index of the first byte from `i` on that ends a run of printable ASCII inside a string:
// a quote, a backslash, a control character (the padding's zeros among them) or a byte of a
// character beyond ASCII. Reads at most 15 bytes past the stop.
KORVEL_ALWAYS_INLINE std::size_t plain_run_end(const char* p, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (;; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: below a space are the control characters and every byte of 0x80 and up.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#else
  while (!kStringStops.stop[static_cast<unsigned char>(p[i])] &&
         static_cast<unsigned char>(p[i]) < 0x80) {
    ++i;
  }
  return i;
#endif
}

class QuickReader {
 public:
  QuickReader(std::string_view text, const char* padded, BufferedDoc& doc)
      : p_(padded),
        n_(text.size()),
        nodes_(doc.nodes()),
        owned_(doc.owned()),
        scratch_(doc.scratch()),
        exact_(text) {}

  bool run();

 private:
  // Open containers: where each one's node is and how many children its parent had so far.
  struct Open {
    std::uint32_t at;
    std::uint32_t parent_count;
    bool parent_object;
  };

  // The string whose opening quote is at `i`, `i` moved past its closing quote.
  KORVEL_ALWAYS_INLINE bool string(std::size_t& i) {
    const std::size_t start = i + 1;
    std::size_t end = plain_run_end(p_, start);
    for (;;) {
      const auto c = static_cast<unsigned char>(p_[end]);
      if (c == '"') break;
      if (c < 0x80) return escaped_string(start, i);
      const std::size_t length = decode_utf8(std::string_view(p_, n_), end).length;
      if (length == 0) return false;
      end = plain_run_end(p_, end + length);
    }
    nodes_.push_back({Kind::String, false, static_cast<std::uint32_t>(end - start), start});
    i = end + 1;
    return true;
  }

  // A string with an escape, or one that fails: read by the exact reader's routine.
  bool escaped_string(std::size_t start, std::size_t& i) {
    exact_.set_index(start);
    std::string_view s;
    bool escaped;
    if (!exact_.parse_string(s, escaped, scratch_)) return false;
    if (escaped) {
      nodes_.push_back({Kind::String, true, static_cast<std::uint32_t>(s.size()), owned_.size()});
      owned_.append(s);
    } else {
      nodes_.push_back({Kind::String, false, static_cast<std::uint32_t>(s.size()), start});
    }
    i = exact_.index();
    return true;
  }

  // A number whose first byte (a digit or '-') is at `i`: an unsigned integer of at most 18
  // digits here, which can neither overflow nor be a float; any other form by the exact
  // reader's routine.
  KORVEL_ALWAYS_INLINE bool number(std::size_t& i) {
    if (p_[i] != '-') {
      std::size_t j = i;
      std::uint64_t value = 0;
      while (is_digit(p_[j]) && j - i < 19) {
        value = value * 10 + static_cast<std::uint64_t>(p_[j] - '0');
        ++j;
      }
      const char after = p_[j];
      if (j - i <= 18 && (p_[i] != '0' || j - i == 1) && after != '.' && (after | 0x20) != 'e') {
        nodes_.push_back({Kind::U64, false, 0, value});
        i = j;
        return true;
      }
    }
    return exact_number(i);
  }

  bool exact_number(std::size_t& i) {
    const bool negative = p_[i] == '-';
    exact_.set_index(negative ? i + 1 : i);
    NumberSink sink;
    if (!exact_.parse_number(sink, negative)) return false;
    nodes_.push_back(sink.node);
    i = exact_.index();
    return true;
  }

  // A literal whose first byte is at `i`; the padding leaves room to compare all of it.
  template <std::size_t N>
  KORVEL_ALWAYS_INLINE bool literal(std::size_t& i, const char (&word)[N], const Node& node) {
    if (std::memcmp(p_ + i, word, N - 1) != 0) return false;
    nodes_.push_back(node);
    i += N - 1;
    return true;
  }

  KORVEL_ALWAYS_INLINE bool scalar(char c, std::size_t& i) {
    switch (c) {
      case '"':
        return string(i);
      case 't':
        return literal(i, "true", {Kind::Bool, false, 0, 1});
      case 'f':
        return literal(i, "false", {Kind::Bool, false, 0, 0});
      case 'n':
        return literal(i, "null", {Kind::Null, false, 0, 0});
      default:
        return (is_digit(c) || c == '-') && number(i);
    }
  }

  const char* p_;
  std::size_t n_;
  std::vector<Node>& nodes_;
  std::string& owned_;
  std::string& scratch_;
  TextCursor exact_;
};

bool QuickReader::run() {
  Open open[kMaxDepth];
  int depth = 0;
  std::uint32_t count = 0;  // children of the innermost open container so far
  bool object = false;      // whether that container is an object
  std::size_t i = 0;
  char c = next_token(p_, i);

value:
  if (c == '"') {
    if (!string(i)) return false;
    goto after_value;
  }
  if (c == '{' || c == '[') {
    // The exact reader refuses the container that would be the 128th level.
    if (depth + 1 >= kMaxDepth) return false;
    open[depth++] = {static_cast<std::uint32_t>(nodes_.size()), count, object};
    object = c == '{';
    nodes_.push_back({object ? Kind::Object : Kind::Array, false, 0, 0});
    count = 0;
    ++i;
    c = next_token(p_, i);
    if (c == (object ? '}' : ']')) {
      ++i;
      goto close;
    }
    if (object) goto key;
    goto value;
  }
  if (!scalar(c, i)) return false;

after_value:
  if (depth == 0) {
    next_token(p_, i);
    return i == n_;
  }
  ++count;
  c = next_token(p_, i);
  if (c == ',') {
    ++i;
    c = next_token(p_, i);
    if (object) goto key;
    goto value;
  }
  if (c != (object ? '}' : ']')) return false;
  ++i;

close : {
  const Open& o = open[--depth];
  Node& n = nodes_[o.at];
  n.count = count;
  n.data = nodes_.size();
  count = o.parent_count;
  object = o.parent_object;
  goto after_value;
}

key:
  if (c != '"' || !string(i)) return false;
  if (next_token(p_, i) != ':') return false;
  ++i;
  c = next_token(p_, i);
  goto value;
}

}  // namespace

bool read_tape_fast(std::string_view text, BufferedDoc& doc) {
  const std::size_t n = text.size();
  if (n > kMaxQuickText) return false;
  // Most texts are copied on the stack, sparing an allocation; the copy of a larger one costs
  // little beside reading it.
  const auto run = [&](char* copy) {
    std::memcpy(copy, text.data(), n);
    std::memset(copy + n, 0, kPadding);
    return QuickReader(text, copy, doc).run();
  };
  if (n <= kStackCopy) {
    char copy[kStackCopy + kPadding];
    return run(copy);
  }
  return run(std::make_unique_for_overwrite<char[]>(n + kPadding).get());
}

bool same_tape(const BufferedDoc& a, const BufferedDoc& b) {
  if (a.node_count() != b.node_count()) return false;
  for (std::size_t k = 0; k < a.node_count(); ++k) {
    const Node& x = a.node(static_cast<std::uint32_t>(k));
    const Node& y = b.node(static_cast<std::uint32_t>(k));
    if (x.kind != y.kind || x.owned != y.owned || x.count != y.count || x.data != y.data) {
      return false;
    }
    if (x.kind == Kind::String && a.string_at(x) != b.string_at(y)) return false;
  }
  return true;
}

}  // namespace korvel::json::detail
