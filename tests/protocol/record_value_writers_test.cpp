// Smaller records written into JSON values: preferences and trust zones, agent assets, usage,
// company employees, notifications, work-item changes, worktrees, git refs and processes.

#include <string_view>
#include <utility>

#include "protocol/agent_docs.h"
#include "protocol/cluster.h"
#include "protocol/cluster_records.h"
#include "protocol/company_employee_records.h"
#include "protocol/forge_records.h"
#include "protocol/git_records.h"
#include "protocol/node_admin.h"
#include "protocol/tasks.h"
#include "protocol/usage.h"
#include "tests/protocol/value_writer_table.h"

namespace korvel::testing {
namespace {

using namespace proto;

// Shorthand that the tables below use in their JSON texts. $R and $N hold members without the
// outer braces, so a case splices them into an object of its own, as in
// {$R,$N,"cost_micros":null}; $U and $T hold bare text, so each use needs its own quotes. The text
// of $R itself contains $U, and $R stands ahead of $U, so a pass in table order still reaches the
// $U that $R brings in. Keep that order when adding a mark that uses another.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$R",
     R"("start":-1,"node_id":"$U","provider":"codex","model":"m","account":"a","agent_account":"b","cwd":"/c","project_id":null,"source":"terminal","session_key":"k","agent_id":null,"session_id":null,"label":null,"factory_card_id":null,"factory_role":null)"},
    {"$N",
     R"("input_tokens":1,"cache_read_tokens":2,"cache_write_tokens":3,"cache_write_1h_tokens":4,"output_tokens":5,"turns":6,"max_prompt_tokens":7,"heavy_requests":8)"},
    {"$U", "00000000-0000-0000-0000-00000000000a"},
    {"$T", "2024-05-01T12:00:00Z"},
};

// Each case pairs an input with the text expected back, whose keys stand in byte order whatever
// order the input had. An empty preferences object gives updated_at 0 and an empty values object,
// both still written.
TEST(RecordValueWriters, PreferencesAndTrustZones) {
  const MessageCase preferences[] = {
      {R"({})", R"({"updated_at":0,"values":{}})"},
      // A value that is itself an object is copied whole, its keys in byte order.
      {R"({"values":{"theme":{"z":1,"a":[true]},"n":-1.5},"updated_at":-7})",
       R"({"updated_at":-7,"values":{"n":-1.5,"theme":{"a":[true],"z":1}}})"},
  };
  expect_value_writes<ClusterPreferences>(kMarks, preferences);
  // An absent controlled_by comes back as an empty array, not as null or a missing key.
  const MessageCase zones[] = {
      {R"({"id":"$U","name":"z"})", R"({"controlled_by":[],"id":"$U","name":"z"})"},
  };
  expect_value_writes<TrustZone>(kMarks, zones);
}

TEST(RecordValueWriters, AgentAssetsLeaveOutAbsentDetails) {
  // Given the path alone, the three flags are still written, each as false.
  const MessageCase files[] = {
      {R"({"path":"p"})", R"({"binary":false,"executable":false,"path":"p","too_large":false})"},
  };
  expect_value_writes<DiscoveredAssetFile>(kMarks, files);
  // The output has the same seven keys as the input, so an empty files array must stay and no
  // absent detail may show up as null.
  const MessageCase items[] = {
      {R"({"id":"$U","kind":"agent","name":"n","provider":"claude","abs_path":"/a","state":"in_sync","files":[]})",
       R"({"abs_path":"/a","files":[],"id":"$U","kind":"agent","name":"n","provider":"claude","state":"in_sync"})"},
  };
  expect_value_writes<AgentAssetStatusItem>(kMarks, items);
  // Defaults are filled in at two depths: applies_to and deleted on the record, binary and
  // executable on the file inside it. That file gets no too_large, unlike the discovered file
  // above.
  const MessageCase records[] = {
      {R"({"id":"$U","scope":{"kind":"project","project_id":"$U"},"kind":"command","name":"n","files":[{"path":"p","content":"c"}],"providers":["x"],"created_at":"$T","updated_at":"$T"})",
       R"({"applies_to":{},"created_at":"$T","deleted":false,"files":[{"binary":false,"content":"c","executable":false,"path":"p"}],"id":"$U","kind":"command","name":"n","providers":["x"],"scope":{"kind":"project","project_id":"$U"},"updated_at":"$T"})"},
  };
  expect_value_writes<AgentAssetRecord>(kMarks, records);
}

