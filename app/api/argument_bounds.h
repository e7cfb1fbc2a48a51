#pragma once

// The bounds a command's declaration states for its arguments, judged once a value is read: a
// text by its bytes, a list of texts by its items and each item's bytes, a number by its range.
// A value past its bound is refused with the readers' own words for a value they refuse.
// Included by the generated readers, and by a body that bounds a text inside a `json` argument.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvel::desktop {

// "invalid length N, expected a text of at most MAX bytes".
std::optional<std::string> past_bound(std::string_view text, std::size_t max_bytes);
// "invalid length N, expected at most MAX items": a list's items (or a map's entries) as sent,
// counted before one of them is read; none sent, or a value of another kind, is the reader's.
std::optional<std::string> past_items(std::optional<std::size_t> items, std::size_t max_items);
// "invalid length N, expected at most MAX items", then each item's bytes as a text's.
std::optional<std::string> past_bound(const std::vector<std::string>& texts, std::size_t max_items,
                                      std::size_t max_bytes);
// "invalid value: integer `N`, expected a number from LOW to HIGH" (a floating point `N` for a
// number with a fraction).
std::optional<std::string> past_range(std::uint64_t value, std::uint64_t low, std::uint64_t high);
std::optional<std::string> past_range(std::int64_t value, std::int64_t low, std::int64_t high);
std::optional<std::string> past_range(double value, double low, double high);

// Every unsigned and signed width is judged as the widest of its kind.
template <class T, class = std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                            !std::is_same_v<T, std::uint64_t>>>
std::optional<std::string> past_range(T value, std::uint64_t low, std::uint64_t high) {
  return past_range(static_cast<std::uint64_t>(value), low, high);
}
template <class T,
          class = std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                   !std::is_same_v<T, std::int64_t>>,
          class = void>
std::optional<std::string> past_range(T value, std::int64_t low, std::int64_t high) {
  return past_range(static_cast<std::int64_t>(value), low, high);
}

// A value left out is within every bound.
template <class T, class... Bound>
std::optional<std::string> past_bound(const std::optional<T>& value, Bound... bound) {
  if (!value) return std::nullopt;
  return past_bound(*value, bound...);
}
template <class T, class Low, class High>
std::optional<std::string> past_range(const std::optional<T>& value, Low low, High high) {
  if (!value) return std::nullopt;
  return past_range(*value, low, high);
}

}  // namespace korvel::desktop
