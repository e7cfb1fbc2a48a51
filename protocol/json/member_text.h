#pragma once

// The text of one member of a JSON object exactly as it was written, for a value that must go
// back to its sender unchanged (a number beyond what the tree's kinds hold keeps every digit).

#include <optional>
#include <string_view>

namespace korvel::json {

// The text of the root object's member `key`, from its first byte to its last; the last one
// when the key occurs more than once, as parse_value keeps it. None when the text does not
// parse, its root is not an object, or the object has no such key.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

// The root object's member `key` when its value is a string without escapes, as it stands
// between its quotes (the first one, at the root only); none otherwise. For a text this program
// wrote: one pass without allocating, which takes a well-formed text for granted and answers
// none where it meets anything else.
std::optional<std::string_view> plain_string_member(std::string_view text, std::string_view key);

}  // namespace korvel::json
