#pragma once

// The table entry of one payload type, and the envelope's readers, writers and printer, which
// go through the table. Included by generated sources only.

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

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

// The payload of type `T` in the envelope's storage.
template <class T>
T& payload_in(void* storage) noexcept {
  if constexpr (kPayloadInPlace<T>) {
    return *std::launder(static_cast<T*>(storage));
  } else {
    return *static_cast<T*>(std::launder(static_cast<PayloadBox*>(storage))->at);
  }
}

// Gives a payload its default value again, keeping what its values hold (see
// RecordTraits<T>::renew); a payload without fields has nothing to renew.
template <class T>
void renew_payload(T& payload) {
  if constexpr (!std::is_empty_v<T>) RecordTraits<T>::renew(payload);
}

template <class T>
constexpr PayloadOps payload_ops() {
  return PayloadOps{
      kPayloadInPlace<T>,
      kPayloadInPlace<T> ? 0u : static_cast<std::uint32_t>(sizeof(T)),
      [](void* storage, PayloadBox box) -> void* { return make_payload_in<T>(storage, box); },
      [](void* storage) -> void* {
        T& payload = payload_in<T>(storage);
        renew_payload(payload);
        return &payload;
      },
      [](void* storage) noexcept -> PayloadBox {
        std::destroy_at(&payload_in<T>(storage));
        if constexpr (kPayloadInPlace<T>) {
          return PayloadBox{};
        } else {
          return *std::launder(static_cast<PayloadBox*>(storage));
        }
      },
      [](void* to, void* from) noexcept {
        if constexpr (kPayloadInPlace<T>) {
          std::construct_at(static_cast<T*>(to), std::move(payload_in<T>(from)));
          std::destroy_at(&payload_in<T>(from));
        } else {
          std::construct_at(static_cast<PayloadBox*>(to),
                            *std::launder(static_cast<PayloadBox*>(from)));
        }
      },
  };
}

template <class T>
void copy_payload(void* to, const void* from) {
  make_payload<T>(to, *static_cast<const T*>(from));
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
  if (i < 0 || static_cast<std::size_t>(i) >= Payloads::kCount) [[unlikely]] {
    return unreachable_variant(c);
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
