/*
 * Matches pasted text against sessions, agents and subagents, and turns raw terminal history into
 * readable text. Both matchers trim the query, look for exactly one hit and answer none or several
 * with an error that tells the caller what to pass instead. On the history side, HistoryLines
 * gathers pieces up to its limit, and shape_screen_text then joins, strips and tidies the gathered
 * lines. Apart from HistoryLines nothing here keeps state between calls.
 */
#include "client/mcp/families/session_lookup.h"

#include <fmt/format.h>

#include "client/tool_framework/tool_args.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/text_case.h"
#include "protocol/codec/json_io.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {

namespace {

bool is_quote(char32_t c) {
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool trims(char32_t c) {
  return unicode::is_white_space(c) || is_quote(c);
}

// The length of the well-formed character that ends at `end`, or 0.
std::size_t last_char_length(std::string_view text, std::size_t end) {
  // UTF-8 characters take one to four bytes, so it steps back that far and accepts a start only if
  // decoding from there ends exactly at `end`. For a two-byte `é`, one step back lands inside the
  // character and two steps fit.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const Utf8Char c = decode_utf8(text, end - len);
    if (c.length == len) return len;
  }
  return 0;
}

std::string id_text(const json::Uuid& id) {
  return json::to_string(id);
}

// Expects text already in lower case. Under four characters it says no, so `abc` is looked up as a
// name, while `beef` is tried as the start of an id first.
bool is_hex_prefix(std::string_view lower) {
  if (lower.size() < 4) return false;
  for (char c : lower) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    if (!hex) return false;
  }
  return true;
}

template <class T>
json::Value wire_value(const T& value) {
  auto parsed = json::parse_value(codec::to_json_text(value));
  return parsed ? std::move(*parsed) : json::Value(nullptr);
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value optional_id(const std::optional<json::Uuid>& id) {
  return id ? json::Value(id_text(*id)) : json::Value(nullptr);
}

}  // namespace

