#include "testnode/fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/files/text_file.h"
#include "core/result/result_try.h"
#include "core/text/base64.h"

namespace korvel::testnode {

namespace {

using json::Kind;
using json::SpannedDoc;
using json::SpannedValue;

constexpr std::string_view kPlaceholderStart = "{{request.";
constexpr std::string_view kPlaceholderEnd = "}}";

// An error about a value of the fixture, naming the line where the value starts.
Error at(const SpannedDoc& doc, const SpannedValue& value, std::string message) {
  return make_error(fmt::format("line {}: {}", doc.line_of(value), message));
}

Result<std::uint64_t> unsigned_of(const SpannedDoc& doc, const SpannedValue& value,
                                  std::string_view what) {
  if (value.kind != Kind::U64) {
    return at(doc, value, fmt::format("\"{}\" must be a non-negative integer", what));
  }
  return value.scalar.as_u64();
}

// The FIELD of a whole "{{request.FIELD}}" string.
std::optional<std::string> placeholder_field(const SpannedValue& value) {
  if (value.kind != Kind::String) return std::nullopt;
  const std::string& text = value.scalar.as_string();
  if (!text.starts_with(kPlaceholderStart) || !text.ends_with(kPlaceholderEnd)) return std::nullopt;
  if (text.size() <= kPlaceholderStart.size() + kPlaceholderEnd.size()) return std::nullopt;
  return text.substr(kPlaceholderStart.size(),
                     text.size() - kPlaceholderStart.size() - kPlaceholderEnd.size());
}

// The request's value at a dotted path; null when it has none.
json::Value field_of(const json::Value& request, std::string_view path) {
  const json::Value* at = &request;
  for (;;) {
    const std::size_t dot = path.find('.');
    if (at->kind() != Kind::Object) return json::Value();
    at = at->as_object().find(path.substr(0, dot));
    if (at == nullptr) return json::Value();
    if (dot == std::string_view::npos) return *at;
    path.remove_prefix(dot + 1);
  }
}

// The bytes of a base64 text at `value`, named `key` in the error.
Result<std::string> base64_bytes_of(const SpannedDoc& doc, const SpannedValue& value,
                                    std::string_view key) {
  auto bytes = value.kind == Kind::String ? base64_decode(value.scalar.as_string())
                                          : Result<std::vector<std::uint8_t>>(Error{"not a text"});
  if (!bytes) return at(doc, value, fmt::format("\"{}\" must be base64 text", key));
  return std::string(bytes->begin(), bytes->end());
}

Result<reply::BinaryOutput> binary_output_of(const SpannedDoc& doc, const SpannedValue& value) {
  if (value.kind != Kind::Object) return at(doc, value, "\"binary_output\" must be an object");
  reply::BinaryOutput out;
  bool has_session = false;
  bool has_data = false;
  for (const auto& member : value.members) {
    const SpannedValue& v = member.value;
    if (member.key == "session_id") {
      if (v.kind != Kind::String) return at(doc, v, "\"session_id\" must be a UUID text");
      auto uuid = json::parse_uuid(v.scalar.as_string());
      if (!uuid) return at(doc, v, "\"session_id\": " + uuid.error().full_text());
      out.session_id = *uuid;
      has_session = true;
    } else if (member.key == "seq") {
      KORVEL_ASSIGN_OR_RETURN(auto seq, unsigned_of(doc, v, "seq"));
      out.seq = seq;
    } else if (member.key == "data") {
      if (v.kind != Kind::String) return at(doc, v, "\"data\" must be a text");
      out.data = v.scalar.as_string();
      has_data = true;
    } else if (member.key == "data_base64") {
      // Bytes that need not be UTF-8, such as a character cut between two frames.
      KORVEL_ASSIGN_OR_RETURN(auto bytes, base64_bytes_of(doc, v, "data_base64"));
      out.data = std::move(bytes);
      has_data = true;
    } else if (member.key == "part") {
      if (v.kind != Kind::Bool) return at(doc, v, "\"part\" must be a boolean");
      out.part = v.scalar.as_bool();
    } else {
      return at(doc, v, fmt::format("\"binary_output\" has no key \"{}\"", member.key));
    }
  }
  if (!has_session || !has_data) {
    return at(doc, value,
              "\"binary_output\" needs \"session_id\" and \"data\" (or \"data_base64\")");
  }
  return out;
}

Result<reply::TunnelFrame> tunnel_frame_of(const SpannedDoc& doc, const SpannedValue& value) {
  if (value.kind != Kind::Object) return at(doc, value, "\"tunnel_frame\" must be an object");
  reply::TunnelFrame out;
  bool has_tag = false, has_length = false;
  for (const auto& member : value.members) {
    const SpannedValue& v = member.value;
    if (member.key == "tag") {
      KORVEL_ASSIGN_OR_RETURN(auto tag, unsigned_of(doc, v, "tag"));
      if (tag > 255) return at(doc, v, "\"tag\" must be a byte (0 to 255)");
      out.tag = static_cast<std::uint8_t>(tag);
      has_tag = true;
    } else if (member.key == "length") {
      KORVEL_ASSIGN_OR_RETURN(auto length, unsigned_of(doc, v, "length"));
      if (length > 0xFFFFFFFFu) return at(doc, v, "\"length\" must fit in 32 bits");
      out.length = static_cast<std::uint32_t>(length);
      has_length = true;
    } else if (member.key == "payload_base64") {
      KORVEL_ASSIGN_OR_RETURN(auto bytes, base64_bytes_of(doc, v, "payload_base64"));
      out.payload = std::move(bytes);
    } else {
      return at(doc, v, fmt::format("\"tunnel_frame\" has no key \"{}\"", member.key));
    }
  }
  if (!has_tag || !has_length)
    return at(doc, value, "\"tunnel_frame\" needs \"tag\" and \"length\"");
  return out;
}

Result<Reply> chunked_of(const SpannedDoc& doc, const SpannedValue& object) {
  reply::Chunked chunked;
  for (const auto& member : object.members) {
    const SpannedValue& v = member.value;
    if (member.key == "chunked") {
      if (v.kind == Kind::String) {
        chunked.content = v.scalar.as_string();
      } else if (v.kind == Kind::Object) {
        KORVEL_ASSIGN_OR_RETURN(auto message, ScriptedMessage::from(doc, v));
        chunked.content = std::move(message);
      } else {
        return at(doc, v, "\"chunked\" must be a message object or a text");
      }
    } else if (member.key == "piece_size") {
      KORVEL_ASSIGN_OR_RETURN(auto size, unsigned_of(doc, v, "piece_size"));
      if (size == 0) return at(doc, v, "\"piece_size\" must be at least 1");
      chunked.piece_size = static_cast<std::size_t>(size);
    } else {
      return at(doc, v, fmt::format("a \"chunked\" directive has no key \"{}\"", member.key));
    }
  }
  return Reply(std::move(chunked));
}

Result<Reply> directive_of(const SpannedDoc& doc, const SpannedValue& object) {
  if (object.find("chunked") != nullptr) return chunked_of(doc, object);
  if (object.members.size() != 1) {
    return at(doc, object,
              "a reply without \"type\" must be one directive: binary_output, chunked, raw_text, "
              "sleep_ms, close or tunnel_frame");
  }
  const json::SpannedMember& only = object.members.front();
  const SpannedValue& v = only.value;
  if (only.key == "binary_output") {
    KORVEL_ASSIGN_OR_RETURN(auto output, binary_output_of(doc, v));
    return Reply(std::move(output));
  }
  if (only.key == "raw_text") {
    if (v.kind != Kind::String) return at(doc, v, "\"raw_text\" must be a text");
    return Reply(reply::RawText{v.scalar.as_string()});
  }
  if (only.key == "sleep_ms") {
    KORVEL_ASSIGN_OR_RETURN(auto ms, unsigned_of(doc, v, "sleep_ms"));
    return Reply(reply::Sleep{std::chrono::milliseconds(ms)});
  }
  if (only.key == "tunnel_frame") {
    KORVEL_ASSIGN_OR_RETURN(auto frame, tunnel_frame_of(doc, v));
    return Reply(std::move(frame));
  }
  if (only.key == "close") {
    if (v.kind == Kind::Bool && v.scalar.as_bool()) return Reply(reply::Close{});
    if (v.kind == Kind::String && v.scalar.as_string() == "clean") {
      return Reply(reply::Close{reply::CloseForm::clean});
    }
    if (v.kind == Kind::String && v.scalar.as_string() == "drop") {
      return Reply(reply::Close{reply::CloseForm::drop});
    }
    return at(doc, v, "\"close\" must be true, \"clean\" or \"drop\"");
  }
  return at(doc, object, fmt::format("unknown directive \"{}\"", only.key));
}

Result<Reply> reply_of(const SpannedDoc& doc, const SpannedValue& value) {
  if (value.kind != Kind::Object) return at(doc, value, "a reply must be an object");
  if (value.find("type") != nullptr) {
    KORVEL_ASSIGN_OR_RETURN(auto message, ScriptedMessage::from(doc, value));
    return Reply(reply::Message{std::move(message)});
  }
  return directive_of(doc, value);
}

Result<std::vector<Reply>> replies_of(const SpannedDoc& doc, const SpannedValue& list) {
  if (list.kind != Kind::Array) return at(doc, list, "the replies must be an array");
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < list.elements.size(); ++i) {
    auto reply = reply_of(doc, list.elements[i]);
    if (!reply) return with_context(fmt::format("reply {}", i + 1), reply.error());
    replies.push_back(std::move(*reply));
  }
  return replies;
}

Result<Fixture::Script> sequence_of(const SpannedDoc& doc, const SpannedValue& lists) {
  if (lists.kind != Kind::Array || lists.elements.empty()) {
    return at(doc, lists, "\"sequence\" must be a non-empty array of reply arrays");
  }
  Fixture::Script script;
  script.form = Fixture::Script::Form::sequence;
  for (std::size_t i = 0; i < lists.elements.size(); ++i) {
    auto replies = replies_of(doc, lists.elements[i]);
    if (!replies) return with_context(fmt::format("call {}", i + 1), replies.error());
    script.lists.push_back(std::move(*replies));
  }
  return script;
}

Result<Fixture::WhenEntry> when_entry_of(const SpannedDoc& doc, const SpannedValue& entry) {
  Fixture::WhenEntry out;
  bool has_replies = false;
  for (const auto& member : entry.members) {
    if (member.key == "when") {
      if (member.value.kind != Kind::Object) {
        return at(doc, member.value, "\"when\" must be an object of request fields");
      }
      for (const auto& field : member.value.members) {
        out.when.emplace_back(field.key, doc.value_of(field.value));
      }
    } else if (member.key == "replies") {
      KORVEL_ASSIGN_OR_RETURN(auto replies, replies_of(doc, member.value));
      out.replies = std::move(replies);
      has_replies = true;
    } else {
      return at(doc, member.value,
                fmt::format("a \"when\" entry has no key \"{}\" (only \"when\" and \"replies\")",
                            member.key));
    }
  }
  if (!has_replies) return at(doc, entry, "a \"when\" entry needs \"replies\"");
  return out;
}

bool is_when_entry(const SpannedValue& value) {
  return value.kind == Kind::Object && value.find("type") == nullptr &&
         (value.find("when") != nullptr || value.find("replies") != nullptr);
}

Result<Fixture::Script> script_of(const SpannedDoc& doc, const SpannedValue& value) {
  if (value.kind == Kind::Object) {
    if (value.members.size() == 1 && value.members.front().key == "sequence") {
      return sequence_of(doc, value.members.front().value);
    }
    if (value.members.size() == 1 && value.members.front().key == "no_reply") {
      const SpannedValue& flag = value.members.front().value;
      if (flag.kind != Kind::Bool || !flag.scalar.as_bool()) {
        return at(doc, flag, "\"no_reply\" must be true");
      }
      return Fixture::Script{Fixture::Script::Form::no_reply, {}, {}};
    }
    return at(doc, value,
              "must map to an array of replies, {\"sequence\": [...]} or {\"no_reply\": true}");
  }
  if (value.kind != Kind::Array) {
    return at(doc, value,
              "must map to an array of replies, {\"sequence\": [...]} or {\"no_reply\": true}");
  }
  const bool when_form = std::any_of(value.elements.begin(), value.elements.end(), is_when_entry);
  Fixture::Script script;
  if (!when_form) {
    KORVEL_ASSIGN_OR_RETURN(auto replies, replies_of(doc, value));
    script.lists.push_back(std::move(replies));
    return script;
  }
  script.form = Fixture::Script::Form::when;
  for (std::size_t i = 0; i < value.elements.size(); ++i) {
    const SpannedValue& entry = value.elements[i];
    if (!is_when_entry(entry)) {
      return at(doc, entry,
                fmt::format("entry {}: every entry of a \"when\" list needs \"replies\"", i + 1));
    }
    auto parsed = when_entry_of(doc, entry);
    if (!parsed) return with_context(fmt::format("entry {}", i + 1), parsed.error());
    script.entries.push_back(std::move(*parsed));
  }
  return script;
}

bool matches(const Fixture::WhenEntry& entry, const json::Value& request) {
  if (request.kind() != Kind::Object) return entry.when.empty();
  return std::all_of(entry.when.begin(), entry.when.end(), [&](const auto& field) {
    const json::Value* value = request.as_object().find(field.first);
    return value != nullptr && *value == field.second;
  });
}

}  // namespace

