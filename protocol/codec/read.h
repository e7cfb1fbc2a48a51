#pragma once

// The generic readers: one overload of `read` per kind of field type, written once for every
// road (BufSrc, ValSrc, MessageTextSrc, DocumentTextSrc). Generated record and enum traits plug
// into them.

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec/source.h"
#include "protocol/codec/text_source.h"
#include "protocol/codec/traits.h"
#include "protocol/codec/types.h"
#include "protocol/json/read_texts.h"
#include "protocol/json/scalar_readers.h"

namespace korvel::codec {

using json::Kind;

struct RecordSlice;

// A lambda run for every entry, where a call would cost about as much as the step itself.
#if defined(__GNUC__)
#define KORVEL_INLINE_LAMBDA __attribute__((always_inline))
#else
#define KORVEL_INLINE_LAMBDA
#endif

// Declared up front so that the container readers below find each other. Declared types have
// readers of their own, out of line beside their declarations, found by argument-dependent
// lookup.
template <class T, class Src>
bool read(std::optional<T>& out, Src s, ReadCtx& c);
template <class T, class Src>
bool read(std::vector<T>& out, Src s, ReadCtx& c);
template <class T, std::size_t N, class Src>
bool read(std::array<T, N>& out, Src s, ReadCtx& c);
template <class T, class Src>
bool read(std::map<std::string, T, std::less<>>& out, Src s, ReadCtx& c);
template <class T, class Src>
bool read(OrderedMap<T>& out, Src s, ReadCtx& c);
template <class T, class Src>
bool read(std::map<json::Uuid, T>& out, Src s, ReadCtx& c);

// A collection reserves room for at most 1 MiB of elements up front, whatever count the input
// announces; it grows past that as elements arrive.
template <class T>
std::size_t cautious_reserve(std::size_t announced) {
  constexpr std::size_t kMax = (1u << 20) / (sizeof(T) == 0 ? 1 : sizeof(T));
  return std::min(announced, kMax);
}

template <class Out>
bool take(Out& out, Result<Out> r, ReadCtx& c) {
  if (!r) return c.fail(std::move(r).error());
  out = std::move(*r);
  return true;
}

// The rules a reader asks of its road are the source type's own (see source.h and
// text_source.h): each reader below is one algorithm for every road.

// On a road with fast forms a reader first tries the common form of its value; anything else
// takes the general reader, which decides. That general path runs out of
// line: carried inline, its larger frame would be paid for on every value.
template <class F>
[[gnu::noinline, gnu::cold]] bool general_path(F&& f) {
  return f();
}

template <class Src>
KORVEL_READ_INLINE bool read(bool& out, Src s, ReadCtx& c) {
  if constexpr (Src::kFastForms) {
    if (s.take_bool(out)) return true;
    return general_path([&] { return take(out, json::read_bool(s.scalar()), c); });
  } else {
    return take(out, json::read_bool(s.scalar()), c);
  }
}

template <class Int, class Src>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) KORVEL_READ_INLINE
    bool read(Int& out, Src s, ReadCtx& c) {
  if constexpr (Src::kFastForms) {
    std::uint64_t n = 0;
    if (s.take_plain_uint(n) && n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(n);
      return true;
    }
    return general_path([&] { return take(out, json::read_integer<Int>(s.scalar()), c); });
  } else {
    return take(out, json::read_integer<Int>(s.scalar()), c);
  }
}

template <class Src>
bool read(Usize& out, Src s, ReadCtx& c) {
  std::uint64_t v = 0;
  if (!take(v, json::read_usize(s.scalar()), c)) return false;
  out = v;
  return true;
}

template <class Src>
bool read(double& out, Src s, ReadCtx& c) {
  return take(out, json::read_f64(s.scalar()), c);
}

template <class Src>
bool read(float& out, Src s, ReadCtx& c) {
  return take(out, json::read_f32(s.scalar()), c);
}

template <class Src>
bool read_string_general(std::string& out, Src s, ReadCtx& c) {
  auto r = json::read_str(s.scalar());
  if (!r) return c.fail(std::move(r).error());
  out.assign(*r);
  return true;
}

