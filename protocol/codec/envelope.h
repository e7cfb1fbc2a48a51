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

// Larger payloads live on the heap, in a box the envelope's storage points to.
template <class T>
inline constexpr bool kPayloadInPlace =
    sizeof(T) <= kPayloadInPlaceSize &&
    alignof(T) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<T>;

// What the storage of a payload held on the heap holds: its box, raw memory of `room` bytes
// (at least the payload's size) from ::operator new, and the payload in it. A box outlives the
// payloads it holds: an envelope that reads message after message keeps it for the next payload
// held on the heap, whatever its type, and allocates only for one larger than any before.
struct PayloadBox {
  void* at = nullptr;
  std::size_t room = 0;
};

// A box of `room` bytes, freed by ::operator delete unless released.
class BoxMemory {
 public:
  explicit BoxMemory(std::size_t room) : box_{::operator new(room), room} {}
  BoxMemory(const BoxMemory&) = delete;
  BoxMemory& operator=(const BoxMemory&) = delete;
  ~BoxMemory() { ::operator delete(box_.at); }
  void* at() const noexcept { return box_.at; }
  PayloadBox release() noexcept { return std::exchange(box_, PayloadBox{}); }

 private:
  PayloadBox box_;
};

// What the envelope does with a payload of one type. `storage` is the envelope's bytes (a
// PayloadBox for a payload held on the heap); the functions that make a payload return it.
struct PayloadOps {
  bool in_place;
  // The bytes a box must have to hold a payload of this type (0 for one held in place).
  std::uint32_t box_size;
  // Makes a default payload: in `storage`, or in `box` (box_size bytes at least, which it then
  // holds) when held on the heap.
  void* (*make)(void* storage, PayloadBox box);
  // Gives the payload in `storage` its default value again where it is, keeping the storage its
  // strings and lists hold: reading message after message of one type into one envelope then
  // allocates nothing for the values that had room already.
  void* (*renew)(void* storage);
  // Ends the payload and gives back its box, whose memory it leaves to the caller (none for one
  // held in place).
  PayloadBox (*end)(void* storage) noexcept;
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

// Makes a payload of type `T` from `args` in `storage`: in place, or in `box` (which must have
// room for it) when it is held on the heap. Where making it throws, the box is still the
// caller's.
template <class T, class... Args>
T* make_payload_in(void* storage, PayloadBox box, Args&&... args) {
  if constexpr (kPayloadInPlace<T>) {
    (void)box;
    return std::construct_at(static_cast<T*>(storage), std::forward<Args>(args)...);
  } else {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    T* payload = std::construct_at(static_cast<T*>(box.at), std::forward<Args>(args)...);
    std::construct_at(static_cast<PayloadBox*>(storage), box);
    return payload;
  }
}

// The same, held on the heap in a box of its own.
template <class T, class... Args>
T* make_payload(void* storage, Args&&... args) {
  if constexpr (kPayloadInPlace<T>) {
    return make_payload_in<T>(storage, PayloadBox{}, std::forward<Args>(args)...);
  } else {
    BoxMemory box(sizeof(T));
    T* payload =
        make_payload_in<T>(storage, PayloadBox{box.at(), sizeof(T)}, std::forward<Args>(args)...);
    box.release();
    return payload;
  }
}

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

  Envelope() noexcept { make_unknown(); }

  template <class T>
  requires kIsPayload<T> Envelope(T&& payload)
      : index_(listed_index<T>()) {  // NOLINT: a payload converts implicitly
    make_payload<std::remove_cvref_t<T>>(bytes_, std::forward<T>(payload));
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
      reset();
      index_ = other.index_;
      take(other);
    }
    return *this;
  }
  ~Envelope() {
    reset();
    if (spare_ != nullptr) ::operator delete(spare_);
  }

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
  // A payload of the same type is given its default value where it is; one of another type
  // held on the heap takes the box kept from an earlier one where that has room.
  void* emplace_at(std::size_t i) {
    if (i == index_) return ops().renew(bytes_);
    const PayloadOps& next = Payloads::ops(i);
    reset();
    PayloadBox box;
    if (!next.in_place) {
      if (spare_room_ < next.box_size) {
        BoxMemory larger(next.box_size);
        if (spare_ != nullptr) ::operator delete(spare_);
        const PayloadBox taken = larger.release();
        spare_ = taken.at;
        spare_room_ = next.box_size;
      }
      box = PayloadBox{spare_, spare_room_};
    }
    void* payload = next.make(bytes_, box);
    if (!next.in_place) {
      spare_ = nullptr;
      spare_room_ = 0;
    }
    index_ = static_cast<std::uint16_t>(i);
    return payload;
  }
  const void* payload() const noexcept {
    return ops().in_place ? bytes_ : std::launder(reinterpret_cast<const PayloadBox*>(bytes_))->at;
  }
  void* payload() noexcept {
    return ops().in_place ? bytes_ : std::launder(reinterpret_cast<PayloadBox*>(bytes_))->at;
  }

 private:
  static_assert(Payloads::kCount <= UINT16_MAX);
  static constexpr auto kUnknown = static_cast<std::uint16_t>(Payloads::kUnknown);

  template <class T>
  static std::uint16_t listed_index() noexcept {
    return static_cast<std::uint16_t>(Payloads::template listed_index<std::remove_cvref_t<T>>());
  }
  const PayloadOps& ops() const noexcept { return Payloads::ops(index_); }

  void make_unknown() noexcept {
    std::construct_at(reinterpret_cast<typename Payloads::Unknown*>(bytes_));
  }

  // The fallback holds nothing, so moving it needs no call through the table.
  void take(Envelope& other) noexcept {
    if (index_ == kUnknown) {
      make_unknown();
      return;
    }
    ops().relocate(bytes_, other.bytes_);
    other.index_ = kUnknown;
    other.make_unknown();
  }

  // Leaves the empty fallback, whose making and ending do nothing, so a throwing `make` leaves
  // a valid envelope. The payload's box, if it had one, is kept for the next.
  void reset() noexcept {
    if (index_ == kUnknown) return;
    keep(ops().end(bytes_));
    index_ = kUnknown;
    make_unknown();
  }

  // Keeps the larger of `box` and the box kept before, and frees the other.
  void keep(PayloadBox box) noexcept {
    // A payload held in place gives back no box: the common case, which needs no call.
    if (box.at == nullptr) return;
    if (box.room <= spare_room_) {
      ::operator delete(box.at);
      return;
    }
    if (spare_ != nullptr) ::operator delete(spare_);
    spare_ = box.at;
    spare_room_ = static_cast<std::uint32_t>(box.room);
  }

  std::uint16_t index_ = kUnknown;
  // A box no payload holds now, kept for the next payload held on the heap (see PayloadBox).
  // Both fit beside the index, before the storage's alignment.
  std::uint32_t spare_room_ = 0;
  void* spare_ = nullptr;
  alignas(std::max_align_t) std::byte bytes_[kPayloadInPlaceSize];
};

}  // namespace korvel::codec
