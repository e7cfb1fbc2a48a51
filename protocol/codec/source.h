#pragma once

// The two roads a typed reader takes: buffered values from node messages (entries in text
// order, duplicates kept) and parsed JSON values (keys sorted and unique). A reader is written
// once against this small interface and instantiated for both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/json/buffered.h"
#include "protocol/json/read_texts.h"
#include "protocol/json/value.h"

// The readers of scalars and the per-field dispatch of records: inlined even where the
// optimiser's size estimate says otherwise, as on the streaming road their common case is
// smaller than the call around it.
#if defined(__GNUC__)
#define KORVEL_READ_INLINE [[gnu::always_inline]] inline
#else
#define KORVEL_READ_INLINE inline
#endif

namespace korvel::codec {

// Carries the first error of a read; readers return false once it is set.
struct ReadCtx {
  // What the elements of the collections read so far may hold, in bytes of their in-memory
  // form. A message past it is refused, so that what one message costs stays a small multiple of
  // its text however it is shaped (a text of empty strings is ten times its size as strings).
  static constexpr std::size_t kElementBudget = std::size_t{128} << 20;
  std::size_t element_bytes = 0;
  bool charge(std::size_t bytes) {
    element_bytes += bytes;
    if (element_bytes <= kElementBudget) [[likely]] {
      return true;
    }
    return fail(
        Error{"the message holds more values than this program reads (over 128 MiB in "
              "memory)"});
  }
  // Out of the readers' way: a read fails rarely, and every path that ends here, the making
  // of its error included, is then laid out apart from the paths that read.
  [[gnu::cold, gnu::noinline]] bool fail(Error e) {
    error_.emplace(std::move(e));
    return false;
  }
  // The error of a read that failed.
  Error take_error() { return error_ ? std::move(*error_) : Error{}; }

 private:
  // Made when a read fails: most reads make none.
  std::optional<Error> error_;
};

// A record field's key as nodes write it after the entry before: the comma, the quoted key
// and the colon (`,"key":`). A road that reads the text itself matches the entry a record
// expects next against it in one or two 16-byte compares, which spares the separators' tests
// and looking the key up.
struct KeyPattern {
  char bytes[32]{};
  std::uint32_t mask = 0;   // bit k for each byte of `bytes` that counts; 0 when never matched
  std::uint8_t length = 0;  // of the key, without its quotes
};

// A short text as it stands in JSON (a unit variant's quoted name, a tagged value's opening
// `{"tag":"name"`), compared whole in the same way as a KeyPattern.
struct TextPattern {
  char bytes[32]{};
  std::uint32_t mask = 0;  // bit k for each byte of the text; 0 when never matched
  std::uint8_t size = 0;
};

// The rules of a road whose value is held whole (buffered or parsed): the size of every
// container is known before it is read, and every error stands. Each rule is asked where the
// readers in read.h differ by road; `Src` is the road's source type.
template <class Src>
struct HeldRules {
  // Whether a container's count of entries or elements is known before they are read.
  static constexpr bool kSizeKnown = true;
  // Whether a tagged value's tag must be the first entry of its object (where the road cannot
  // look ahead for it): here it may stand anywhere, and the array form is read too.
  static constexpr bool kTagFirst = false;
  // Whether a tagged value is buffered before it is read (where the road reads as it goes but
  // the tag may come last): the held value is read where it is.
  static constexpr bool buffers_tagged() { return false; }

  // A typed error where the shape of the value decides the read: it stands.
  template <class MakeError>
  static bool reject(ReadCtx& c, MakeError&& error) {
    return c.fail(error());
  }
  // A value that is none of a unit enum's forms.
  bool not_a_unit_enum(ReadCtx& c) const {
    return c.fail(json::invalid_type(self().scalar(), "string or map"));
  }
  // A unit enum's object form without exactly one entry (known ahead here, so `extra` is unused).
  static bool not_one_entry(ReadCtx& c, const Src* extra) {
    (void)extra;
    return c.fail(json::invalid_value(json::ScalarView::of_kind(json::Kind::Object),
                                      "map with a single key"));
  }
  // f(key, guessed, value) for each entry of a record's object form but `skip_key` (a variant's
  // tag); `guessed` is the field whose key was guessed, which these roads never do (-1).
  template <class F>
  bool for_each_field(std::string_view skip_key, const KeyPattern* patterns, const int& next,
                      F&& f) const {
    (void)patterns;
    (void)next;
    return self().for_each_entry([&](std::string_view key, Src value) {
      if (!skip_key.empty() && key == skip_key) return true;
      return f(key, -1, value);
    });
  }