template <class Src>
KORVEL_READ_INLINE bool read(std::string& out, Src s, ReadCtx& c) {
  if constexpr (Src::kFastForms) {
    std::string_view text;
    if (s.take_plain_string(text)) {
      out.assign(text);
      return true;
    }
    return general_path([&] { return read_string_general(out, s, c); });
  } else {
    return read_string_general(out, s, c);
  }
}

template <class Src>
KORVEL_READ_INLINE bool read(json::Uuid& out, Src s, ReadCtx& c) {
  if constexpr (Src::kFastForms) {
    if (s.template take_form<json::CanonicalUuid>(out)) return true;
    return general_path([&] { return take(out, json::read_uuid(s.scalar()), c); });
  } else {
    return take(out, json::read_uuid(s.scalar()), c);
  }
}

template <class Src>
KORVEL_READ_INLINE bool read(json::Timestamp& out, Src s, ReadCtx& c) {
  if constexpr (Src::kFastForms) {
    if (s.template take_form<json::CanonicalTimestamp>(out)) return true;
    return general_path([&] { return take(out, json::read_timestamp(s.scalar()), c); });
  } else {
    return take(out, json::read_timestamp(s.scalar()), c);
  }
}

template <class Src>
bool read(Bytes& out, Src s, ReadCtx& c) {
  return take(out.data, json::read_base64(s.scalar()), c);
}

template <class Src>
bool read(json::Value& out, Src s, ReadCtx&) {
  out = s.to_value();
  return true;
}

template <class T, class Src>
bool read(Box<T>& out, Src s, ReadCtx& c) {
  return read(*out, s, c);
}

template <class T, class Src>
KORVEL_READ_INLINE bool read(std::optional<T>& out, Src s, ReadCtx& c) {
  // An optional field a node writes holds a value more often than null, so the value is read
  // on the straight path.
  if (s.take_null()) [[unlikely]] {
    out.reset();
    return true;
  }
  // Read in place: a failed read leaves a part-read value, but every caller drops its whole
  // result on failure.
  return read(out.emplace(), s, c);
}

template <class T, class Src>
bool read(Patch<T>& out, Src s, ReadCtx& c) {
  if (s.kind() == Kind::Null) {
    out = Patch<T>::clear();
    return true;
  }
  out.state = Patch<T>::State::Set;
  return read(out.value, s, c);
}

template <class T, class Src>
bool read(std::vector<T>& out, Src s, ReadCtx& c) {
  if (s.kind() != Kind::Array) return c.fail(json::invalid_type(s.scalar(), "a sequence"));
  out.clear();
  out.reserve(cautious_reserve<T>(s.size()));
  std::size_t first_at = 0;
  return s.for_each_element(0, [&](Src e) {
    if (!c.charge(sizeof(T))) return false;
    if constexpr (!Src::kSizeKnown) {
      // Where the count is not known ahead, room for a few small elements at the first spares
      // the smallest lists their reallocations. Large elements, which cost the most to move,
      // get room at the second for as many more as the rest of the text would hold if they
      // were as long as the first, but for no more than twice the text's length in bytes.
      if (out.capacity() == 0) {
        out.reserve(std::clamp<std::size_t>(128 / sizeof(T), 1, 4));
        first_at = e.offset();
      } else if (sizeof(T) >= 128 && out.size() == 1 && out.capacity() == 1) {
        const std::size_t first_length = std::max<std::size_t>(e.offset() - first_at, 1);
        const std::size_t left = e.text_left();
        out.reserve(1 + std::min({left / first_length + 1, 2 * left / sizeof(T) + 1,
                                  cautious_reserve<T>(left)}));
      }
    }
    out.emplace_back();
    return read(out.back(), e, c);
  });
}

