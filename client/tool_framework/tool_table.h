#pragma once

// What every generated agent tool table offers: the rows a tool server routes calls by, and the
// helpers its generated argument readers use. The tables themselves come from the declarations
// in client/mcp/declarations/.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::tool_framework {

// Which agents get a tool listed.
enum class ToolScope { Agent, Assistant, Messaging };

struct ToolRow {
  std::string_view name;
  ToolScope scope = ToolScope::Agent;
  bool mutating = false;
};

struct ToolContext;

// A tool by name, as the generated dispatch runs it: the call's arguments read into the tool's
// typed arguments (a refusal is the call's error), then its handler run.
struct ToolRoute {
  std::string_view name;
  boost::asio::awaitable<Result<std::string>> (*call)(ToolContext& context);
};

// Why a call's arguments are refused: the text the call fails with.
struct ToolArgError {
  std::string message;
};

// A list (or map) a tool declares: its most items, the words past them, and the reader of that
// one property, which gives the refusal of the arguments handed (none where they pass).
struct ToolListBound {
  std::string_view tool;
  std::string_view property;
  std::size_t max_items = 0;
  bool map = false;
  std::string_view too_many;
  std::optional<std::string> (*refusal)(const json::Value& arguments) = nullptr;
};

// One argument's value or why it is refused. A field of this type is read when the call is made
// but decided on by the handler, which fails the call only if it needs the value.
template <class T>
using Checked = Result<T, ToolArgError>;

// A member of a call's arguments; none when absent or when the arguments are not an object.
const json::Value* tool_argument(const json::Value& arguments, std::string_view name);

// The listing the compiler wrote; text that does not parse is a defect of the build.
json::Value parse_listing(std::string_view text);

}  // namespace korvel::tool_framework
