#pragma once

// Pieces of factory records shared by the factory tables, for their marks: the keys that a
// project requires but its limit and weight ("$PROJECT"), and that project written again with a
// limit of 2 and weight 1 ("$PROJECTOUT"). Both use the marks "$A", "$B" (ids) and "$T" (a time).

#include <string_view>

namespace korvel::testing {

inline constexpr std::string_view kFactoryProjectKeys =
    R"("id":"$A","name":"p","source":{"path":"/w","kind":"folder","node_id":"$B"},)"
    R"("runner":{"node_id":"$B"},"delivery":{"kind":"pull_request"},"autonomy":"auto",)"
    R"("paused":false,"auto_approve_plan_tier":"t1","auto_merge_tier":"t0",)"
    R"("created_at":"$T","updated_at":"$T")";

inline constexpr std::string_view kFactoryProjectOut =
    R"({"id":"$A","name":"p","source":{"kind":"folder","node_id":"$B","path":"/w","subdir":null},)"
    R"("runner":{"node_id":"$B","run_as_user":null},"delivery":{"kind":"pull_request"},)"
    R"("autonomy":"auto","wip_limit":2,"weight":1,"paused":false,"factory_toml":null,)"
    R"("risk_toml":null,"auto_approve_plan_tier":"t1","auto_merge_tier":"t0","own_user_ack":false,)"
    R"("korvel_project_id":null,"session_node_id":null,"dry_run":null,"lite":false,)"
    R"("shared_from":null,"removed":false,"created_at":"$T","updated_at":"$T"})";

}  // namespace korvel::testing
