#pragma once

// Marks shared by the agent message tables: "$AMIN" stands for the ten keys an agent record
// cannot do without and "$AOUT" for that record written again; "$A", "$B" and "$C" for ids and
// "$T" for a time.

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/protocol/marked_cases.h"

namespace korvel::testing {

using Mark = std::pair<std::string_view, std::string_view>;

// The table's own marks first, then the shared ones.
inline std::vector<Mark> agent_marks(std::initializer_list<Mark> own = {}) {
  static constexpr Mark kShared[] = {
      {"$AMIN",
       R"("id":"$A","title":"t","provider":"codex","workspace_kind":"dedicated","workspace_dir":"/w",)"
       R"("is_working":false,"awaiting_input":true,"background_tasks":[],"created_at":"$T","updated_at":"$T")"},
      {"$AOUT",
       R"({"pinned_node_id":null,"runtime_node_id":null,"id":"$A","title":"t","provider":"codex",)"
       R"("model":null,"permission_mode":null,"effort":null,"mcp_servers":null,"run_as_user":null,)"
       R"("workspace_kind":"dedicated","workspace_dir":"/w","session_id":null,"attachments":[],)"
       R"("is_working":false,"awaiting_input":true,"limit_waiting":false,"background_tasks":[],)"
       R"("last_answer_at":null,"read_at":null,"report_tags":[],"report_auto_deliver":false,)"
       R"("accept_agent_messages":true,"created_at":"$T","updated_at":"$T"})"},
      {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
      {"$B", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
      {"$C", "a0a0a0a0-b1b1-4c2c-8d3d-e4e4e4e4e4e4"},
      {"$T", "2025-01-15T10:30:00Z"},
  };
  std::vector<Mark> all(own);
  all.insert(all.end(), std::begin(kShared), std::end(kShared));
  return all;
}

}  // namespace korvel::testing
