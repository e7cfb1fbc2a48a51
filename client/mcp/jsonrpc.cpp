/*
 * Reads the parts of a parsed JSON-RPC message into a Request and builds the result objects and
 * the answer lines that go back. Shaping and serializing are separate steps: initialize_result and
 * tool_call_result give plain values, and result_line or error_line wraps a value in the envelope
 * and ends the line. No state is kept between calls. A method or tool name of the wrong type is
 * read as empty rather than reported, so the caller has to check for that.
 */
#include "client/mcp/jsonrpc.h"

#include "client/mcp/tool_table.h"
#include "util/build_info.h"

namespace korvel::mcp {

namespace {

// The elements of an initializer list are const, so each value is copied into the object even
// where the caller moved it into the list.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  out.reserve(members.size());
  for (const auto& [key, value] : members) out.insert(std::string(key), value);
  return json::Value(std::move(out));
}

std::string line_of(const json::Value& value) {
  std::string out;
  json::append_compact(out, value);
  out += '\n';
  return out;
}

}  // namespace

Request read_request(json::Value line) {
  Request request;
  if (line.kind() != json::Kind::Object) return request;
  const json::Object& members = line.as_object();
  // An id of null is stored too, which keeps it apart from a message with no id at all.
  if (const json::Value* id = members.find("id")) request.id = *id;
  if (const json::Value* method = members.find("method");
      method != nullptr && method->kind() == json::Kind::String) {
    request.method = method->as_string();
  }
  if (const json::Value* params = members.find("params")) request.params = *params;
  return request;
}

std::string result_line(const json::Value& id, json::Value result) {
  json::Object out;
  out.insert("id", id);
  out.insert("jsonrpc", json::Value("2.0"));
  out.insert("result", std::move(result));
  return line_of(json::Value(std::move(out)));
}

std::string error_line(const json::Value& id, std::int64_t code, std::string_view message) {
  json::Object out;
  out.insert("error", object({{"code", json::Value(code)}, {"message", json::Value(message)}}));
  out.insert("id", id);
  out.insert("jsonrpc", json::Value("2.0"));
  return line_of(json::Value(std::move(out)));
}

json::Value initialize_result(const json::Value& params, std::string_view server_name) {
  // A string is echoed back without being compared with any list of versions; a missing or
  // non-string member, such as the number 5, gets the default.
  const json::Value* asked = tool_argument(params, "protocolVersion");
  json::Value version = asked != nullptr && asked->kind() == json::Kind::String
                            ? *asked
                            : json::Value(kDefaultProtocolVersion);
  return object({{"capabilities", object({{"tools", json::Value(json::Object{})}})},
                 {"protocolVersion", std::move(version)},
                 {"serverInfo", object({{"name", json::Value(server_name)},
                                        {"version", json::Value(build_info::kVersion)}})}});
}

json::Value tool_call_result(const Result<std::string>& outcome) {
  const bool failed = !outcome.ok();
  std::string text = failed ? "error: " + outcome.error().full_text() : *outcome;
  json::Array content;
  content.push_back(
      object({{"text", json::Value(std::move(text))}, {"type", json::Value("text")}}));
  return object({{"content", json::Value(std::move(content))}, {"isError", json::Value(failed)}});
}

std::string call_name(const json::Value& params) {
  const json::Value* name = tool_argument(params, "name");
  if (name == nullptr || name->kind() != json::Kind::String) return {};
  return name->as_string();
}

json::Value call_arguments(const json::Value& params) {
  const json::Value* arguments = tool_argument(params, "arguments");
  // Just an absent member becomes an empty object: a null or an array goes to the caller as it was
  // sent.
  if (arguments == nullptr) return json::Value(json::Object{});
  return *arguments;
}

}  // namespace korvel::mcp
