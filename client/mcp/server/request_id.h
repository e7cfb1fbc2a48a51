#pragma once

// The id of a request line that could not be read as a whole (cut short, past a bound, not JSON
// after its first members), found among the members at its start, so that its sender still gets
// the answer it waits for.

#include <string>
#include <string_view>

namespace korvel::mcp {

// The id as an answer writes it (the digits of a number as sent), when the root object's members
// before the fault in `head` hold one whose value reads whole; "null" otherwise, as JSON-RPC
// answers a request whose id cannot be read.
std::string leading_id_text(std::string_view head);

}  // namespace korvel::mcp
