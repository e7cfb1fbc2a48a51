#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace korvel {

// What a failure is, for a caller that acts on it: a value of an enum of the failing part's own,
// held beside the failure's words. A caller tells failures apart by their kind, never by their
// words, so that a failure reworded stays the failure its callers act on.
//
// Values of two enums never match, whatever their numbers; a failure no caller tells apart has
// no kind. An enum is known by its full name, not by an object's address, so that a kind made in
// a module the program loads (the window's shell) is the program's kind too.
class ErrorKind {
 public:
  constexpr ErrorKind() = default;
  template <class Enum>
  requires std::is_enum_v<Enum>
  constexpr ErrorKind(Enum kind)
      : family_(kFamily<Enum>), value_(static_cast<std::int64_t>(kind)) {}

  template <class Enum>
  requires std::is_enum_v<Enum>
  constexpr bool is(Enum kind) const {
    return family_ == kFamily<Enum> && value_ == static_cast<std::int64_t>(kind);
  }
  // Whether the failure has a kind at all.
  constexpr bool named() const { return family_ != 0; }

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;

 private:
  // The enum's full name as the compiler spells it in this function's own (FNV-1a).
  template <class Enum>
  static constexpr std::uint64_t family_of() {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : std::string_view(__PRETTY_FUNCTION__)) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
  }
  template <class Enum>
  static constexpr std::uint64_t kFamily = family_of<Enum>();

  std::uint64_t family_ = 0;
  std::int64_t value_ = 0;
};

}  // namespace korvel