// Exactly N elements: fewer fail naming how many there were, more fail as leftovers.
template <class T, std::size_t N, class Src>
bool read(std::array<T, N>& out, Src s, ReadCtx& c) {
  static const std::string expecting = "an array of length " + std::to_string(N);
  if (s.kind() != Kind::Array) return c.fail(json::invalid_type(s.scalar(), expecting));
  if constexpr (Src::kSizeKnown) {
    if (s.size() > N) return Src::too_many_elements(c, s.size(), N);
  }
  std::size_t i = 0;
  const bool ok = s.for_each_element(0, [&](Src e) {
    if (i == N) return e.too_many_elements(c, s.size(), N);
    return read(out[i++], e, c);
  });
  if (!ok) return false;
  if (i < N) return c.fail(json::invalid_length(i, expecting));
  return true;
}

template <class T, class Src>
bool read(std::map<std::string, T, std::less<>>& out, Src s, ReadCtx& c) {
  if (s.kind() != Kind::Object) return c.fail(json::invalid_type(s.scalar(), "a map"));
  out.clear();
  return s.for_each_entry([&](std::string_view key, Src v) {
    // A tree node: the entry and about four pointers.
    if (!c.charge(sizeof(std::pair<const std::string, T>) + 32)) return false;
    std::string owned_key(key);  // the text under `key` may be reused while the value is read
    T value{};
    if (!read(value, v, c)) return false;
    out.insert_or_assign(std::move(owned_key), std::move(value));
    return true;
  });
}

template <class T, class Src>
bool read(OrderedMap<T>& out, Src s, ReadCtx& c) {
  if (s.kind() != Kind::Object) return c.fail(json::invalid_type(s.scalar(), "a map"));
  out = {};
  out.reserve(cautious_reserve<typename OrderedMap<T>::Entry>(s.size()));
  return s.for_each_entry([&](std::string_view key, Src v) {
    if (!c.charge(sizeof(typename OrderedMap<T>::Entry))) return false;
    std::string owned_key(key);  // the text under `key` may be reused while the value is read
    T value{};
    if (!read(value, v, c)) return false;
    out.insert_or_assign(std::move(owned_key), std::move(value));
    return true;
  });
}

template <class T, class Src>
bool read(std::map<json::Uuid, T>& out, Src s, ReadCtx& c) {
  if (s.kind() != Kind::Object) return c.fail(json::invalid_type(s.scalar(), "a map"));
  out.clear();
  return s.for_each_entry([&](std::string_view key, Src v) {
    auto id = json::parse_uuid(key);
    if (!id) return c.fail(std::move(id).error());
    T value{};
    if (!read(value, v, c)) return false;
    out.insert_or_assign(*id, std::move(value));
    return true;
  });
}

// Where a record's fields come from within its value: a tagged enum's variant skips the tag
// entry (object form) or the tag element (array form).
struct RecordSlice {
  std::string_view skip_key;
  std::size_t skip_elements = 0;
};

// Bit i for each field i of R that `pick` takes (records of at most 64 fields).
template <class R, class Pick>
constexpr std::uint64_t field_mask(Pick pick) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < R::kFieldCount; ++i) {
    if (pick(i)) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

// A key as a pattern; one too long for it is never matched.
constexpr KeyPattern key_pattern(std::string_view key) {
  KeyPattern p{};
  const std::size_t entry = key.size() + 4;  // ,"key":
  if (entry > sizeof(KeyPattern::bytes)) return p;
  p.bytes[0] = ',';
  p.bytes[1] = '"';
  for (std::size_t k = 0; k < key.size(); ++k) p.bytes[k + 2] = key[k];
  p.bytes[entry - 2] = '"';
  p.bytes[entry - 1] = ':';
  p.mask = entry == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << entry) - 1;
  p.length = static_cast<std::uint8_t>(key.size());
  return p;
}

// The keys of R's fields as patterns, one more (never matched) for "past the last field".
template <class R>
constexpr std::array<KeyPattern, R::kFieldCount + 1> key_patterns() {
  std::array<KeyPattern, R::kFieldCount + 1> patterns{};
  for (std::size_t i = 0; i < R::kFieldCount; ++i) patterns[i] = key_pattern(R::kKeys[i]);
  return patterns;
}