Result<ScriptedMessage> ScriptedMessage::from(const SpannedDoc& doc, const SpannedValue& object) {
  if (object.kind != Kind::Object) return at(doc, object, "a node message must be an object");
  ScriptedMessage message;
  message.text_ = std::string(doc.text_of(object));
  message.empty_object_ = object.members.empty();
  const std::size_t base = object.begin;

  // The first "request_id" decides: a client that reads the message meets it first.
  const SpannedValue* own_id = object.find("request_id");
  if (own_id == nullptr) {
    message.holes_.push_back({Hole::Kind::insert_id, object.end - 1 - base, 0, {}});
  } else if (own_id->kind == Kind::Null) {
    message.holes_.push_back(
        {Hole::Kind::fill_null_id, own_id->begin - base, own_id->end - own_id->begin, {}});
  }
  // Every string of the message that is a whole placeholder, keys excepted.
  std::vector<const SpannedValue*> pending{&object};
  while (!pending.empty()) {
    const SpannedValue* v = pending.back();
    pending.pop_back();
    if (auto field = placeholder_field(*v)) {
      message.holes_.push_back({Hole::Kind::field, v->begin - base, v->end - v->begin, *field});
    }
    for (const auto& member : v->members) pending.push_back(&member.value);
    for (const auto& element : v->elements) pending.push_back(&element);
  }
  std::sort(message.holes_.begin(), message.holes_.end(),
            [](const Hole& a, const Hole& b) { return a.at < b.at; });
  return message;
}

