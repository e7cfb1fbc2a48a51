#include "testnode/fixture.h"

#include <fmt/format.h>

#include <set>

#include "util/files/text_file.h"
#include "protocol/json/value.h"

namespace korvel::testnode {

namespace {

// Replies are sent as the fixture wrote them, so the fixture is read twice: once into values to
// check it and read the directives, and once as text to find where each reply begins and ends.
// The text scan runs only over text the parser has accepted, so it can skip values without
// checking them again.

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// Past the closing quote of the string that starts at `i`.
std::size_t skip_string(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Past the value that starts at `i`.
std::size_t skip_value(std::string_view text, std::size_t i) {
  if (text[i] == '"') return skip_string(text, i);
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = skip_string(text, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' &&
         text[i] != ']') {
    ++i;
  }
  return i;
}

struct RawMember {
  std::string key;
  std::size_t value_at;  // offset in the object's text
  std::string_view value;
};

// The members of an object's text in text order, duplicates included.
std::vector<RawMember> raw_members(std::string_view object) {
  std::vector<RawMember> members;
  std::size_t i = skip_space(object, 0) + 1;  // past '{'
  for (;;) {
    i = skip_space(object, i);
    if (i >= object.size() || object[i] == '}') break;
    if (object[i] == ',') {
      ++i;
      continue;
    }
    const std::size_t key_end = skip_string(object, i);
    // A JSON string is a JSON text of its own, so the reader decodes its escapes.
    auto key = json::parse_value(object.substr(i, key_end - i));
    i = skip_space(object, skip_space(object, key_end) + 1);  // past ':'
    const std::size_t value_end = skip_value(object, i);
    members.push_back({key ? key->as_string() : std::string(), i, object.substr(i, value_end - i)});
    i = value_end;
  }
  return members;
}

std::vector<std::string_view> raw_elements(std::string_view array) {
  std::vector<std::string_view> elements;
  std::size_t i = skip_space(array, 0) + 1;  // past '['
  for (;;) {
    i = skip_space(array, i);
    if (i >= array.size() || array[i] == ']') break;
    if (array[i] == ',') {
      ++i;
      continue;
    }
    const std::size_t end = skip_value(array, i);
    elements.push_back(array.substr(i, end - i));
    i = end;
  }
  return elements;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t begin = skip_space(text, 0);
  std::size_t end = text.size();
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

Result<std::uint64_t> unsigned_member(const json::Value& value, std::string_view what) {
  if (value.kind() != json::Kind::U64) {
    return make_error(fmt::format("\"{}\" must be a non-negative integer", what));
  }
  return value.as_u64();
}

Result<reply::BinaryOutput> binary_output_of(const json::Value& value) {
  if (value.kind() != json::Kind::Object) {
    return make_error("\"binary_output\" must be an object");
  }
  reply::BinaryOutput out;
  bool has_session = false;
  bool has_data = false;
  for (const auto& member : value.as_object().members()) {
    if (member.key == "session_id") {
      if (member.value.kind() != json::Kind::String) {
        return make_error("\"session_id\" must be a UUID text");
      }
      auto uuid = json::parse_uuid(member.value.as_string());
      if (!uuid) return with_context("\"session_id\"", uuid.error());
      out.session_id = *uuid;
      has_session = true;
    } else if (member.key == "seq") {
      auto seq = unsigned_member(member.value, "seq");
      if (!seq) return std::move(seq).error();
      out.seq = *seq;
    } else if (member.key == "data") {
      if (member.value.kind() != json::Kind::String) return make_error("\"data\" must be a text");
      out.data = member.value.as_string();
      has_data = true;
    } else if (member.key == "part") {
      if (member.value.kind() != json::Kind::Bool) return make_error("\"part\" must be a boolean");
      out.part = member.value.as_bool();
    } else {
      return make_error(fmt::format("\"binary_output\" has no key \"{}\"", member.key));
    }
  }
  if (!has_session || !has_data) {
    return make_error("\"binary_output\" needs \"session_id\" and \"data\"");
  }
  return out;
}

Result<Reply> directive_of(const json::Object& object, std::string_view text) {
  const std::vector<RawMember> members = raw_members(text);
  if (object.find("chunked") != nullptr) {
    reply::Chunked chunked;
    for (const auto& member : members) {
      const json::Value* value = object.find(member.key);
      if (member.key == "chunked") {
        if (value->kind() == json::Kind::String) {
          chunked.content = value->as_string();
        } else if (value->kind() == json::Kind::Object) {
          auto message = ScriptedMessage::from_object_text(member.value);
          if (!message) return std::move(message).error();
          chunked.content = std::move(*message);
        } else {
          return make_error("\"chunked\" must be a message object or a text");
        }
      } else if (member.key == "piece_size") {
        auto size = unsigned_member(*value, "piece_size");
        if (!size) return std::move(size).error();
        chunked.piece_size = static_cast<std::size_t>(*size);
      } else {
        return make_error(fmt::format("a \"chunked\" directive has no key \"{}\"", member.key));
      }
    }
    return Reply(std::move(chunked));
  }

  if (object.size() != 1) {
    return make_error(
        "a reply without \"type\" must be one directive: binary_output, chunked, raw_text, "
        "sleep_ms or close");
  }
  const json::Member& only = object.members().front();
  if (only.key == "binary_output") {
    auto output = binary_output_of(only.value);
    if (!output) return std::move(output).error();
    return Reply(std::move(*output));
  }
  if (only.key == "raw_text") {
    if (only.value.kind() != json::Kind::String) return make_error("\"raw_text\" must be a text");
    return Reply(reply::RawText{only.value.as_string()});
  }
  if (only.key == "sleep_ms") {
    auto ms = unsigned_member(only.value, "sleep_ms");
    if (!ms) return std::move(ms).error();
    return Reply(reply::Sleep{std::chrono::milliseconds(*ms)});
  }
  if (only.key == "close") {
    if (only.value != json::Value(true)) return make_error("\"close\" must be true");
    return Reply(reply::Close{});
  }
  return make_error(fmt::format("unknown directive \"{}\"", only.key));
}

Result<Reply> reply_of(const json::Value& value, std::string_view text) {
  if (value.kind() != json::Kind::Object) return make_error("a reply must be an object");
  const json::Object& object = value.as_object();
  if (object.find("type") != nullptr) {
    auto message = ScriptedMessage::from_object_text(text);
    if (!message) return std::move(message).error();
    return Reply(reply::Message{std::move(*message)});
  }
  return directive_of(object, text);
}

}  // namespace

Result<ScriptedMessage> ScriptedMessage::from_object_text(std::string_view object_text) {
  const std::string_view text = trimmed(object_text);
  auto parsed = json::parse_value(text);
  if (!parsed) return make_error(parsed.error().to_string());
  if (parsed->kind() != json::Kind::Object) return make_error("a node message must be an object");

  const std::vector<RawMember> members = raw_members(text);
  for (const auto& member : members) {
    if (member.key != "request_id") continue;
    // The first "request_id" decides: a client that reads the message meets it first.
    if (member.value == "null") {
      return ScriptedMessage(std::string(text), Slot::fill_null, member.value_at,
                             member.value.size(), false);
    }
    return ScriptedMessage(std::string(text), Slot::keep, 0, 0, false);
  }
  return ScriptedMessage(std::string(text), Slot::insert, text.size() - 1, 0, members.empty());
}

std::string ScriptedMessage::render(std::optional<std::string_view> request_id_json) const {
  if (!request_id_json || slot_ == Slot::keep) return text_;
  std::string out = text_.substr(0, at_);
  if (slot_ == Slot::fill_null) {
    out += *request_id_json;
    out += std::string_view(text_).substr(at_ + length_);
    return out;
  }
  out += empty_object_ ? "\"request_id\":" : ",\"request_id\":";
  out += *request_id_json;
  out += std::string_view(text_).substr(at_);
  return out;
}

Result<Fixture> Fixture::parse(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return make_error("fixture: " + parsed.error().to_string());
  if (parsed->kind() != json::Kind::Object) {
    return make_error("fixture: must be an object that maps request types to reply arrays");
  }
  Fixture fixture;
  std::set<std::string, std::less<>> seen;
  for (const auto& member : raw_members(trimmed(text))) {
    if (!seen.insert(member.key).second) {
      return make_error(fmt::format("fixture: \"{}\" is scripted twice", member.key));
    }
    const json::Value* value = parsed->as_object().find(member.key);
    if (value->kind() != json::Kind::Array) {
      return make_error(fmt::format("fixture: \"{}\" must map to an array of replies", member.key));
    }
    const json::Array& values = value->as_array();
    const std::vector<std::string_view> texts = raw_elements(member.value);
    std::vector<Reply> replies;
    for (std::size_t i = 0; i < values.size() && i < texts.size(); ++i) {
      auto reply = reply_of(values[i], texts[i]);
      if (!reply) {
        return with_context(fmt::format("fixture: reply {} of \"{}\"", i + 1, member.key),
                            reply.error());
      }
      replies.push_back(std::move(*reply));
    }
    fixture.replies_.emplace(member.key, std::move(replies));
  }
  return fixture;
}

Result<Fixture> Fixture::load(const std::filesystem::path& path) {
  auto text = files::read_utf8_file(path);
  if (!text) return with_context("reading " + path.string(), text.error());
  if (!*text) return make_error(path.string() + ": no such file");
  auto fixture = parse(**text);
  if (!fixture) return with_context(path.string(), fixture.error());
  return fixture;
}

const std::vector<Reply>* Fixture::replies_for(std::string_view tag) const {
  const auto found = replies_.find(tag);
  return found == replies_.end() ? nullptr : &found->second;
}

}  // namespace korvel::testnode
