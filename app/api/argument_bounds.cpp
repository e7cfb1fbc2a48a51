#include "app/api/argument_bounds.h"

#include <fmt/format.h>

#include "protocol/json/read_texts.h"
#include "protocol/json/value_kind.h"

namespace korvel::desktop {

std::optional<std::string> past_bound(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::nullopt;
  return json::invalid_length(text.size(), fmt::format("a text of at most {} bytes", max_bytes))
      .full_text();
}

std::optional<std::string> past_items(std::optional<std::size_t> items, std::size_t max_items) {
  if (!items || *items <= max_items) return std::nullopt;
  return json::invalid_length(*items, fmt::format("at most {} items", max_items)).full_text();
}

std::optional<std::string> past_bound(const std::vector<std::string>& texts, std::size_t max_items,
                                      std::size_t max_bytes) {
  if (auto past = past_items(texts.size(), max_items)) return past;
  for (const std::string& text : texts) {
    if (auto past = past_bound(text, max_bytes)) return past;
  }
  return std::nullopt;
}

namespace {

template <class N>
std::optional<std::string> outside(N value, N low, N high, const json::ScalarView& found) {
  if (low <= value && value <= high) return std::nullopt;
  return json::invalid_value(found, fmt::format("a number from {} to {}", low, high)).full_text();
}

}  // namespace

std::optional<std::string> past_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return outside(value, low, high, json::ScalarView::of_u64(value));
}

std::optional<std::string> past_range(std::int64_t value, std::int64_t low, std::int64_t high) {
  return outside(value, low, high, json::ScalarView::of_i64(value));
}

std::optional<std::string> past_range(double value, double low, double high) {
  // Not a number lies in no range.
  if (!(low <= value && value <= high)) {
    return json::invalid_value(json::ScalarView::of_f64(value),
                               fmt::format("a number from {} to {}", low, high))
        .full_text();
  }
  return std::nullopt;
}

}  // namespace korvel::desktop
