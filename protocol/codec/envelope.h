#pragma once

// The storage of a message envelope: one payload out of hundreds.
//
// A std::variant over every message of the protocol costs time and memory quadratic in the
// number of alternatives, in every file that copies a message, and needs every payload's
// definition wherever a message is named. The envelope instead keeps the payload beside its
// index — in place when it is small, else on the heap — and reaches its special members,
// readers and writers through a table of plain functions that each family defines once, out of
// line. So the envelope's header names the payload types without defining them: a change to one
// family rebuilds only the files that use that family.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "protocol/codec/declare.h"

namespace korvel::codec {

inline constexpr std::size_t kPayloadInPlaceSize = 128;

// Larger payloads live on the heap, owned by a std::unique_ptr kept in the envelope's storage.
template <class T>
inline constexpr bool kPayloadInPlace =
    sizeof(T) <= kPayloadInPlaceSize &&
    alignof(T) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<T>;

// What the envelope does with a payload of one type. `storage` is the envelope's bytes;
// `payload` the object itself.
struct PayloadOps {
  bool in_place;
  // Where a payload held on the heap is.
  void* (*boxed)(const void* storage) noexcept;
  void (*make)(void* storage);
  // Gives the payload in `storage` its default value again where it is: reading message after
  // message of one type into one envelope then allocates no box for the payload.
  void (*renew)(void* storage);
  void (*destroy)(void* storage) noexcept;
  // Moves the payload from one storage to another and ends it in the first.
  void (*relocate)(void* to, void* from) noexcept;
};

// Copying and comparing payloads have tables of their own, as the roads below do: a program that
// never copies or compares a message links neither.
using CopyPayloadFn = void (*)(void* to, const void* from_payload);
using EqualPayloadFn = bool (*)(const void* a_payload, const void* b_payload);

// The roads that read, write and print payloads have tables of their own, one a road, beside
// the table above: a program links the readers and writers of the roads it uses, and no others.
template <class Src>
using ReadPayloadFn = bool (*)(void* payload, Src s, ReadCtx& c, RecordSlice slice);
using WriteTextFn = void (*)(json::TextWriter& w, const void* payload);
using WriteValueFn = void (*)(json::Object& o, const void* payload);
using DebugFn = void (*)(DebugWriter& d, const void* payload);

// `Payloads` describes the message types: `Unknown` (empty, the fallback), `kCount`, `kUnknown`
// (its index), `index_of<T>()` (kCount for a type that is not a payload), `listed_index<T>()`
// (the same index, defined only in a program that carries the payload: naming a payload that
// the program does not carry fails to link), `ops(i)`, `copier(i)`, `comparer(i)` and the roads:
// `reader<Src>(i)`, `text_writer(i)`, `value_writer(i)` and `printer(i)`.
template <class Table>
class Envelope {
 public:
  using Payloads = Table;

  template <class T>
  static constexpr bool kIsPayload =
      Payloads::template index_of<std::remove_cvref_t<T>>() < Payloads::kCount;

  Envelope() noexcept { std::construct_at(reinterpret_cast<typename Payloads::Unknown*>(bytes_)); }

  template <class T>
  requires kIsPayload<T> Envelope(T&& payload)
      : index_(listed_index<T>()) {  // NOLINT: a payload converts implicitly
    using P = std::remove_cvref_t<T>;
    if constexpr (kPayloadInPlace<P>) {
      std::construct_at(reinterpret_cast<P*>(bytes_), std::forward<T>(payload));
    } else {
      std::construct_at(reinterpret_cast<std::unique_ptr<P>*>(bytes_),
                        std::make_unique<P>(std::forward<T>(payload)));
    }
  }

  Envelope(const Envelope& other) : index_(other.index_) {
    Payloads::copier(index_)(bytes_, other.payload());
  }
  // The envelope moved from holds `Unknown` afterwards.
  Envelope(Envelope&& other) noexcept : index_(other.index_) { take(other); }
  Envelope& operator=(const Envelope& other) {
    if (this != &other) *this = Envelope(other);
    return *this;
  }
  Envelope& operator=(Envelope&& other) noexcept {
    if (this != &other) {
      ops().destroy(bytes_);
      index_ = other.index_;
      take(other);
    }
    return *this;
  }
  ~Envelope() { ops().destroy(bytes_); }

  bool operator==(const Envelope& other) const {
    return index_ == other.index_ && Payloads::comparer(index_)(payload(), other.payload());
  }

  std::size_t index() const noexcept { return index_; }

  template <class T>
  bool holds() const noexcept {
    if constexpr (kIsPayload<T>) {
      return index_ == listed_index<T>();
    } else {
      return false;
    }
  }
  template <class T>
  T* get_if() noexcept {
    return holds<T>() ? static_cast<T*>(payload()) : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return holds<T>() ? static_cast<const T*>(payload()) : nullptr;
  }
  // The payload, which must be a `T` (anything else is a fault of the caller: it aborts).
  template <class T>
  const T& get() const noexcept {
    if (!holds<T>()) std::abort();
    return *static_cast<const T*>(payload());
  }

  // Replaces the payload with a default one of index `i` (readers fill it in) and returns it.
  // A payload of the same type is given its default value where it is.
  void* emplace_at(std::size_t i) {
    if (i == index_) {
      ops().renew(bytes_);
      return payload();
    }
    reset();
    Payloads::ops(i).make(bytes_);
    index_ = static_cast<std::uint16_t>(i);
    return payload();
  }
  const void* payload() const noexcept {
    const PayloadOps& o = ops();
    return o.in_place ? bytes_ : o.boxed(bytes_);
  }
  void* payload() noexcept {
    const PayloadOps& o = ops();
    return o.in_place ? bytes_ : o.boxed(bytes_);
  }

 private:
  static_assert(Payloads::kCount <= UINT16_MAX);

  template <class T>
  static std::uint16_t listed_index() noexcept {
    return static_cast<std::uint16_t>(Payloads::template listed_index<std::remove_cvref_t<T>>());
  }
  const PayloadOps& ops() const noexcept { return Payloads::ops(index_); }

  void take(Envelope& other) noexcept {
    ops().relocate(bytes_, other.bytes_);
    other.index_ = static_cast<std::uint16_t>(Payloads::kUnknown);
    std::construct_at(reinterpret_cast<typename Payloads::Unknown*>(other.bytes_));
  }

  // Leaves the empty fallback, whose making and ending do nothing, so a throwing `make` leaves
  // a valid envelope.
  void reset() noexcept {
    ops().destroy(bytes_);
    index_ = static_cast<std::uint16_t>(Payloads::kUnknown);
    std::construct_at(reinterpret_cast<typename Payloads::Unknown*>(bytes_));
  }

  std::uint16_t index_ = static_cast<std::uint16_t>(Payloads::kUnknown);
  alignas(std::max_align_t) std::byte bytes_[kPayloadInPlaceSize];
};

}  // namespace korvel::codec
