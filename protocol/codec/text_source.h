#pragma once

// A third road for the typed readers: straight from the text, without buffering. It comes as
// two source types, one for each kind of text, which share the walk over the text and its fast
// paths (TextSrcOn) and differ in their rules alone.
//
// For node messages (MessageTextSrc) it exists for speed only. It reads the common shape of
// node messages (the tag first in every internally tagged object) and leaves anything else to
// the buffered road: another shape, any error, anything odd. Its caller then reads the message
// again on that road, which alone decides errors and their texts. A value it does produce is
// the one the buffered road would produce, because both run the same typed readers.
//
// A whole document (DocumentTextSrc: a local file, a downloaded manifest) is read on this road
// alone: it leaves nothing to another road, and its first error, syntax or typed, ends the read
// where reading stopped. Its rules differ from a node message's where JSON text differs from
// buffered content: an element past a record's or an array's last is "trailing characters", and
// a unit enum is a string or an object of one entry, nothing else.
//
// Everything a record read passes through for each entry is inline here: the value's kind, its
// string, the key and the separators. The rarer paths (numbers, escapes, skipping a value
// nobody reads) live in text_source.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/codec/source.h"
#include "protocol/json/text_parser.h"

namespace korvel::codec {

// Compares a key with a short name byte by byte, which beats a call to memcmp for the few
// bytes of a tag name.
KORVEL_ALWAYS_INLINE bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The text being read and whether reading stopped short: a node message is then left to the
// buffered road, and a whole document's first error stands.
struct TextStream {
  explicit TextStream(std::string_view text) : cur(text) {}
  json::detail::TextCursor cur;
  int depth = 0;  // containers open around the current position
  bool stopped = false;

  // Reading stops rarely (another shape, an error), so every path that stops is laid out
  // apart from the paths that read.
  [[gnu::cold, gnu::noinline]] bool stop() {
    stopped = true;
    return false;
  }
  // The unescaped text of a string value that had escapes. One is enough: a reader is done
  // with a string before the next value is read. Made when a text first needs it, as most
  // messages have no escapes.
  std::string& scratch() { return scratch_ ? *scratch_ : scratch_.emplace(); }
  // The same for a key, which a reader is done with before its value is read.
  std::string& key_scratch() { return key_scratch_ ? *key_scratch_ : key_scratch_.emplace(); }

 private:
  std::optional<std::string> scratch_;
  std::optional<std::string> key_scratch_;
};

// One value of the text, read at most once. Made for every entry and element, so only the
// flags start set; the rest is written when the value is first looked at.
struct TextValue {
  explicit TextValue(TextStream* s) : st(s) {}
  TextStream* st;
  bool touched = false;   // its kind is known
  bool consumed = false;  // the stream is past it
  bool started = false;   // an object whose first entries were taken already
  json::Kind kind;
  // Where the value begins, once kind() looked at it (the fast paths that take a value leave
  // it unset: no reader asks for the text of a value it took).
  std::size_t start;
  // Written only where it is set, as nearly every entry is neither: a started object's tag,
  // taken first from it (empty where there was none), or a string's text.
  union {
    std::string_view tag_key;
    std::string_view str;
  };
  union {
    bool boolean;
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
  } num;
};

// The walk over the text and the fast paths, shared by both text roads. `Src` is the road's
// own source type (MessageTextSrc or DocumentTextSrc), whose rules the walk asks: refuse_at()
// for a text that is no JSON, or no JSON of the shape expected, and kTakesEscapedKeys.
template <class Src>
struct TextSrcOn {
  // The rules both text roads share (see read.h, where each is asked). The text is read as it
  // goes, so no size is known ahead and a tag is looked for first.
  static constexpr bool kFastForms = true;
  static constexpr bool kSizeKnown = false;
  static constexpr bool kTagFirst = true;
  // A unit variant as {"name": {}} is not read here (a node message's buffered road reads it).
  static constexpr bool kUnitFromEmptyMap = false;
  static constexpr bool kTagByPosition = true;

  explicit TextSrcOn(TextValue* value) : v(value) {}
  TextValue* v;
  // The first byte of the value, not yet taken, where take_null looked at it already (the
  // cursor stands at it); 0 where nobody did.
  char looked = 0;

  KORVEL_ALWAYS_INLINE json::Kind kind() const {
    touch();
    return v->kind;
  }
  // Meaningful only for the kind the value has.
  std::string_view str() const { return v->str; }
  bool boolean() const { return v->num.boolean; }
  std::uint64_t u64() const { return v->num.u64; }

