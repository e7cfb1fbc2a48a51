// The written form of notifications, time tracking, project imports, cluster peers and members,
// and usage: times carried as integers, keys left out when absent or empty, every key of the
// usage and cluster records always written.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$B": two ids; "$T": a time.
constexpr Marks kMarks = kTwoIdsAndATime;

// Each row is read as the type it names, written again and compared with the expected text
// character by character, so a row settles both which keys are written and in what order. The
// second notification shows it: it comes in with resolved_at_ms first and created_at_ms near the
// end, and goes out with id first and resolved_at_ms last. Changing the order of a record's keys
// therefore fails here even when the JSON still means the same.
TEST(TrackingWriters, NotificationsAndTimeTracking) {
  // A missing key ends in one of two ways, and the rows keep them apart. It is left out when the
  // value is optional, like the url of a TimeTask or the external_id of a skipped sync. It is
  // written with its default when the record always carries it: removed and archived as false,
  // node_ids as an empty list, interval_minutes as 0 and lookback_days as 30. An empty list has no
  // common rule: a TimeEntry drops its empty tags and links, while a TimeConnectorInfo writes its
  // empty node_ids.
  const TypedCase cases[] = {
      // Times in milliseconds are integers; the resolution time only when resolved.
      {"NotificationRecord",
       R"({"id":"n","created_at_ms":1700000000000,"kind":"k","title":"t","body":"b"})",
       R"({"id":"n","created_at_ms":1700000000000,"kind":"k","title":"t","body":"b"})"},
      {"NotificationRecord",
       R"({"resolved_at_ms":5,"level":"warn","project_id":"p","node_id":"x","session_id":"s",)"
       R"("id":"n","created_at_ms":-1,"kind":"k","title":"t","body":"b"})",
       R"({"id":"n","created_at_ms":-1,"kind":"k","session_id":"s","node_id":"x","title":"t",)"
       R"("body":"b","project_id":"p","level":"warn","resolved_at_ms":5})"},
      // An entry with nothing optional: six keys, whether the others were null, empty or missing.
      {"TimeEntry",
       R"({"id":"$A","start":"$T","created_at":"$T","updated_at":"$T","tags":[],"links":[],)"
       R"("end":null,"owner":null,"source":null,"project_id":null})",
       R"({"id":"$A","description":"","start":"$T","removed":false,"created_at":"$T","updated_at":"$T"})"},
      // Links and source tagged by "kind", written first; an Azure DevOps id is a number, a
      // connector's id text; tags keep their order.
      {"TimeEntry",
       R"({"source":{"id":42,"kind":"toggl"},"links":[{"title":"w","id":7,"org":"o","account_id":"$B",)"
       R"("kind":"azure_devops"},{"kind":"connector","plugin_id":"p","connector_id":"c","id":"7"}],)"
       R"("owner":{"account":"a","team_shared":true},"end":"$T","tags":["b","a"],"project_id":"$B",)"
       R"("description":"d","id":"$A","start":"$T","created_at":"$T","updated_at":"$T","removed":true})",
       R"({"id":"$A","description":"d","project_id":"$B","tags":["b","a"],"start":"$T","end":"$T",)"
       R"("owner":{"account":"a","team_shared":true},"links":[{"kind":"azure_devops","account_id":"$B",)"
       R"("org":"o","id":7,"title":"w"},{"kind":"connector","plugin_id":"p","connector_id":"c","id":"7"}],)"
       R"("source":{"kind":"toggl","id":42},"removed":true,"created_at":"$T","updated_at":"$T"})"},
      {"TimeLink", R"({"kind":"toggl","id":1})",
       "error: unknown variant `toggl`, expected `azure_devops` or `connector`"},
      {"TimeSource", R"({"kind":"clockify","id":1})",
       "error: unknown variant `clockify`, expected `toggl`"},
      {"TimeSyncRecord",
       R"({"entry_id":"$A","target":"t","status":"skipped","entry_updated_at":"$T","updated_at":"$T"})",
       R"({"entry_id":"$A","target":"t","status":"skipped","entry_updated_at":"$T","updated_at":"$T"})"},
      // Hours are a floating-point number: a whole one is written with its fraction.
      {"TimeSyncRecord",
       R"({"entry_id":"$A","target":"t","status":"synced","external_id":"x","hours_synced":2,)"
       R"("message":"m","entry_updated_at":"$T","updated_at":"$T"})",
       R"({"entry_id":"$A","target":"t","status":"synced","external_id":"x","hours_synced":2.0,)"
       R"("message":"m","entry_updated_at":"$T","updated_at":"$T"})"},
      {"TimeProject",
       R"({"id":"$A","name":"n","color":"#fff","created_at":"$T","updated_at":"$T"})",
       R"({"id":"$A","name":"n","color":"#fff","archived":false,"removed":false,"created_at":"$T",)"
       R"("updated_at":"$T"})"},
      {"TimeConnectorInfo",
       R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false})",
       R"({"plugin_id":"p","connector_id":"c","name":"n","search":true,"pull":false,"node_ids":[]})"},
      {"TimeConnectorConfig",
       R"({"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$A","updated_at":"$T"})",
       R"({"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$A","interval_minutes":0,)"
       R"("lookback_days":30,"updated_at":"$T"})"},
      {"TimeTask", R"({"id":"1","title":"t","url":null})", R"({"id":"1","title":"t"})"},
      {"TimeSyncLogRow", R"({"at":"$T","target":"t","level":"warn","message":"m","entry_id":null})",
       R"({"at":"$T","target":"t","level":"warn","message":"m"})"},
      {"TimeSyncLogRow", R"({"at":"$T","target":"t","level":"Warn","message":"m"})",
       "error: unknown variant `Warn`, expected one of `info`, `warn`, `error`"},
  };
  // The marks are replaced in the input and in the expected text alike, so an id or a time must
  // come back exactly as it was given. A failing row is reported with its type and its input,
  // marks unreplaced, and the rows after it still run.
  expect_typed_cases(kMarks, cases);
}