template <class R>
inline constexpr std::array<KeyPattern, R::kFieldCount + 1> kKeyPatterns = key_patterns<R>();

// A text of at most 32 bytes as a pattern; a longer one is never matched.
constexpr TextPattern text_pattern(std::string_view text) {
  TextPattern p{};
  if (text.size() > sizeof(TextPattern::bytes)) return p;
  for (std::size_t k = 0; k < text.size(); ++k) p.bytes[k] = text[k];
  p.mask = text.size() == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << text.size()) - 1;
  p.size = static_cast<std::uint8_t>(text.size());
  return p;
}

// Values of an enum of at most this many variants are first compared with each variant's text
// as nodes write it; a miss costs a compare for each.
inline constexpr std::size_t kMostGuessedVariants = 8;

// Each unit variant's name as a JSON string.
template <class E>
constexpr std::array<TextPattern, EnumTraits<E>::kQuotedTags.size()> quoted_name_patterns() {
  std::array<TextPattern, EnumTraits<E>::kQuotedTags.size()> patterns{};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    patterns[i] = text_pattern(EnumTraits<E>::kQuotedTags[i]);
  }
  return patterns;
}

template <class E>
inline constexpr auto kQuotedNamePatterns = quoted_name_patterns<E>();

// Each variant's opening, its tag first: {"tag":"name".
template <class E>
constexpr std::array<TextPattern, TaggedTraits<E>::kVariantCount> opening_patterns() {
  using T = TaggedTraits<E>;
  std::array<TextPattern, T::kVariantCount> patterns{};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    patterns[i] = text_pattern(std::string_view(T::kOpenings.text[i], T::kOpenings.size[i]));
  }
  return patterns;
}

template <class E>
inline constexpr auto kOpeningPatterns = opening_patterns<E>();

// The fields of a record seen so far: one bit each.
template <std::size_t N>
struct FieldsSeen {
  static_assert(N <= 64);
  std::uint64_t bits = 0;
  // Adds field i, unless it was seen already.
  bool add_new(int i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((bits & bit) != 0) return false;
    bits |= bit;
    return true;
  }
  // The first field of R not seen whose key is required, or -1.
  template <class R>
  int first_missing() const {
    constexpr std::uint64_t kRequired =
        field_mask<R>([](std::size_t i) { return R::kMissing[i] == Missing::Required; });
    const std::uint64_t missing = ~bits & kRequired;
    return missing == 0 ? -1 : std::countr_zero(missing);
  }
};

// After the elements of a record's array form: the fields from `i` on whose elements are
// missing must be allowed to be.
template <class R>
bool check_missing_elements(std::size_t i, ReadCtx& c) {
  constexpr std::size_t N = R::kFieldCount;
  for (; i < N; ++i) {
    const Missing m = R::kMissing[i];
    // An optional field without a default still needs its element, null for none, on every
    // road.
    if (m != Missing::Default && m != Missing::DefaultNone) {
      return c.fail(json::invalid_length(i, json::with_elements(R::kExpecting, N)));
    }
  }
  return true;
}

// A record's other forms: its fields as the elements of an array, in their order, or a value
// that is no record. Nodes write records as objects, so this stays out of the object's path.
template <class T, class Src>
[[gnu::cold, gnu::noinline]] bool read_record_elements(T& out, Src s, ReadCtx& c,
                                                       RecordSlice slice) {
  using R = RecordTraits<T>;
  constexpr std::size_t N = R::kFieldCount;
  if (s.kind() == Kind::Array) {
    // An element past the last field fails where it is met, naming how many there were where
    // the road knows.
    const std::size_t count = s.size() - std::min(s.size(), slice.skip_elements);
    std::size_t i = 0;
    const bool ok = s.for_each_element(slice.skip_elements, [&](Src e) {
      if (i == N) return e.too_many_elements(c, count, N);
      return R::read_field(out, static_cast<int>(i++), e, c);
    });
    return ok && check_missing_elements<R>(i, c);
  }
  return c.fail(json::invalid_type(s.scalar(), R::kExpecting));
}

