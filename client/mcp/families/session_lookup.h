#pragma once

// Finding what a user pasted among a node's sessions and agents, picking one subagent of an
// agent, and turning a session's history into plain screen text. No node access here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result/result.h"
#include "protocol/agent_records.h"
#include "protocol/json/value.h"
#include "protocol/sessions.h"

namespace korvel::mcp {

using SessionOrAgent = std::variant<proto::SessionInfo, proto::AgentInfo>;

// The text without surrounding white space and quoting characters (" ' < > `).
std::string_view trim_pasted_id(std::string_view text);

Result<SessionOrAgent> match_session_or_agent(std::string_view query,
                                              const std::vector<proto::SessionInfo>& sessions,
                                              const std::vector<proto::AgentInfo>& agents);

// "session {id} ({name})" or "agent {id} ({title})".
std::string session_or_agent_label(const SessionOrAgent& candidate);

// The task id of the one subagent the query names.
Result<std::string> resolve_subagent_task(const proto::AgentInfo& agent, std::string_view query);

// A session's history as its pieces arrive, held to at most `limit` bytes of lines: a history
// that grows without bound is shown as far as the limit.
class HistoryLines {
 public:
  explicit HistoryLines(std::size_t limit) : limit_(limit) {}
  // Takes the piece's lines while they fit; false once the limit is reached.
  bool add(std::vector<std::string>&& piece);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::size_t limit_;
  std::size_t bytes_ = 0;
  bool full_ = false;
  std::vector<std::string> lines_;
};

// Control sequences, operating-system commands and other escapes removed.
std::string strip_terminal_escapes(std::string_view text);

// The lines joined, escapes stripped, line ends made line feeds and empty lines at the end
// dropped.
std::string shape_screen_text(const std::vector<std::string>& lines);

json::Value session_summary_value(const proto::SessionInfo& session);

}  // namespace korvel::mcp
