/*
 * Runs the JSON parser over a text with a sink that counts instead of building values, then holds
 * the two totals against the header's bounds once the whole text has parsed.
 */
#include "app/stores/profile_bounds.h"

#include <fmt/format.h>

#include <cstdint>

#include "protocol/json/text_parser.h"

namespace korvel::app {

namespace {

// Follows the reader through the text, keeping nothing but counts: the values and the longest
// list.
class CountingSink {
 public:
  std::string& scratch() { return scratch_; }

  void on_null() { ++values_; }
  void on_bool(bool) { ++values_; }
  void on_u64(std::uint64_t) { ++values_; }
  void on_i64(std::int64_t) { ++values_; }
  void on_f64(double) { ++values_; }
  void on_string(std::string_view, bool) { ++values_; }
  // Keys are not counted, but containers are: {"a":[1,2]} makes four values, the object, the list
  // and its two numbers.
  void on_key(std::string_view, bool) {}
  void begin_array() { ++values_; }
  void begin_object() { ++values_; }
  void end_array(std::uint32_t count) { longest_ = std::max<std::size_t>(longest_, count); }
  void end_object(std::uint32_t) {}

  std::size_t values() const { return values_; }
  std::size_t longest_list() const { return longest_; }

 private:
  std::string scratch_;
  std::size_t values_ = 0;
  std::size_t longest_ = 0;
};

}  // namespace

std::optional<std::string> profiles_past_bounds(std::string_view text) {
  json::detail::TextCursor cursor(text);
  CountingSink sink;
  // No result therefore does not mean valid JSON; a caller still has to parse the text and handle
  // failure.
  if (!cursor.parse_value(sink, 0) || !cursor.finish()) return std::nullopt;
  if (sink.longest_list() > kMostProfileListEntries) {
    return fmt::format("a list in it holds {} entries, more than the {} this program reads",
                       sink.longest_list(), kMostProfileListEntries);
  }
  // Exactly 1048576 values (16 * 65536) still pass. Objects have no bound of their own, so only
  // this total limits their members.
  if (sink.values() > kMostProfileValues) {
    return fmt::format("it holds {} values, more than the {} this program reads", sink.values(),
                       kMostProfileValues);
  }
  return std::nullopt;
}

}  // namespace korvel::app
