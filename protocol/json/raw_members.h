#pragma once

// The members of a JSON object found without reading their values, for a text the reader refuses
// (nested too deep, cut short, past a bound) whose first members are still wanted: an id to
// answer under, or the members that can be read one by one.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::json {

struct RawMember {
  std::string key;
  std::string_view value;  // the value's own text
};

// The members of the object that begins the text (after white space), so that no nesting is too
// deep for it; what stands after the object is not looked at. On a fault the members before it
// are kept and `complete` is false. A value's brackets are counted, not matched (the value's own
// read checks them), and a scalar is taken to its first delimiter, so the last one of a text cut
// short may be cut short too.
struct RawMembers {
  std::vector<RawMember> members;
  bool complete = false;
};
RawMembers raw_object_members(std::string_view text);

}  // namespace korvel::json