  json::ScalarView scalar() const;

  // Fast paths for the common forms of a value not looked at yet: each takes the value and
  // says so when it has that form, else leaves it to the general path (kind(), scalar()).
  KORVEL_ALWAYS_INLINE bool take_plain_string(std::string_view& out) const;  // no escapes
  // Which of `count` quoted texts the value is, taking it, or -1 where it is none of them.
  KORVEL_ALWAYS_INLINE int take_pattern(const TextPattern* patterns, int count) const;
  // Opens an object that starts with one of `count` openings ({"tag":"name"), its first entry
  // taken as take_leading_entry takes it (`key` being the tag's key): which one, or -1 where
  // none (nothing is taken).
  KORVEL_ALWAYS_INLINE int take_opening(std::string_view key, const TextPattern* patterns,
                                        int count) const;
  // A string in a form of scalar_readers.h (json::CanonicalUuid, ...), read where it stands.
  template <class Form>
  KORVEL_ALWAYS_INLINE bool take_form(typename Form::Value& out) const;
  KORVEL_ALWAYS_INLINE bool take_bool(bool& out) const;
  KORVEL_ALWAYS_INLINE bool take_plain_uint(std::uint64_t& out) const;  // up to 18 digits
  // Whether the value is null, taking it if so (here the general path is folded in). The byte
  // it looked at is kept for the value's next fast path, which need not look again.
  KORVEL_ALWAYS_INLINE bool take_null();
  // Not known ahead on this road (see kSizeKnown).
  std::size_t size() const { return 0; }
  // Where the text stands, and how much of it is left from there: the rough measures that a
  // list reserves its room by.
  std::size_t offset() const { return v->st->cur.index(); }
  std::size_t text_left() const { return v->st->cur.text().size() - v->st->cur.index(); }
  // Stops at the byte being looked at (see refuse_at of the road).
  bool refuse(std::string_view message) const { return Src::refuse_at(*v->st, message); }

  template <class F>
  bool for_each_entry(F&& f) const {
    return walk_entries(nullptr, nullptr,
                        [&](std::string_view key, int, Src value) { return f(key, value); });
  }
  // for_each_entry for a record, guessing each key: `patterns[next]` is the key expected next,
  // or else the one after it where a field was left out (`next` is f's to set), and
  // f(key, guessed, value) learns the field whose key it was, or -1 where neither was (the key
  // is given only then, and is empty where a field was guessed). A variant's tag (`skip_key`) was
  // taken first from its object, and is left to the buffered road where it comes again.
  template <class F>
  KORVEL_ALWAYS_INLINE bool for_each_field(std::string_view skip_key, const KeyPattern* patterns,
                                           const int& next, F&& f) const {
    (void)skip_key;
    return walk_entries(patterns, &next, f);
  }
  template <class F>
  bool for_each_element(std::size_t skip, F&& f) const;

  // Opens an object and takes its first entry, which must be `key` (`pattern` being its
  // quoted form); `f` reads its value.
  template <class F>
  KORVEL_ALWAYS_INLINE bool take_leading_entry(std::string_view key, const KeyPattern& pattern,
                                               F&& f) const;
  // Moves the stream past this value, whatever was read of it.
  bool finish() const {
    if (v->consumed) return !v->st->stopped;
    return finish_rest();
  }

 protected:
  // The text of this value, which the stream moves past; false on an error in it.
  bool take_text(std::string_view& text) const;

