#pragma once

// The storage of a message envelope: one payload out of hundreds, held in place.
//
// A std::variant over every message of the protocol costs time and memory quadratic in the
// number of alternatives, in every file that copies a message. The envelope instead keeps the
// payload in raw storage beside its index, and reaches the payload's special members, readers
// and writers through a table of plain functions that each family defines once, out of line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "protocol/codec/declare.h"

namespace korvel::codec {

// What the envelope does with a payload of one type, behind untyped pointers.
struct PayloadOps {
  void (*make)(void* at);
  void (*destroy)(void* at) noexcept;
  void (*move)(void* to, void* from) noexcept;
  void (*copy)(void* to, const void* from);
  bool (*equal)(const void* a, const void* b);
  bool (*read_buffered)(void* out, BufSrc s, ReadCtx& c, RecordSlice slice);
  bool (*read_value)(void* out, ValSrc s, ReadCtx& c, RecordSlice slice);
  bool (*read_streaming)(void* out, TextSrc s, ReadCtx& c, RecordSlice slice);
  void (*write_text)(json::TextWriter& w, const void* v, bool& first);
  void (*write_value)(json::Object& o, const void* v);
  void (*debug)(DebugWriter& d, const void* v);
};

// `Spec` names the payloads: `Unknown` (empty, the fallback), `kCount`, `kSize`, `kAlign`,
// `kUnknown` (its index), `index_of<T>()` (kCount for a type that is not a payload) and
// `ops(i)`.
template <class Spec>
class Envelope {
 public:
  template <class T>
  static constexpr bool kIsPayload =
      Spec::template index_of<std::remove_cvref_t<T>>() < Spec::kCount;

  Envelope() noexcept { std::construct_at(storage<typename Spec::Unknown>()); }

  template <class T>
  requires kIsPayload<T> Envelope(T&& payload)
      : index_(index_of<T>()) {  // NOLINT: a payload converts implicitly
    std::construct_at(storage<std::remove_cvref_t<T>>(), std::forward<T>(payload));
  }

  Envelope(const Envelope& other) : index_(other.index_) { ops().copy(bytes_, other.bytes_); }
  Envelope(Envelope&& other) noexcept : index_(other.index_) { ops().move(bytes_, other.bytes_); }
  Envelope& operator=(const Envelope& other) {
    if (this != &other) *this = Envelope(other);
    return *this;
  }
  Envelope& operator=(Envelope&& other) noexcept {
    if (this != &other) {
      ops().destroy(bytes_);
      index_ = other.index_;
      ops().move(bytes_, other.bytes_);
    }
    return *this;
  }
  ~Envelope() { ops().destroy(bytes_); }

  bool operator==(const Envelope& other) const {
    return index_ == other.index_ && ops().equal(bytes_, other.bytes_);
  }

  std::size_t index() const noexcept { return index_; }

  template <class T>
  bool holds() const noexcept {
    return index_ == index_of<T>();
  }
  template <class T>
  T* get_if() noexcept {
    return holds<T>() ? storage<T>() : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return holds<T>() ? storage<T>() : nullptr;
  }
  // The payload, which must be a `T` (anything else is a fault of the caller: it aborts).
  template <class T>
  const T& get() const noexcept {
    if (!holds<T>()) std::abort();
    return *storage<T>();
  }

  // Replaces the payload with a default one of index `i` (readers fill it in) and returns it.
  void* emplace_at(std::size_t i) {
    reset();
    Spec::ops(i).make(bytes_);
    index_ = static_cast<std::uint16_t>(i);
    return bytes_;
  }
  const void* payload() const noexcept { return bytes_; }

  static const PayloadOps& ops_at(std::size_t i) noexcept { return Spec::ops(i); }

 private:
  static_assert(Spec::kCount <= UINT16_MAX);

  template <class T>
  static constexpr std::uint16_t index_of() {
    return static_cast<std::uint16_t>(Spec::template index_of<std::remove_cvref_t<T>>());
  }
  const PayloadOps& ops() const noexcept { return Spec::ops(index_); }

  // Leaves the empty fallback, whose making and ending do nothing, so a throwing `make` leaves
  // a valid envelope.
  void reset() noexcept {
    ops().destroy(bytes_);
    index_ = static_cast<std::uint16_t>(Spec::kUnknown);
    std::construct_at(storage<typename Spec::Unknown>());
  }

  template <class T>
  T* storage() noexcept {
    return std::launder(reinterpret_cast<T*>(bytes_));
  }
  template <class T>
  const T* storage() const noexcept {
    return std::launder(reinterpret_cast<const T*>(bytes_));
  }

  std::uint16_t index_ = static_cast<std::uint16_t>(Spec::kUnknown);
  alignas(Spec::kAlign) std::byte bytes_[Spec::kSize];
};

}  // namespace korvel::codec