Result<ScriptedMessage> ScriptedMessage::from_object_text(std::string_view object_text) {
  auto doc = json::parse_spanned(std::string(object_text));
  if (!doc) return make_error(doc.error().to_string());
  return from(*doc, doc->root());
}

std::string ScriptedMessage::render(const json::Value* request) const {
  const json::Value* request_id = nullptr;
  if (request != nullptr && request->kind() == Kind::Object) {
    request_id = request->as_object().find("request_id");
    if (request_id != nullptr && request_id->is_null()) request_id = nullptr;
  }
  std::string out;
  std::size_t done = 0;
  for (const Hole& hole : holes_) {
    out.append(text_, done, hole.at - done);
    done = hole.at + hole.length;
    switch (hole.kind) {
      case Hole::Kind::fill_null_id:
        out += request_id != nullptr ? json::to_compact(*request_id) : "null";
        break;
      case Hole::Kind::insert_id:
        if (request_id != nullptr) {
          out += empty_object_ ? "\"request_id\":" : ",\"request_id\":";
          out += json::to_compact(*request_id);
        }
        break;
      case Hole::Kind::field:
        out += request != nullptr ? json::to_compact(field_of(*request, hole.field)) : "null";
        break;
    }
  }
  out.append(text_, done);
  return out;
}