 private:
  const Src& self() const { return static_cast<const Src&>(*this); }
};

// A buffered value of a node message.
struct BufSrc : HeldRules<BufSrc> {
  // No fast forms: a value is looked at through its kind and scalar view.
  static constexpr bool kFastForms = false;
  // A unit variant may come as {"name": {}} as well as {"name": null}.
  static constexpr bool kUnitFromEmptyMap = true;
  // A variant's tag, and a unit enum (an indexed one), may be their position.
  static constexpr bool kTagByPosition = true;
  static constexpr bool enum_by_position() { return true; }

  explicit BufSrc(json::BufferedRef r) : ref(r) {}
  json::BufferedRef ref;

  json::Kind kind() const { return ref.kind(); }
  json::ScalarView scalar() const { return ref.scalar(); }
  std::size_t size() const { return ref.size(); }
  bool take_null() const { return ref.kind() == json::Kind::Null; }

  // An element past the last that a record or a fixed-length array takes, of `count` in all.
  static bool too_many_elements(ReadCtx& c, std::size_t count, std::size_t expected) {
    return c.fail(json::invalid_length(count, json::elements_in_sequence(expected)));
  }

  // f(key, value) for each entry in text order; stops when f returns false.
  template <class F>
  bool for_each_entry(F&& f) const {
    auto range = ref.children();
    for (auto it = range.begin(); it != range.end();) {
      const json::BufferedRef key = *it;
      ++it;
      const json::BufferedRef value = *it;
      ++it;
      if (!f(key.str(), BufSrc{value})) return false;
    }
    return true;
  }
  // f(element) for each element from `skip` on.
  template <class F>
  bool for_each_element(std::size_t skip, F&& f) const {
    std::size_t i = 0;
    for (json::BufferedRef e : ref.children()) {
      if (i++ < skip) continue;
      if (!f(BufSrc{e})) return false;
    }
    return true;
  }
  json::Value to_value() const;
};

// A parsed JSON value.
struct ValSrc : HeldRules<ValSrc> {
  // The common forms of a value are a look at it, without the general reader's detour through
  // a scalar view and a result.
  static constexpr bool kFastForms = true;
  static constexpr bool kUnitFromEmptyMap = false;
  // A variant's tag is its name only; an indexed unit enum may be its position.
  static constexpr bool kTagByPosition = false;
  static constexpr bool enum_by_position() { return true; }

  explicit ValSrc(const json::Value* value) : v(value) {}
  const json::Value* v;

  json::Kind kind() const { return v->kind(); }
  json::ScalarView scalar() const { return v->scalar(); }
  // The common forms of a value; each says whether the value has that form.
  bool take_plain_string(std::string_view& out) const {
    if (v->kind() != json::Kind::String) return false;
    out = v->as_string();
    return true;
  }
  // The value is held parsed: there is no text to compare with a pattern.
  static int take_pattern(const TextPattern* patterns, int count) {
    (void)patterns;
    (void)count;
    return -1;
  }
  // A value in a form of scalar_readers.h (json::CanonicalUuid, ...).
  template <class Form>
  bool take_form(typename Form::Value& out) const {
    std::string_view text;
    return take_plain_string(text) && Form::read(text, out);
  }
  bool take_bool(bool& out) const {
    if (v->kind() != json::Kind::Bool) return false;
    out = v->as_bool();
    return true;
  }
  bool take_plain_uint(std::uint64_t& out) const {
    if (v->kind() != json::Kind::U64) return false;
    out = v->as_u64();
    return true;
  }
  bool take_null() const { return v->kind() == json::Kind::Null; }
  std::size_t size() const {
    if (v->kind() == json::Kind::Array) return v->as_array().size();
    if (v->kind() == json::Kind::Object) return v->as_object().size();
    return 0;
  }

  static bool too_many_elements(ReadCtx& c, std::size_t count, std::size_t expected) {
    (void)expected;
    return c.fail(json::invalid_length(count, "fewer elements in array"));
  }

  template <class F>
  bool for_each_entry(F&& f) const {
    for (const json::Member& m : v->as_object().members()) {
      if (!f(std::string_view(m.key), ValSrc{&m.value})) return false;
    }
    return true;
  }
  template <class F>
  bool for_each_element(std::size_t skip, F&& f) const {
    const json::Array& a = v->as_array();
    for (std::size_t i = skip; i < a.size(); ++i) {
      if (!f(ValSrc{&a[i]})) return false;
    }
    return true;
  }
  json::Value to_value() const { return *v; }
};

}  // namespace korvel::codec