std::string_view trim_pasted_id(std::string_view text) {
  std::size_t begin = 0;
  // Goes by whole characters, so wide white space is removed without cutting a byte sequence.
  // Malformed bytes end the trimming and stay in the text.
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (c.length == 0 || !trims(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  // The bound at `begin` matters for text made of quotes alone, which ends up empty. The result is
  // a view into the caller's text and must not outlive it.
  while (end > begin) {
    const std::size_t len = last_char_length(text, end);
    if (len == 0 || !trims(decode_utf8(text, end - len).value)) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string session_or_agent_label(const SessionOrAgent& candidate) {
  if (const auto* session = std::get_if<proto::SessionInfo>(&candidate)) {
    return fmt::format("session {} ({})", id_text(session->id),
                       session->name ? *session->name : "unnamed");
  }
  const auto& agent = std::get<proto::AgentInfo>(candidate);
  return fmt::format("agent {} ({})", id_text(agent.id), agent.title);
}

Result<SessionOrAgent> match_session_or_agent(std::string_view query,
                                              const std::vector<proto::SessionInfo>& sessions,
                                              const std::vector<proto::AgentInfo>& agents) {
  const std::string_view q = trim_pasted_id(query);
  if (q.empty()) return Error{"session is empty: pass the id the user pasted"};
  // A complete id is final: if nothing has it, the answer is an error, with no fallback to names.
  if (auto id = json::parse_uuid(q)) {
    for (const auto& session : sessions) {
      if (session.id == *id) return SessionOrAgent{session};
    }
    for (const auto& agent : agents) {
      if (agent.id == *id) return SessionOrAgent{agent};
    }
    return Error{fmt::format(
        "no session or agent {} is visible to you: it may have ended, or it runs on another node "
        "or as another account",
        id_text(*id))};
  }
  const std::string lower = unicode_lower(q);
  std::vector<SessionOrAgent> candidates;
  // Hits are gathered from both lists, so a prefix shared by a session and an agent counts as
  // ambiguous instead of going to the session.
  if (is_hex_prefix(lower)) {
    for (const auto& session : sessions) {
      if (id_text(session.id).starts_with(lower)) candidates.emplace_back(session);
    }
    for (const auto& agent : agents) {
      if (id_text(agent.id).starts_with(lower)) candidates.emplace_back(agent);
    }
  }
  // Names and titles are tried only when no id starts with the query. They must match in full,
  // ignoring case: `Build` finds `build` but not `build 2`.
  if (candidates.empty()) {
    for (const auto& session : sessions) {
      if (session.name && unicode_lower(*session.name) == lower) candidates.emplace_back(session);
    }
    for (const auto& agent : agents) {
      if (unicode_lower(agent.title) == lower) candidates.emplace_back(agent);
    }
  }
  if (candidates.size() == 1) return std::move(candidates.front());
  if (candidates.empty()) {
    return Error{
        fmt::format("no session or agent matches {}; korvel_list_sessions lists the sessions", q)};
  }
  std::string labels;
  for (const auto& candidate : candidates) {
    if (!labels.empty()) labels += ", ";
    labels += session_or_agent_label(candidate);
  }
  return Error{fmt::format("{} matches more than one: {}. Pass the full id", q, labels)};
}

Result<std::string> resolve_subagent_task(const proto::AgentInfo& agent, std::string_view query) {
  const std::string_view q = trim_pasted_id(query);
  if (q.empty()) return Error{"subagent is empty: pass its task id, call id or name"};
  const std::string lower = unicode_lower(q);
  // Points into `agent.subagents`, so the agent must stay unchanged while these are in use.
  std::vector<const proto::AgentSubagent*> candidates;
  for (const auto& sub : agent.subagents) {
    // Task and call ids must match exactly; only the name ignores case. A subagent that matches in
    // several ways is added once, so it does not become ambiguous with itself.
    const bool by_task = sub.task_id && *sub.task_id == q;
    const bool by_call = sub.tool_use_id == q;
    const bool by_name = sub.name && unicode_lower(*sub.name) == lower;
    if (by_task || by_call || by_name) candidates.push_back(&sub);
  }
  if (candidates.empty()) {
    return Error{fmt::format("agent {} has no subagent {}", id_text(agent.id), q)};
  }
  if (candidates.size() > 1) {
    return Error{fmt::format("{} names more than one subagent: pass its task id", q)};
  }
  const proto::AgentSubagent& sub = *candidates.front();
  // Looked at after the count, so a finished subagent that shares a name with a running one still
  // makes the name ambiguous.
  const bool live = sub.status == proto::AgentSubagentStatus::Running ||
                    sub.status == proto::AgentSubagentStatus::Idle;
  if (!live) return Error{fmt::format("subagent {} is no longer running", q)};
  // A live subagent may not have a task id yet, and the stop request needs one, so this case gets
  // its own error that suggests a retry.
  if (!sub.task_id) {
    return Error{fmt::format("subagent {} has not started a task yet: try again shortly", q)};
  }
  return *sub.task_id;
}

bool HistoryLines::add(std::vector<std::string>&& piece) {
  for (auto& line : piece) {
    // The subtraction cannot wrap, since `bytes_` never exceeds `limit_`. With a limit of 10 and 7
    // bytes held, a line of 4 does not fit in the remaining 3 and is left out whole. `full_` then
    // stays set, so a later, shorter line cannot slip in and leave a gap.
    if (full_ || line.size() > limit_ - bytes_) {
      full_ = true;
      break;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
  }
  return !full_;
}

std::string strip_terminal_escapes(std::string_view text) {
  constexpr char kEsc = 27;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != kEsc) {
      out += text[i++];
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    // Skips the ESC and the character after it. For kinds other than `[` and `]` nothing more is
    // removed.
    i += 2;
    if (kind == '[') {
      // Parameters are skipped up to and including the first byte from 64 to 126. In ESC `[31m`
      // the digits lie below that range and `m` (109) ends it, so the text after it is kept. A
      // sequence without an end swallows the rest.
      while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c >= 64 && c <= 126) break;
      }
    } else if (kind == ']') {
      // Runs to a BEL (7) or an ESC, so a window title set this way does not show up in the text.
      while (i < text.size()) {
        if (text[i] == 7) {
          ++i;
          break;
        }
        if (text[i] == kEsc) {
          // An ESC ends the command; a backslash after it goes with it, anything else is text
          // again (or the start of the next escape).
          ++i;
          if (i < text.size() && text[i] == '\\') ++i;
          break;
        }
        ++i;
      }
    }
  }
  return out;
}

std::string shape_screen_text(const std::vector<std::string>& lines) {
  std::string joined;
  // Joined before stripping, so an escape split across two lines is still recognised. No separator
  // is added: line breaks come from the lines themselves.
  for (const auto& line : lines) joined += line;
  const std::string stripped = strip_terminal_escapes(joined);
  std::string unified;
  unified.reserve(stripped.size());
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    // CR LF and a lone CR each become one line feed, so "a\r\nb\rc" gives three lines. Stripping
    // came first, so a CR and LF parted by an escape also count as a pair.
    if (stripped[i] == '\r') {
      unified += '\n';
      if (i + 1 < stripped.size() && stripped[i + 1] == '\n') ++i;
    } else {
      unified += stripped[i];
    }
  }
  while (!unified.empty() && unified.back() == '\n') unified.pop_back();
  return unified;
}

// Values that are not set are written as null instead of being left out, so the summary has the
// same keys for each session.
json::Value session_summary_value(const proto::SessionInfo& session) {
  json::Object out;
  out.insert("id", json::Value(id_text(session.id)));
  out.insert("name", optional_text(session.name));
  out.insert("mode", wire_value(session.mode));
  out.insert("kind", wire_value(session.kind));
  out.insert("provider", wire_value(session.provider));
  out.insert("terminal_title", optional_text(session.terminal_title));
  out.insert("agent_working", json::Value(session.agent_working));
  json::Array tags;
  for (const auto& tag : session.tags) tags.push_back(json::Value(tag));
  out.insert("tags", json::Value(std::move(tags)));
  out.insert("node_id", optional_id(session.node_id));
  out.insert("project_id", optional_id(session.project_id));
  out.insert("working_dir", json::Value(session.working_dir));
  out.insert("command", optional_text(session.command));
  out.insert("run_as_user", optional_text(session.run_as_user));
  out.insert("last_active", json::Value(json::to_string(session.last_active)));
  return json::Value(std::move(out));
}

}  // namespace korvel::mcp