// Reads a record into `out`, which holds every default already: newly made, or given its
// defaults again where it is (a message read into one kept before keeps its storage).
// Nodes write a record's keys in the order of its fields, so where the road reads keys from
// the text the key after field i is guessed to be field i + 1's, or else field i + 2's (nodes
// leave out some fields that hold nothing).
template <class T, class Src>
bool read_record(T& out, Src s, ReadCtx& c, RecordSlice slice = {}) {
  using R = RecordTraits<T>;
  constexpr std::size_t N = R::kFieldCount;
  if (s.kind() == Kind::Object) [[likely]] {
    FieldsSeen<N> seen;
    int next = 0;
    const bool ok = s.for_each_field(
        slice.skip_key, kKeyPatterns<R>.data(), next,
        [&](std::string_view key, int guessed, Src value) KORVEL_INLINE_LAMBDA {
          const int i = guessed >= 0 ? guessed : R::field_of(key);
          if (i < 0) {
            if constexpr (R::kClosed) {
              return s.reject(c, [&] { return json::unknown_field(key, R::kKeys); });
            }
            return true;
          }
          if (!seen.add_new(i)) {
            return s.reject(c, [&] { return json::duplicate_field(R::kKeys[i]); });
          }
          next = i + 1;
          return R::read_field(out, i, value, c);
        });
    if (!ok) return false;
    const int missing = seen.template first_missing<R>();
    if (missing < 0) [[likely]] {
      return true;
    }
    return s.reject(c, [&] { return json::missing_field(R::kKeys[missing]); });
  }
  return read_record_elements(out, s, c, slice);
}

// A variant index that names none of the type's variants, which no reader hands over.
[[gnu::cold, gnu::noinline]] inline bool unreachable_variant(ReadCtx& c) {
  return c.fail(Error{"unreachable variant"});
}

// A unit enum's object form: one entry, named by the variant, holding null.
template <class Src, class Named>
bool read_unit_enum_entry(Src s, ReadCtx& c, const Named& named) {
  if constexpr (Src::kSizeKnown) {
    if (s.size() != 1) return s.not_one_entry(c, nullptr);
  }
  bool named_one = false;
  const bool ok = s.for_each_entry([&](std::string_view key, Src value) {
    if (named_one) return s.not_one_entry(c, &value);
    named_one = true;
    if (!named(key)) return false;
    if (value.take_null()) return true;
    if constexpr (Src::kUnitFromEmptyMap) {
      if (value.kind() == Kind::Object && value.size() == 0) return true;
    }
    return c.fail(json::invalid_type(value.scalar(), "unit"));
  });
  if (!ok) return false;
  return named_one || s.not_one_entry(c, nullptr);
}

// A unit enum: its name as a string, or an object whose one entry is named by it and holds
// null; an indexed one also its position as an unsigned integer, where the road takes that.
template <class E, class Src>
KORVEL_READ_INLINE bool read_unit_enum(E& out, Src s, ReadCtx& c) {
  using T = EnumTraits<E>;
  const auto named = [&](std::string_view name) {
    const int i = T::from_name(name);
    if (i < 0) return c.fail(json::unknown_variant(name, T::kNames));
    out = static_cast<E>(i);
    return true;
  };
  if constexpr (Src::kFastForms) {
    if constexpr (T::kTags.size() <= kMostGuessedVariants) {
      const int i = s.take_pattern(kQuotedNamePatterns<E>.data(), int{T::kTags.size()});
      if (i >= 0) [[likely]] {
        out = static_cast<E>(i);
        return true;
      }
    }
    std::string_view name;
    if (s.take_plain_string(name)) return named(name);
  }
  switch (s.kind()) {
    case Kind::String:
      return named(s.scalar().str);
    case Kind::Object:
      return read_unit_enum_entry(s, c, named);
    case Kind::U64:
    case Kind::I64:
      if (!T::kIndexed || !Src::enum_by_position()) break;
      // A negative number names no position either.
      if (s.kind() == Kind::I64 || s.scalar().u64 >= T::kTags.size()) {
        return c.fail(json::invalid_value(
            s.scalar(), "variant index 0 <= i < " + std::to_string(T::kTags.size())));
      }
      out = static_cast<E>(s.scalar().u64);
      return true;
    default:
      break;
  }
  return s.not_a_unit_enum(c);
}

