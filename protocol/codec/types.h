#pragma once

// Value types that protocol records use beside the standard ones.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::codec {

// The pointer-sized unsigned integer; a type of its own because its errors say "usize".
struct Usize {
  std::uint64_t value = 0;
  Usize() = default;
  Usize(std::uint64_t v) : value(v) {}
  operator std::uint64_t() const { return value; }
  bool operator==(const Usize&) const = default;
};

// Bytes that travel as standard base64 text.
struct Bytes {
  std::vector<std::uint8_t> data;
  bool operator==(const Bytes&) const = default;
  bool empty() const { return data.empty(); }
};

// A value held in its own allocation, so that a record can contain itself.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    *p_ = *o.p_;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

// A field of an update request: left out (keep), null (clear), or a new value.
template <class T>
struct Patch {
  enum class State : std::uint8_t { Keep, Clear, Set };
  State state = State::Keep;
  T value{};

  static Patch keep() { return {}; }
  static Patch clear() { return {State::Clear, T{}}; }
  static Patch set(T v) { return {State::Set, std::move(v)}; }
  bool is_keep() const { return state == State::Keep; }
  bool operator==(const Patch&) const = default;
};

// A string-keyed map that keeps its entries in insertion order; a repeated key replaces the
// value in place.
template <class T>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, T>;
  void insert_or_assign(std::string key, T value) {
    for (auto& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

template <class T>
using StringMap = std::map<std::string, T, std::less<>>;  // keys in byte order
template <class T>
using UuidMap = std::map<json::Uuid, T>;

}  // namespace korvel::codec