Result<Reply> parse_reply_line(std::string_view line) {
  auto doc = json::parse_spanned(std::string(line));
  if (!doc) return make_error(doc.error().to_string());
  auto reply = reply_of(*doc, doc->root());
  if (!reply) return make_error(reply.error().full_text());
  return reply;
}

Result<Fixture> Fixture::parse(std::string_view text) {
  auto parsed = json::parse_spanned(std::string(text));
  if (!parsed) return make_error("fixture: " + parsed.error().to_string());
  const SpannedDoc& doc = *parsed;
  const SpannedValue& root = doc.root();
  if (root.kind != Kind::Object) {
    return make_error("fixture: must be an object that maps request types to replies");
  }
  Fixture fixture;
  for (const auto& member : root.members) {
    if (fixture.scripts_.contains(member.key)) {
      return with_context(
          "fixture", at(doc, member.value, fmt::format("\"{}\" is scripted twice", member.key)));
    }
    auto script = script_of(doc, member.value);
    if (!script) {
      return with_context(fmt::format("fixture: \"{}\"", member.key), script.error());
    }
    fixture.scripts_.emplace(member.key, std::move(*script));
  }
  return fixture;
}

Result<Fixture> Fixture::load(const std::filesystem::path& path) {
  // Scripted replies may carry whole boards of thousands of records or whole windows of a file
  // being transferred, far past a settings file.
  constexpr std::size_t kMaxFixtureBytes = std::size_t{512} << 20;
  auto text = files::read_utf8_file(path, kMaxFixtureBytes);
  if (!text) return with_context("reading " + path.string(), text.error());
  if (!*text) return make_error(path.string() + ": no such file");
  auto fixture = parse(**text);
  if (!fixture) return with_context(path.string(), fixture.error());
  return fixture;
}

Choice Fixture::choose(std::string_view tag, const json::Value& request, std::size_t call) const {
  const auto found = scripts_.find(tag);
  if (found == scripts_.end()) return {};
  const Script& script = found->second;
  switch (script.form) {
    case Script::Form::replies:
      return {Choice::Kind::replies, &script.lists.front()};
    case Script::Form::sequence:
      return {Choice::Kind::replies, &script.lists[std::min(call, script.lists.size() - 1)]};
    case Script::Form::no_reply:
      return {Choice::Kind::no_reply, nullptr};
    case Script::Form::when:
      for (const WhenEntry& entry : script.entries) {
        if (matches(entry, request)) return {Choice::Kind::replies, &entry.replies};
      }
      return {};
  }
  return {};
}

}  // namespace korvel::testnode