 private:
  // f(key, guessed, value) for each entry, guessing keys where `patterns` is given.
  template <class F>
  KORVEL_ALWAYS_INLINE bool walk_entries(const KeyPattern* patterns, const int* next, F&& f) const;
  KORVEL_ALWAYS_INLINE void touch() const {
    if (v->touched) return;
    // A container not entered yet, as records and arrays are first looked at: the rest is
    // touch_first's.
    char first;
    auto& cur = v->st->cur;
    if (!v->st->stopped && cur.next_nonspace(first) && (first == '{' || first == '[')) [[likely]] {
      v->touched = true;
      v->start = cur.index();
      v->kind = first == '{' ? json::Kind::Object : json::Kind::Array;
      return;
    }
    touch_first();
  }
  void touch_first() const;
  // The first byte of a value that a fast path may take.
  KORVEL_ALWAYS_INLINE bool fresh_value(char& first) const {
    if (v->touched) return false;
    if (looked != 0) {
      first = looked;
      return true;
    }
    return v->st->cur.next_nonspace(first);
  }
  KORVEL_ALWAYS_INLINE void taken(json::Kind kind) const {
    v->touched = true;
    v->consumed = true;
    v->kind = kind;
  }
  bool finish_rest() const;
  // Moves past a value nobody reads, `depth` containers deep, as the buffered road would check
  // it; on a whole document with the error texts of JSON text.
  static bool skip_value(TextStream& st, int depth);
  // After each entry or element: skips what its reader left of it; false once the stream
  // stopped.
  KORVEL_ALWAYS_INLINE static bool finish_child(TextStream& st, TextValue& child) {
    if (!child.consumed) [[unlikely]] {
      if (!Src{&child}.finish_rest()) return st.stop();
    }
    return !st.stopped;
  }
  bool open(char bracket) const;
  // Takes `guess` where the text goes on with it; before the first entry (`brace` 1) the
  // cursor is past the brace, which stands where the comma would, and is not compared.
  // `equal` learns which bytes of the guess the text has (see take_exact).
  KORVEL_ALWAYS_INLINE static bool take_guessed(json::detail::TextCursor& cur,
                                                const KeyPattern& guess, std::uint32_t brace,
                                                std::uint32_t& equal) {
    if (guess.mask == 0) return false;
    return cur.take_exact(cur.index() - brace, guess.bytes, guess.mask,
                          guess.length + std::size_t{4}, brace, equal);
  }
  // Which of the first `guesses` (1 or 2) of `guess` the next entry is, taking its head, or -1
  // where it is neither. A guess past one never matched would be past the last field, and
  // both begin with the separator: where the text has none there (at the closing brace), the
  // second is not tried either. With two guesses, the first is also tried past blanks after
  // the separator.
  KORVEL_ALWAYS_INLINE static int take_guessed_entry(json::detail::TextCursor& cur,
                                                     const KeyPattern* guess, int guesses,
                                                     bool first) {
    const std::uint32_t brace = first ? 1 : 0;
    std::uint32_t equal = 0;
    if (take_guessed(cur, guess[0], brace, equal)) [[likely]] {
      return 0;
    }
    if (guesses == 1 || (equal & 1) == 0) return -1;
    if (take_guessed(cur, guess[1], brace, equal)) return 1;
    return take_spaced_guess(cur, guess[0], brace) ? 0 : -1;
  }
  // take_guessed where the text has blanks between the separator and the key, as text written
  // with a blank after each comma and colon has (the colon's blank is the value's).
  static bool take_spaced_guess(json::detail::TextCursor& cur, const KeyPattern& guess,
                                std::uint32_t brace) {
    // The guess from its quote on: a short one, which one block compares.
    const std::size_t length = guess.length + std::size_t{3};
    if (guess.mask == 0 || length > 16) return false;
    const std::size_t at = cur.index();
    const std::size_t key = at - brace + 1;
    const std::string_view text = cur.text();
    if (key >= text.size() ||
        (text[key] != ' ' && text[key] != '\n' && text[key] != '\t' && text[key] != '\r')) {
      return false;
    }
    cur.set_index(key);
    std::uint32_t equal = 0;
    if (cur.skip_ws() &&
        cur.take_exact(cur.index(), guess.bytes + 1, guess.mask >> 1, length, 0, equal)) {
      return true;
    }
    cur.set_index(at);
    return false;
  }
  // A guessed entry whose key repeats `tag` is left to the buffered road.
  KORVEL_ALWAYS_INLINE static bool guessed_tag(const KeyPattern& guess, std::string_view tag) {
    return !tag.empty() && same_name(std::string_view(guess.bytes + 2, guess.length), tag);
  }
  KORVEL_ALWAYS_INLINE bool next_key(TextStream& st, std::string_view tag, bool& first,
                                     std::string_view& key) const;
  // Takes the closing bracket the cursor is at.
  bool close() const {
    v->st->cur.bump();
    --v->st->depth;
    v->consumed = true;
    return true;
  }
};

// A node message's text, read for speed only: whatever this road cannot decide, errors
// included, it stops at, and the message is left to the buffered road.
struct MessageTextSrc : TextSrcOn<MessageTextSrc> {
  using TextSrcOn::TextSrcOn;