// Absent values are treated differently by the records of this table. An import candidate without
// a project and without a last use simply lacks those two keys, whereas a peer writes null for
// what it doesn't know. Moving a record from one habit to the other changes its written form and
// fails here.
TEST(TrackingWriters, ImportsAndClusterMembership) {
  // An empty sources list stays in the text as [], unlike the empty lists of a TimeEntry, and a
  // filled one keeps the order given: codex before claude goes out the same way, not sorted. The
  // errors fix the wording of the name list too: two names are joined by "or", as for
  // ProjectImportSource, and three or more follow "one of", as for the skip reasons. The capital
  // in "Missing" is enough to make the name unknown.
  const TypedCase cases[] = {
      {"ProjectImportCandidate", R"({"path":"/p","name":"n","sources":[],"exists":false})",
       R"({"path":"/p","name":"n","sources":[],"exists":false})"},
      {"ProjectImportCandidate",
       R"({"last_used":"$T","project_id":"$A","exists":true,"sources":["codex","claude"],"name":"n","path":"/p"})",
       R"({"path":"/p","name":"n","sources":["codex","claude"],"exists":true,"project_id":"$A","last_used":"$T"})"},
      {"ProjectImportSkip", R"({"reason":"already_project","path":"/p"})",
       R"({"path":"/p","reason":"already_project"})"},
      {"ProjectImportSkip", R"({"path":"/p","reason":"Missing"})",
       "error: unknown variant `Missing`, expected one of `invalid_path`, `missing`, "
       "`already_project`"},
      {"ProjectImportSource", R"("copilot")",
       "error: unknown variant `copilot`, expected `claude` or `codex`"},
      // A peer known only by its addresses: every other key null.
      {"PeerEntry", R"({"addresses":["10.0.0.1:7000"]})",
       R"({"node_id":null,"name":null,"addresses":["10.0.0.1:7000"],"identity":null,"identity_updated_at":null})"},
      // The time of a member record is an integer, negative ones too.
      {"MemberRecord",
       R"({"signature":"s","issuer_identity":"ii","issuer":"$B","updated_at":-1700000000000,)"
       R"("admitted":true,"identity":"i","node_id":"$A"})",
       R"({"node_id":"$A","identity":"i","admitted":true,"updated_at":-1700000000000,"issuer":"$B",)"
       R"("issuer_identity":"ii","signature":"s"})"},
  };
  expect_typed_cases(kMarks, cases);
}

