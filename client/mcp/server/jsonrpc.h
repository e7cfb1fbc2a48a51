#pragma once

// The JSON-RPC 2.0 side of the tool servers: what a request line holds and the answers written
// back, each one compact line with the keys of every object in byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// The protocol version answered when the client names none.
inline constexpr std::string_view kDefaultProtocolVersion = "2024-11-05";
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInternalError = -32603;
// The message of the kInternalError answered to a request there was no memory to read or answer.
inline constexpr std::string_view kNoMemoryText =
    "not enough memory to answer this request; try again once some is free";

struct Request {
  std::optional<json::Value> id;  // none for a notification; a null id is still an id
  std::string method;             // empty when not a string
  json::Value params;             // null when absent
};

// The parts of one parsed line; a value that is not an object has none of them.
Request read_request(json::Value line);

// The request's id as its answer writes it: compact, the keys of an object in byte order, and
// every number with the very digits of `line`, the text the request was read from (a client
// matches its answers by them, and an id beyond the integers' range must not come back rounded).
std::string id_text(const json::Value& id, std::string_view line);

// {"id":id,"jsonrpc":"2.0","result":result} as one compact line with its line feed; `id` is the
// text id_text gives.
std::string result_line(std::string_view id, const json::Value& result);
// {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"} likewise.
std::string error_line(std::string_view id, std::int64_t code, std::string_view message);

// The "initialize" result of a server with this name.
json::Value initialize_result(const json::Value& params, std::string_view server_name);

// A "tools/call" result: the tool's text, or "error: " and the failure's full text with "isError",
// clipped as every tool text is: a node's error can be as long as a message may be.
json::Value tool_call_result(const Result<std::string>& outcome);

// params.name (empty when not a string) and params.arguments (an empty object when absent),
// the arguments not copied: they may be as long as a line.
std::string call_name(const json::Value& params);
const json::Value& call_arguments(const json::Value& params);

}  // namespace korvel::mcp