  // An indexed unit enum may be its position, as on the buffered road.
  static constexpr bool enum_by_position() { return true; }
  // The tag must lead; a tagged value whose tag does not is left to the buffered road.
  static constexpr bool buffers_tagged() { return false; }
  // Keys with escapes are left to the buffered road.
  static constexpr bool kTakesEscapedKeys = false;

  KORVEL_ALWAYS_INLINE static bool refuse_at(TextStream& st, std::string_view message) {
    (void)message;
    return st.stop();
  }
  template <class MakeError>
  bool reject(ReadCtx& c, MakeError&& error) const {
    (void)c;
    (void)error;
    return v->st->stop();
  }
  bool too_many_elements(ReadCtx& c, std::size_t count, std::size_t expected) const {
    (void)c;
    (void)count;
    (void)expected;
    return v->st->stop();
  }
  bool not_a_unit_enum(ReadCtx& c) const {
    (void)c;
    return v->st->stop();
  }
  // `extra` is the value of a second entry, or null where there was none.
  bool not_one_entry(ReadCtx& c, const MessageTextSrc* extra) const {
    (void)c;
    (void)extra;
    return v->st->stop();
  }
  // Whole JSON values are left to the buffered road.
  [[gnu::cold]] json::Value to_value() const;
};

// A whole document's text, which decides everything, with the error texts of JSON text: the
// first error, syntax or typed, stands.
struct DocumentTextSrc : TextSrcOn<DocumentTextSrc> {
  using TextSrcOn::TextSrcOn;

  // A document's unit enum is a string or an object of one entry, nothing else.
  static constexpr bool enum_by_position() { return false; }
  // In a document the tag may come after the fields it decides, so a tagged value is buffered
  // first and read on the buffered road.
  static constexpr bool buffers_tagged() { return true; }
  static constexpr bool kTakesEscapedKeys = true;