TEST(RecordValueWriters, UsageRowsWriteAbsentValuesAsNull) {
  // The eight counters of $N run from 1 to 8, so two swapped fields would change the text. Byte
  // order puts cache_write_1h_tokens before cache_write_tokens, because the digit 1 sorts before
  // t. The expected text is two adjacent literals that join into one object.
  const MessageCase rows[] = {
      {R"({$R,$N,"cost_micros":null,"cost_basis":"charged"})",
       R"({"account":"a","agent_account":"b","agent_id":null,"cache_read_tokens":2,"cache_write_1h_tokens":4,"cache_write_tokens":3,"cost_basis":"charged","cost_micros":null,"cwd":"/c","factory_card_id":null,"factory_role":null,"heavy_requests":8,"input_tokens":1,)"
       R"("label":null,"max_prompt_tokens":7,"model":"m","node_id":"$U","output_tokens":5,"project_id":null,"provider":"codex","session_id":null,"session_key":"k","source":"terminal","start":-1,"turns":6})"},
  };
  expect_value_writes<UsageRow>(kMarks, rows);
  // 12.5 has an exact binary form, so the expected text doesn't depend on rounding.
  const MessageCase windows[] = {
      {R"({"window":"five_hour","used_percent":12.5,"resets_at":null,"seen_at":0})",
       R"({"resets_at":null,"seen_at":0,"used_percent":12.5,"window":"five_hour"})"},
  };
  expect_value_writes<UsageLimitWindow>(kMarks, windows);
}

TEST(RecordValueWriters, CompanyEmployeesLeaveOutOnlyTheirError) {
  // Eight members are null here and all must be written, while the absent error must not appear as
  // a key. The spend of -1 shows that the amount is signed.
  const MessageCase cases[] = {
      {R"({"id":"e","name":"n","role":"r","role_text":null,"model":null,"autonomy":"act","wake":null,"repos":[],"backlog":null,"state":"over_budget","agent_id":null,"next_wake_at":null,"last_turn_at":null,"spend_today_micros":-1,"daily_budget_micros":0,"turns_today":0,"max_turns_per_day":0,"pending_messages":0,"turn":null})",
       R"({"agent_id":null,"autonomy":"act","backlog":null,"daily_budget_micros":0,"id":"e","last_turn_at":null,"max_turns_per_day":0,"model":null,"name":"n","next_wake_at":null,"pending_messages":0,"repos":[],"role":"r","role_text":null,"spend_today_micros":-1,"state":"over_budget","turn":null,"turns_today":0,"wake":null})"},
  };
  expect_value_writes<CompanyEmployee>(kMarks, cases);
}

TEST(RecordValueWriters, NotificationsChangesWorktreesAndProcesses) {
  const MessageCase notifications[] = {
      {R"({"id":"n","created_at_ms":1,"kind":"k","title":"t","body":"b"})",
       R"({"body":"b","created_at_ms":1,"id":"n","kind":"k","title":"t"})"},
  };
  expect_value_writes<NotificationRecord>(kMarks, notifications);
  // The input has no old value, and it is written as null.
  const MessageCase changes[] = {
      {R"({"field":"f","new":"x","format":"html"})",
       R"({"field":"f","format":"html","new":"x","old":null})"},
  };
  expect_value_writes<WorkItemFieldChange>(kMarks, changes);
  // A missing team_id is likewise written as null.
  const MessageCase worktrees[] = {
      {R"({"path":"p","project_id":"$U","branch":"b","base_sha":"1","head_sha":"2","dirty":false,"created_at":"$T"})",
       R"({"base_sha":"1","branch":"b","created_at":"$T","dirty":false,"head_sha":"2","path":"p","project_id":"$U","team_id":null})"},
  };
  expect_value_writes<WorktreeInfo>(kMarks, worktrees);
  // A bare pid is enough to read a process; both other members are then written as null.
  const MessageCase processes[] = {
      {R"({"pid":7})", R"({"cmdline":null,"pid":7,"working_dir":null})"}};
  expect_value_writes<ProcessInfo>(kMarks, processes);
}

TEST(RecordValueWriters, GitRefsLeaveOutWhatIsNotThere) {
  // Absent members go three ways here: head and in_progress are left out, refs and remotes become
  // empty arrays, and a ref's ahead and behind become 0.
  const MessageCase snapshots[] = {
      {R"({"is_repo":false})", R"({"is_repo":false,"refs":[],"remotes":[]})"},
      {R"({"is_repo":true,"head":"main","in_progress":"rebase","refs":[{"name":"main","kind":"local","hash":"h"}]})",
       R"({"head":"main","in_progress":"rebase","is_repo":true,"refs":[{"ahead":0,"behind":0,"hash":"h","kind":"local","name":"main"}],"remotes":[]})"},
  };
  expect_value_writes<GitRefsSnapshot>(kMarks, snapshots);
  // parents and refs are absent from the input and written as empty arrays; the author_time of -1
  // must keep its sign.
  const MessageCase commits[] = {
      {R"({"hash":"h","author_name":"a","author_email":"e","author_time":-1,"subject":"s"})",
       R"({"author_email":"e","author_name":"a","author_time":-1,"hash":"h","parents":[],"refs":[],"subject":"s"})"},
  };
  expect_value_writes<GitLogCommit>(kMarks, commits);
}

}  // namespace
}  // namespace korvel::testing
