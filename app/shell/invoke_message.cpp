#include "app/shell/invoke_message.h"

#include <utility>

#include "core/text/base64.h"
#include "protocol/json/read_error.h"

namespace korvel::app {

namespace {

// The reader's text for a value nested past its depth limit.
constexpr std::string_view kTooDeep = "recursion limit exceeded";

struct RawMember {
  std::string key;
  std::string_view value;  // the value's own text
};

// The members of the object that begins at `text[at]`, found without reading their values, so
// that no nesting is too deep for it; what stands after the object is not looked at. On a fault
// the members before it are kept and `complete` is false.
struct RawMembers {
  std::vector<RawMember> members;
  bool complete = false;
};

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  RawMembers object_members() {
    RawMembers out;
    skip_space();
    if (!take('{')) return out;
    skip_space();
    if (take('}')) {
      out.complete = true;
      return out;
    }
    for (;;) {
      skip_space();
      const std::size_t key_begin = at_;
      if (!skip_string()) return out;
      auto key = json::parse_value(text_.substr(key_begin, at_ - key_begin));
      if (!key || key->kind() != json::Kind::String) return out;
      skip_space();
      if (!take(':')) return out;
      skip_space();
      const std::size_t value_begin = at_;
      if (!skip_value()) return out;
      out.members.push_back({key->as_string(), text_.substr(value_begin, at_ - value_begin)});
      skip_space();
      if (take(',')) continue;
      out.complete = take('}');
      return out;
    }
  }

 private:
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }
  bool take(char c) {
    if (!more() || peek() != c) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool skip_string() {
    if (!take('"')) return false;
    while (more()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!more()) return false;
        ++at_;
      }
    }
    return false;
  }
  // A value's extent: brackets are counted, not matched (the value's own read checks them).
  bool skip_value() {
    if (!more()) return false;
    if (peek() == '"') return skip_string();
    if (peek() != '{' && peek() != '[') {
      const std::size_t begin = at_;
      while (more() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' &&
             peek() != '\t' && peek() != '\n' && peek() != '\r') {
        ++at_;
      }
      return at_ > begin;
    }
    std::size_t depth = 0;
    while (more()) {
      const char c = peek();
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool too_deep(const json::ReadError& error) {
  return error.message == kTooDeep;
}

std::optional<std::uint64_t> id_among(const std::vector<RawMember>& members) {
  for (const RawMember& member : members) {
    if (member.key != "id") continue;
    auto id = json::parse_value(member.value);
    if (id && id->kind() == json::Kind::U64) return id->as_u64();
  }
  return std::nullopt;
}

// The argument object member by member: those too deep to read are set aside.
Result<json::Object, std::string> read_arguments(
    std::string_view text, std::vector<desktop::UnreadableMember>& unreadable) {
  const RawMembers split = Splitter(text).object_members();
  if (!split.complete) return std::string("the arguments could not be split into members");
  json::Object args;
  for (const RawMember& member : split.members) {
    auto value = json::parse_value(member.value);
    if (value) {
      args.insert(member.key, std::move(*value));
    } else if (too_deep(value.error())) {
      unreadable.push_back({member.key, value.error().to_string()});
    } else {
      return value.error().to_string();
    }
  }
  return args;
}

}  // namespace

Result<InvokeMessage, UnreadableInvoke> read_invoke_message(std::string_view text) {
  auto whole = json::parse_value(text);
  if (whole && whole->kind() == json::Kind::Object) {
    return InvokeMessage{std::move(whole->as_object()), {}};
  }
  const RawMembers split = Splitter(text).object_members();
  const std::optional<std::uint64_t> id = id_among(split.members);
  if (whole) return UnreadableInvoke{id, "the line is not a JSON object"};
  const std::string error = whole.error().to_string();
  if (!too_deep(whole.error()) || !split.complete) return UnreadableInvoke{id, error};
  InvokeMessage message;
  for (const RawMember& member : split.members) {
    auto value = json::parse_value(member.value);
    if (value) {
      message.fields.insert(member.key, std::move(*value));
      continue;
    }
    if (member.key != "args" || !too_deep(value.error())) return UnreadableInvoke{id, error};
    auto args = read_arguments(member.value, message.unreadable_args);
    if (!args) return UnreadableInvoke{id, error};
    message.fields.insert(member.key, json::Value(std::move(*args)));
  }
  return message;
}

bool take_call_payload(InvokeMessage& message, Call& call) {
  const json::Object& fields = message.fields;
  if (const json::Value* headers = fields.find("headers")) call.headers = *headers;
  const json::Value* body = fields.find("body_base64");
  if (body && body->kind() == json::Kind::String) {
    auto bytes = base64_decode(body->as_string());
    if (!bytes) return false;
    call.payload = std::move(*bytes);
  } else if (const json::Value* args = fields.find("args")) {
    call.payload = *args;
    call.payload.unreadable = std::move(message.unreadable_args);
  } else {
    call.payload = json::Value(json::Object{});
  }
  return true;
}

}  // namespace korvel::app