  // The read's error at the byte being looked at, unless an earlier one stands.
  [[gnu::cold, gnu::noinline]] static bool refuse_at(TextStream& st, std::string_view message);
  template <class MakeError>
  bool reject(ReadCtx& c, MakeError&& error) const {
    return c.fail(error());
  }
  // Met at the element itself: in JSON text the array must close there.
  bool too_many_elements(ReadCtx& c, std::size_t count, std::size_t expected) const {
    (void)c;
    (void)count;
    (void)expected;
    return refuse(json::detail::text::kTrailingCharacters);
  }
  bool not_a_unit_enum(ReadCtx& c) const;
  // `extra` is the value of a second entry, or null where there was none.
  bool not_one_entry(ReadCtx& c, const DocumentTextSrc* extra) const;
  json::Value to_value() const;
  // f(source) with this value buffered: for the shapes that this road does not read as it
  // goes, such as an internally tagged object whose tag may come last.
  template <class F>
  bool buffered(F&& f) const;
};

template <class Src>
inline json::ScalarView TextSrcOn<Src>::scalar() const {
  touch();
  switch (v->kind) {
    case json::Kind::Null:
      return json::ScalarView::null();
    case json::Kind::Bool:
      return json::ScalarView::of_bool(v->num.boolean);
    case json::Kind::U64:
      return json::ScalarView::of_u64(v->num.u64);
    case json::Kind::I64:
      return json::ScalarView::of_i64(v->num.i64);
    case json::Kind::F64:
      return json::ScalarView::of_f64(v->num.f64);
    case json::Kind::String:
      return json::ScalarView::of_string(v->str);
    default:
      return json::ScalarView::of_kind(v->kind);
  }
}

template <class Src>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::take_plain_string(std::string_view& out) const {
  char first;
  if (!fresh_value(first) || first != '"') return false;
  auto& cur = v->st->cur;
  cur.bump();
  if (!cur.parse_plain_string(out)) [[unlikely]] {
    cur.set_index(cur.index() - 1);
    return false;
  }
  taken(json::Kind::String);
  v->str = out;
  return true;
}

template <class Src>
KORVEL_ALWAYS_INLINE int TextSrcOn<Src>::take_pattern(const TextPattern* patterns,
                                                      int count) const {
  char first;
  if (!fresh_value(first) || first != '"') return -1;
  auto& cur = v->st->cur;
  const std::size_t at = cur.index();
  for (int i = 0; i < count; ++i) {
    const TextPattern& p = patterns[i];
    if (p.mask != 0 && cur.take_exact(at, p.bytes, p.mask, p.size)) {
      taken(json::Kind::String);
      v->str = std::string_view(cur.text().data() + at + 1, p.size - std::size_t{2});
      return i;
    }
  }
  return -1;
}

template <class Src>
KORVEL_ALWAYS_INLINE int TextSrcOn<Src>::take_opening(std::string_view key,
                                                      const TextPattern* patterns,
                                                      int count) const {
  char first;
  // Too deep an object is left to open(), which refuses it.
  if (!fresh_value(first) || first != '{' || v->st->depth + 1 >= json::detail::kMaxDepth) {
    return -1;
  }
  auto& cur = v->st->cur;
  const std::size_t at = cur.index();
  for (int i = 0; i < count; ++i) {
    const TextPattern& p = patterns[i];
    if (p.mask != 0 && cur.take_exact(at, p.bytes, p.mask, p.size)) {
      v->touched = true;
      v->start = at;
      v->kind = json::Kind::Object;
      v->started = true;
      v->tag_key = key;
      ++v->st->depth;
      return i;
    }
  }
  return -1;
}

template <class Src>
template <class Form>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::take_form(typename Form::Value& out) const {
  char first;
  if (!fresh_value(first) || first != '"') return false;
  auto& cur = v->st->cur;
  const char* at = cur.text().data() + cur.index();
  const std::size_t length = Form::read_quoted(at, cur.text().size() - cur.index(), out);
  if (length == 0) [[unlikely]] {
    return false;
  }
  cur.set_index(cur.index() + length);
  taken(json::Kind::String);
  v->str = std::string_view(at + 1, length - 2);
  return true;
}

template <class Src>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::take_bool(bool& out) const {
  char first;
  if (!fresh_value(first)) return false;
  auto& cur = v->st->cur;
  if (first == 't' && cur.take_literal("true")) {
    out = true;
  } else if (first == 'f' && cur.take_literal("false")) {
    out = false;
  } else {
    return false;
  }
  taken(json::Kind::Bool);
  v->num.boolean = out;
  return true;
}

template <class Src>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::take_plain_uint(std::uint64_t& out) const {
  char first;
  if (!fresh_value(first) || first < '0' || first > '9' || !v->st->cur.parse_plain_uint(out)) {
    return false;
  }
  taken(json::Kind::U64);
  v->num.u64 = out;
  return true;
}

template <class Src>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::take_null() {
  char first;
  if (!fresh_value(first)) return kind() == json::Kind::Null;
  if (first != 'n' || !v->st->cur.take_literal("null")) {
    looked = first;
    return false;
  }
  taken(json::Kind::Null);
  return true;
}

template <class Src>
inline bool TextSrcOn<Src>::open(char bracket) const {
  auto& cur = v->st->cur;
  if (v->st->depth + 1 >= json::detail::kMaxDepth) {
    return refuse(json::detail::text::kRecursionLimit);
  }
  if (cur.peek() != bracket) return v->st->stop();
  cur.bump();
  ++v->st->depth;
  return true;
}

// Takes the separator before an entry and its key up to the colon; at the closing bracket
// (key left empty, the value consumed) it takes that instead. For node messages keys with
// escapes are left to the buffered road, as is a key repeating `tag`, the tag taken first from
// the object.
template <class Src>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::next_key(TextStream& st, std::string_view tag,
                                                   bool& first, std::string_view& key) const {
  namespace text = json::detail::text;
  auto& cur = st.cur;
  char c;
  if (!cur.next_nonspace(c)) [[unlikely]] {
    return Src::refuse_at(st, text::kEofObject);
  }
  if (c == '}') {
    key = {};
    return close();
  }
  if (!first) {
    if (c != ',') [[unlikely]] {
      return Src::refuse_at(st, text::kExpectedObjectCommaOrEnd);
    }
    cur.bump();
    if (!cur.next_nonspace(c)) [[unlikely]] {
      return Src::refuse_at(st, text::kEofValue);
    }
    if (c == '}') [[unlikely]] {
      return Src::refuse_at(st, text::kTrailingComma);
    }
  }
  first = false;
  if (c != '"') [[unlikely]] {
    return Src::refuse_at(st, text::kKeyMustBeString);
  }
  if (cur.bump(), !cur.parse_plain_string(key)) [[unlikely]] {
    // Read into a view of its own, so that `key` need not live in memory on the common path.
    bool escaped = false;
    std::string_view general;
    if (!cur.parse_string(general, escaped, st.key_scratch())) return st.stop();
    if (escaped && !Src::kTakesEscapedKeys) return st.stop();
    key = general;
  }
  if (!cur.next_nonspace(c)) [[unlikely]] {
    return Src::refuse_at(st, text::kEofObject);
  }
  if (c != ':') [[unlikely]] {
    return Src::refuse_at(st, text::kExpectedColon);
  }
  cur.bump();
  if (!tag.empty() && same_name(key, tag)) [[unlikely]] {
    return st.stop();
  }
  return true;
}

template <class Src>
template <class F>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::walk_entries(const KeyPattern* patterns, const int* next,
                                                       F&& f) const {
  TextStream& st = *v->st;
  if (kind() != json::Kind::Object) return st.stop();
  bool first = !v->started;
  if (first) {
    if (!open('{')) return false;
    v->started = true;
    v->tag_key = {};
  }
  const std::string_view tag = first ? std::string_view{} : v->tag_key;
  for (;;) {
    // The key is left empty where it was guessed: f learns the field instead.
    std::string_view key;
    int guessed = -1;
    if (patterns != nullptr) {
      const KeyPattern* guess = &patterns[*next];
      const int hit = take_guessed_entry(st.cur, guess, 2, first);
      if (hit >= 0) [[likely]] {
        first = false;
        if (guessed_tag(guess[hit], tag)) return st.stop();
        guessed = *next + hit;
      }
    }
    if (guessed < 0) {
      if (!next_key(st, tag, first, key)) [[unlikely]] {
        return false;
      }
      // At the closing brace (a guessed key never is that).
      if (v->consumed) return true;
    }
    TextValue child(&st);
    if (!f(key, guessed, Src{&child})) [[unlikely]] {
      return false;
    }
    if (!finish_child(st, child)) [[unlikely]] {
      return false;
    }
  }
}

template <class Src>
template <class F>
bool TextSrcOn<Src>::for_each_element(std::size_t skip, F&& f) const {
  TextStream& st = *v->st;
  if (kind() != json::Kind::Array || skip != 0) return st.stop();
  if (!open('[')) return false;
  namespace text = json::detail::text;
  auto& cur = st.cur;
  for (bool first = true;; first = false) {
    char c;
    if (!cur.next_nonspace(c)) [[unlikely]] {
      return Src::refuse_at(st, text::kEofList);
    }
    if (c == ']') return close();
    if (!first) {
      if (c != ',') [[unlikely]] {
        return Src::refuse_at(st, text::kExpectedListCommaOrEnd);
      }
      cur.bump();
      if (!cur.next_nonspace(c)) [[unlikely]] {
        return Src::refuse_at(st, text::kEofValue);
      }
      if (c == ']') [[unlikely]] {
        return Src::refuse_at(st, text::kTrailingComma);
      }
    }
    TextValue child(&st);
    if (!f(Src{&child})) [[unlikely]] {
      return false;
    }
    if (!finish_child(st, child)) [[unlikely]] {
      return false;
    }
  }
}

template <class Src>
template <class F>
KORVEL_ALWAYS_INLINE bool TextSrcOn<Src>::take_leading_entry(std::string_view key,
                                                             const KeyPattern& pattern,
                                                             F&& f) const {
  if (kind() != json::Kind::Object || v->started) return v->st->stop();
  if (!open('{')) return false;
  v->started = true;
  v->tag_key = key;
  if (take_guessed_entry(v->st->cur, &pattern, 1, true) < 0) [[unlikely]] {
    bool first = true;
    std::string_view found;
    if (!next_key(*v->st, {}, first, found)) return false;
    if (v->consumed || !same_name(found, key)) return v->st->stop();
  }
  TextValue child(v->st);
  if (!f(Src{&child}) || v->st->stopped || !Src{&child}.finish()) {
    return v->st->stop();
  }
  return true;
}

template <class F>
bool DocumentTextSrc::buffered(F&& f) const {
  std::string_view text;
  if (!take_text(text)) return false;
  json::BufferedDoc doc;
  // Cannot fail: the text was read as JSON already, nested as deep as here or deeper.
  auto root = json::buffer_json_text(text, doc);
  if (!root) return v->st->stop();
  return f(BufSrc{*root});
}

}  // namespace korvel::codec