// The variant that a tag value names: a string, or its position where the road takes that.
template <class E, class Src>
bool read_variant_tag(int& index, Src tag, ReadCtx& c) {
  using T = TaggedTraits<E>;
  if constexpr (Src::kFastForms) {
    std::string_view name;
    if (tag.take_plain_string(name)) [[likely]] {
      index = T::variant_of(name);
      if (index >= 0) [[likely]] {
        return true;
      }
    }
  }
  if (tag.kind() == Kind::String) {
    const std::string_view name = tag.scalar().str;
    index = T::variant_of(name);
    if (index < 0) return c.fail(json::unknown_variant(name, T::kNames));
    return true;
  }
  if (Src::kTagByPosition && tag.kind() == Kind::U64) {
    const std::uint64_t n = tag.scalar().u64;
    if (n >= T::kVariantCount) {
      return c.fail(json::invalid_value(
          tag.scalar(), "variant index 0 <= i < " + std::to_string(T::kVariantCount)));
    }
    index = static_cast<int>(n);
    return true;
  }
  return c.fail(json::invalid_type(tag.scalar(), "variant identifier"));
}

// A variant without fields takes any other entries, but no further elements.
template <class Src>
bool read_unit_variant(Src s, ReadCtx& c, RecordSlice slice) {
  if (s.kind() == Kind::Array && s.size() > slice.skip_elements) {
    return c.fail(
        json::invalid_length(s.size() - slice.skip_elements, json::elements_in_sequence(0)));
  }
  return true;
}

// A tagged value read where it stands: its tag, then its variant's fields.
template <class E, class Src>
bool read_tagged_in_place(E& out, Src s, ReadCtx& c) {
  using T = TaggedTraits<E>;
  int index = -1;
  RecordSlice slice;
  const auto tag = [&](Src value) { return read_variant_tag<E>(index, value, c); };
  if constexpr (Src::kTagFirst) {
    // Read as it goes, the tag must come first.
    static constexpr KeyPattern kTag = key_pattern(T::kTagKey);
    if constexpr (T::kVariantCount <= kMostGuessedVariants) {
      index = s.take_opening(T::kTagKey, kOpeningPatterns<E>.data(), int{T::kVariantCount});
    }
    if (index < 0) [[unlikely]] {
      if (!s.take_leading_entry(T::kTagKey, kTag, tag)) return false;
    }
    slice.skip_key = T::kTagKey;
  } else if (s.kind() == Kind::Object) {
    bool have_tag = false;
    const bool ok = s.for_each_entry([&](std::string_view key, Src value) {
      if (key != T::kTagKey) return true;
      if (have_tag) return c.fail(json::duplicate_field(T::kTagKey));
      have_tag = true;
      return tag(value);
    });
    if (!ok) return false;
    if (!have_tag) return c.fail(json::missing_field(T::kTagKey));
    slice.skip_key = T::kTagKey;
  } else if (s.kind() == Kind::Array) {
    if (s.size() == 0) return c.fail(json::missing_field(T::kTagKey));
    bool ok = true;
    s.for_each_element(0, [&](Src value) {
      ok = tag(value);
      return false;
    });
    if (!ok) return false;
    slice.skip_elements = 1;
  } else {
    return c.fail(json::invalid_type(s.scalar(), T::kExpecting));
  }
  return T::read_variant(out, index, s, c, slice);
}

template <class E, class Src>
bool read_tagged(E& out, Src s, ReadCtx& c) {
  // Where the road reads as it goes but the tag may stand anywhere, the value is buffered
  // first, and its variants need no reader of this road.
  if constexpr (Src::buffers_tagged()) {
    return s.buffered([&](BufSrc b) { return read(out, b, c); });
  } else {
    return read_tagged_in_place(out, s, c);
  }
}

}  // namespace korvel::codec