// These records give null to what is absent instead of dropping the key, so a row has the same
// keys whatever it describes. The terminal's row is expected back exactly as it came in; a writer
// that began to skip nulls or zero counters would fail on it at once.
TEST(TrackingWriters, UsageRecordsWriteEveryKey) {
  // The largest cost, 18446744073709551615, is 2^64 - 1: it doesn't fit a signed 64-bit integer,
  // and a double would round it to 18446744073709551616, so it must stay an unsigned integer from
  // reading to writing. The hour of an activity is signed, as -3600 shows. The used percentage is
  // floating-point: 12.5 stays as it is and 100 becomes 100.0. The second window arrives with its
  // keys reversed and leaves in the record's order, so the order holds for nested records as well.
  const TypedCase cases[] = {
      // A terminal's row: all 25 keys, the absent ones null, the cost basis still written.
      {"UsageRow",
       R"({"start":1,"node_id":"$A","provider":"claude","model":"m","account":"a","agent_account":"aa",)"
       R"("cwd":"/c","project_id":null,"source":"terminal","session_key":"k","agent_id":null,)"
       R"("session_id":null,"label":null,"factory_card_id":null,"factory_role":null,"input_tokens":0,)"
       R"("cache_read_tokens":0,"cache_write_tokens":0,"cache_write_1h_tokens":0,"output_tokens":0,)"
       R"("turns":0,"max_prompt_tokens":0,"heavy_requests":0,"cost_micros":null,"cost_basis":"estimate"})",
       R"({"start":1,"node_id":"$A","provider":"claude","model":"m","account":"a","agent_account":"aa",)"
       R"("cwd":"/c","project_id":null,"source":"terminal","session_key":"k","agent_id":null,)"
       R"("session_id":null,"label":null,"factory_card_id":null,"factory_role":null,"input_tokens":0,)"
       R"("cache_read_tokens":0,"cache_write_tokens":0,"cache_write_1h_tokens":0,"output_tokens":0,)"
       R"("turns":0,"max_prompt_tokens":0,"heavy_requests":0,"cost_micros":null,"cost_basis":"estimate"})"},
      // The older names of the agent's id and of the agent source are written as the current
      // ones; the largest cost in full.
      {"UsageRow",
       R"({"start":1,"node_id":"$A","provider":"opencode","model":"m","account":"a","agent_account":"aa",)"
       R"("cwd":"/c","project_id":"$B","source":"chat","session_key":"k","chat_id":"$B","session_id":"$B",)"
       R"("label":"l","factory_card_id":"$B","factory_role":"reviewer","input_tokens":1,)"
       R"("cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,"output_tokens":5,)"
       R"("turns":6,"max_prompt_tokens":7,"heavy_requests":8,"cost_micros":18446744073709551615,)"
       R"("cost_basis":"charged"})",
       R"({"start":1,"node_id":"$A","provider":"opencode","model":"m","account":"a","agent_account":"aa",)"
       R"("cwd":"/c","project_id":"$B","source":"agent","session_key":"k","agent_id":"$B","session_id":"$B",)"
       R"("label":"l","factory_card_id":"$B","factory_role":"reviewer","input_tokens":1,)"
       R"("cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,"output_tokens":5,)"
       R"("turns":6,"max_prompt_tokens":7,"heavy_requests":8,"cost_micros":18446744073709551615,)"
       R"("cost_basis":"charged"})"},
      {"UsageActivity",
       R"({"hour":-3600,"node_id":"$A","provider":"codex","model":"m","account":"a","agent_account":"aa",)"
       R"("project_id":null,"source":"factory","input_tokens":1,"cache_read_tokens":2,)"
       R"("cache_write_tokens":3,"output_tokens":4,"turns":5,"cost_micros":null})",
       R"({"hour":-3600,"node_id":"$A","provider":"codex","model":"m","account":"a","agent_account":"aa",)"
       R"("project_id":null,"source":"factory","input_tokens":1,"cache_read_tokens":2,)"
       R"("cache_write_tokens":3,"output_tokens":4,"turns":5,"cost_micros":null})"},
      {"UsageLimit", R"({"node_id":"$A","provider":"claude","agent_account":"x","windows":[]})",
       R"({"node_id":"$A","provider":"claude","agent_account":"x","windows":[]})"},
      {"UsageLimit",
       R"({"node_id":"$A","provider":"claude","agent_account":"x","windows":[{"window":"five_hour",)"
       R"("used_percent":12.5,"resets_at":null,"seen_at":3},{"seen_at":3,"resets_at":9,)"
       R"("used_percent":100,"window":"weekly"}]})",
       R"({"node_id":"$A","provider":"claude","agent_account":"x","windows":[{"window":"five_hour",)"
       R"("used_percent":12.5,"resets_at":null,"seen_at":3},{"window":"weekly","used_percent":100.0,)"
       R"("resets_at":9,"seen_at":3}]})"},
      {"UsageGranularity", R"("fifteen_minutes")", R"("fifteen_minutes")"},
      {"UsageSource", R"("Agent")",
       "error: unknown variant `Agent`, expected one of `agent`, `chat`, `task`, `factory`, "
       "`team`, "
       "`terminal`"},
  };
  // The last row expects "chat" among the names offered, although a source read as "chat" is
  // written as "agent": the error lists what can be read, not what is written.
  expect_typed_cases(kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
