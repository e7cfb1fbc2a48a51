#pragma once

// The table entry of one payload type, and the envelope's readers, writers and printer, which
// go through the table. Included by generated sources only.

#include <memory>
#include <string>

#include "protocol/codec/debug.h"
#include "protocol/codec/envelope.h"
#include "protocol/codec/read.h"
#include "protocol/codec/text_source.h"
#include "protocol/codec/write.h"

namespace korvel::codec {

template <class T, class Src>
bool read_payload(void* out, Src s, ReadCtx& c, RecordSlice slice) {
  return read_in_variant(*static_cast<T*>(out), s, c, slice);
}

// A message without fields drops whatever entries it came with.
template <class Src>
bool read_nothing(void*, Src, ReadCtx&, RecordSlice) {
  return true;
}

template <class T>
void write_payload_text(json::TextWriter& w, const void* v) {
  write_fields(w, *static_cast<const T*>(v));
}

template <class T>
void write_payload_value(json::Object& o, const void* v) {
  write_fields(o, *static_cast<const T*>(v));
}

template <class T>
void debug_payload(DebugWriter& d, const void* v) {
  debug(d, *static_cast<const T*>(v));
}

// How a payload of type `T` sits in the envelope's storage: the object itself, or a
// std::unique_ptr to it.
template <class T>
struct PayloadHold {
  using Held = std::conditional_t<kPayloadInPlace<T>, T, std::unique_ptr<T>>;

  static Held* held(void* storage) noexcept { return std::launder(static_cast<Held*>(storage)); }
  static T& object(void* storage) noexcept {
    if constexpr (kPayloadInPlace<T>) {
      return *held(storage);
    } else {
      return **held(storage);
    }
  }
  static Held fresh(const T& from) {
    if constexpr (kPayloadInPlace<T>) {
      return from;
    } else {
      return std::make_unique<T>(from);
    }
  }
  static Held fresh() {
    if constexpr (kPayloadInPlace<T>) {
      return T{};
    } else {
      return std::make_unique<T>();
    }
  }
};

template <class T>
constexpr PayloadOps payload_ops() {
  using H = PayloadHold<T>;
  return PayloadOps{
      kPayloadInPlace<T>,
      [](const void* storage) noexcept -> void* { return &H::object(const_cast<void*>(storage)); },
      [](void* storage) { std::construct_at(H::held(storage), H::fresh()); },
      [](void* storage) {
        T& payload = H::object(storage);
        std::destroy_at(&payload);
        std::construct_at(&payload);
      },
      [](void* storage) noexcept { std::destroy_at(H::held(storage)); },
      [](void* to, void* from) noexcept {
        std::construct_at(H::held(to), std::move(*H::held(from)));
        std::destroy_at(H::held(from));
      },
  };
}

template <class T>
void copy_payload(void* to, const void* from) {
  std::construct_at(PayloadHold<T>::held(to), PayloadHold<T>::fresh(*static_cast<const T*>(from)));
}

template <class T>
bool equal_payloads(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}

// The entry of a payload of type `T` in the table of the road that reads from `Src`.
template <class T, bool kHasFields, class Src>
constexpr ReadPayloadFn<Src> payload_reader() {
  if constexpr (kHasFields) {
    return &read_payload<T, Src>;
  } else {
    return &read_nothing<Src>;
  }
}

template <class Payloads, class Src>
bool read_envelope_payload(Envelope<Payloads>& out, int i, Src s, ReadCtx& c, RecordSlice slice) {
  if (i < 0 || static_cast<std::size_t>(i) >= Payloads::kCount) {
    return c.fail(Error{"unreachable variant"});
  }
  void* payload = out.emplace_at(static_cast<std::size_t>(i));
  return Payloads::template reader<Src>(static_cast<std::size_t>(i))(payload, s, c, slice);
}

template <class E>
void write_envelope_text(TextWriter& w, const E& v) {
  using T = TaggedTraits<E>;
  w.raw_padded(T::kOpenings, v.index());
  E::Payloads::text_writer(v.index())(w, v.payload());
  w.raw('}');
}

template <class E>
json::Value envelope_to_json_value(const E& v) {
  using T = TaggedTraits<E>;
  json::Object o;
  o.insert(std::string(T::kTagKey), json::Value(T::kTags[v.index()]));
  E::Payloads::value_writer(v.index())(o, v.payload());
  return json::Value(std::move(o));
}

template <class E>
void debug_envelope(DebugWriter& d, const E& v) {
  E::Payloads::printer(v.index())(d, v.payload());
}

}  // namespace korvel::codec
