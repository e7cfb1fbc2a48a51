#pragma once

// The indented form of compact JSON text, keys kept in the order they were written: what the
// files that people may open by hand are written in.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::json {

// Two spaces a level, ": " after a key, every member and element on a line of its own, "{}" and
// "[]" for empty containers, no line break at the end. `compact` must be well-formed compact text
// (as the writers produce it).
std::string reindent_pretty(std::string_view compact);

// The indented form of a list made an element at a time, each element's text kept until it
// changes: what reindent_pretty makes of the compact list, byte for byte, with no element read
// again. An element's text is `list_element_pretty` of its compact text. The list is made in
// `room`, emptied first, whose allocation a caller may keep for the next list.
std::string list_element_pretty(std::string_view compact);
class PrettyListText {
 public:
  explicit PrettyListText(std::string& room) : text_(room) { text_.assign(1, '['); }
  void add(std::string_view element_pretty);
  // Closes the list: `room` holds its text.
  void finish();

 private:
  std::string& text_;
  bool empty_ = true;
};

}  // namespace korvel::json
