/*
 * Reads the parts of a request and writes its answer as one line, with the id carried as ready
 * JSON text rather than as a value. id_text makes that text from the parsed id and the line it
 * came from, and result_line and error_line splice it in unchanged. A tool's outcome goes through
 * tool_call_result first, which turns a failure into an ordinary result marked isError. The
 * functions keep no state between calls apart from one constant empty object.
 */
#include "client/mcp/server/jsonrpc.h"

#include <map>

#include "client/tool_framework/tool_table.h"
#include "client/tool_framework/tool_text.h"
#include "core/build_info.h"
#include "protocol/json/member_text.h"
#include "protocol/json/spanned.h"

namespace korvel::mcp {

namespace {

// Values are copied out of the initializer list, whose elements are const, so large values are
// better appended directly, as result_line does.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  out.reserve(members.size());
  for (const auto& [key, value] : members) out.insert(std::string(key), value);
  return json::Value(std::move(out));
}

// "error: " and the failure's full text, clipped to a tool text's limit; no more of a long
// message or cause is copied than the clip can keep.
std::string failure_text(const Error& error) {
  // Enough bytes for one character more than the limit, however wide the characters are.
  constexpr std::size_t kRoom = (tool_framework::kToolTextLimit + 1) * 4;
  std::string text = "error: ";
  // Each part is cut to the room left, so the text never grows past kRoom, and parts that come
  // after it is full add nothing.
  const auto add = [&text](std::string_view part) {
    if (text.size() < kRoom) text.append(part.substr(0, kRoom - text.size()));
  };
  add(error.message);
  for (const std::string& cause : error.causes) {
    add(": ");
    add(cause);
  }
  return tool_framework::clip_tool_text(text, tool_framework::kToolTextLimit);
}

}  // namespace

Request read_request(json::Value line) {
  Request request;
  if (line.kind() != json::Kind::Object) return request;
  const json::Object& members = line.as_object();
  if (const json::Value* id = members.find("id")) request.id = *id;
  if (const json::Value* method = members.find("method");
      method != nullptr && method->kind() == json::Kind::String) {
    request.method = method->as_string();
  }
  if (const json::Value* params = members.find("params")) request.params = *params;
  return request;
}

namespace {

// Searches nested arrays and objects as well, because an id of any kind gets this far and one
// float deep inside is enough to need the sent text.
bool holds_float(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::F64:
      return true;
    case json::Kind::Array:
      for (const json::Value& element : value.as_array()) {
        if (holds_float(element)) return true;
      }
      return false;
    case json::Kind::Object:
      for (const json::Member& member : value.as_object().members()) {
        if (holds_float(member.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Rebuilds the value without its spacing, but copies each number from the source text. For {"b":
// 1.50, "a": [2]} the map puts a before b and the output is {"a":[2],"b":1.50}; a double could not
// tell that 1.50 was sent with its last zero.
void append_as_sent(std::string& out, const json::SpannedDoc& doc, const json::SpannedValue& v) {
  switch (v.kind) {
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64:
      out += doc.text_of(v);
      return;
    case json::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.elements.size(); ++i) {
        if (i != 0) out += ',';
        append_as_sent(out, doc, v.elements[i]);
      }
      out += ']';
      return;
    case json::Kind::Object: {
      // In byte order, a later duplicate in place of the earlier, as the parsed value holds them.
      std::map<std::string_view, const json::SpannedValue*> members;
      // The map holds views and pointers into `v`, so no member is copied, and `v` must stay
      // unchanged while the map is in use.
      for (const json::SpannedMember& member : v.members) members[member.key] = &member.value;
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        // The key is written as a JSON string value so that quotes and control characters in it
        // are escaped again.
        json::append_compact(out, json::Value(key));
        out += ':';
        append_as_sent(out, doc, *value);
      }
      out += '}';
      return;
    }
    default:
      json::append_compact(out, v.scalar);
      return;
  }
}

}  // namespace

// `line` must be the text that `id` was parsed from. If the member cannot be found or parsed
// there, the parsed value is written instead, so there is still an id to answer with.
std::string id_text(const json::Value& id, std::string_view line) {
  // Only a number the tree holds as a float can differ from its text: the rest is written as
  // parsed, without reading the line again.
  if (holds_float(id)) {
    if (auto sent = json::member_text(line, "id")) {
      if (auto doc = json::parse_spanned(std::string(*sent))) {
        std::string out;
        append_as_sent(out, *doc, doc->root());
        return out;
      }
    }
  }
  return json::to_compact(id);
}

// `id` goes in without quoting or escaping, so it must already be JSON: the string id a is passed
// with its quotes. An id of 7 and an empty object give {"id":7,"jsonrpc":"2.0","result":{}} and a
// line feed.
std::string result_line(std::string_view id, const json::Value& result) {
  std::string out = "{\"id\":";
  out += id;
  out += ",\"jsonrpc\":\"2.0\",\"result\":";
  json::append_compact(out, result);
  out += "}\n";
  return out;
}

std::string error_line(std::string_view id, std::int64_t code, std::string_view message) {
  std::string out = "{\"error\":";
  // Unlike the id, the message is plain text: going through a JSON value escapes any quote or line
  // feed in it, which would otherwise break the line.
  json::append_compact(out,
                       object({{"code", json::Value(code)}, {"message", json::Value(message)}}));
  out += ",\"id\":";
  out += id;
  out += ",\"jsonrpc\":\"2.0\"}\n";
  return out;
}

json::Value initialize_result(const json::Value& params, std::string_view server_name) {
  const json::Value* asked = tool_framework::tool_argument(params, "protocolVersion");
  // The client's own string is returned unchecked; the default covers both an absent member and
  // one of another kind.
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
  std::string text = failed ? failure_text(outcome.error()) : *outcome;
  json::Array content;
  content.push_back(
      object({{"text", json::Value(std::move(text))}, {"type", json::Value("text")}}));
  return object({{"content", json::Value(std::move(content))}, {"isError", json::Value(failed)}});
}

std::string call_name(const json::Value& params) {
  const json::Value* name = tool_framework::tool_argument(params, "name");
  // An empty name stands for a missing member as well as a non-string one, so the caller cannot
  // tell the two apart.
  if (name == nullptr || name->kind() != json::Kind::String) return {};
  return name->as_string();
}

// The result refers either into `params` or to the shared empty object, so `params` must outlive
// its use; a temporary passed here would leave it dangling. A member that is present is returned
// whatever its kind, null included.
const json::Value& call_arguments(const json::Value& params) {
  static const json::Value none{json::Object{}};
  const json::Value* arguments = tool_framework::tool_argument(params, "arguments");
  return arguments != nullptr ? *arguments : none;
}

}  // namespace korvel::mcp
