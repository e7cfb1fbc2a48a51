// Subagents and background tasks, attachment statuses, and the model and tool-server catalogue
// of agent programs: defaulted fields that refuse null, optional ones that read it as none, and
// unit enums without a catch-all.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$I" an id, "$T" a time; "$ATT" an attachment.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$ATT",
     R"({"id":"$I","node_id":null,"node_label":"n","path":"/p","kind":"dir","added_at":"$T"})"},
    {"$I", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(AgentRecords, SubagentsAndBackgroundTasks) {
  // An array may stop early: elements with a default are filled in, and the error names the
  // position of the first missing one without a default. `["t"]` holds one element, positions 1 to
  // 5 are passed over, and `status` at position 6 is required, hence length 6 and not 1. An
  // unknown key such as `x` is dropped on reading.
  const MessageCase subagent[] = {
      {R"({"tool_use_id":"t","status":"idle","x":{"y":[]}})",
       R"({"tool_use_id":"t","background":false,"status":"idle"})"},
      {R"({"tool_use_id":"t","status":"done"})",
       "error: unknown variant `done`, expected one of `running`, `idle`, `completed`, `failed`, "
       "`stopped`"},
      {R"({"tool_use_id":"t","status":"idle","background":null})",
       "error: invalid type: null, expected a boolean"},
      {R"(["t"])", "error: invalid length 6, expected struct AgentSubagent with 7 elements"},
  };
  expect_type_cases("AgentSubagent", kMarks, subagent);
  // `process` is refused and not mapped to `other`, which is a name to be matched like the rest
  // and no fallback. A new kind therefore changes the accepted list and this message together.
  const MessageCase task[] = {
      {R"({"task_id":"b1","kind":"shell"})", R"({"task_id":"b1","kind":"shell"})"},
      {R"({"task_id":"b1","kind":"process"})",
       "error: unknown variant `process`, expected one of `shell`, `agent`, `other`"},
  };
  expect_type_cases("AgentBackgroundTask", kMarks, task);
}

TEST(AgentRecords, AttachmentStatuses) {
  // Two array elements are enough here because everything after `availability` may be missing.
  // `file_count` and `workspace_default` become 0 and false when their key is absent, but not when
  // it is null; `cached_at` takes null as none. Variant names are matched by case, so `Local`
  // fails.
  const MessageCase status[] = {
      {R"([$ATT,"cached"])",
       R"({"attachment":$ATT,"availability":"cached","cached_at":null,"file_count":0,"message":null,)"
       R"("workspace_default":false})"},
      {R"({"attachment":$ATT,"availability":"local","cached_at":null,"file_count":null})",
       "error: invalid type: null, expected u32"},
      {R"({"attachment":$ATT,"availability":"local","workspace_default":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"attachment":$ATT,"availability":"Local"})",
       "error: unknown variant `Local`, expected one of `local`, `fresh`, `cached`, `unavailable`"},
  };
  expect_type_cases("AgentAttachmentStatus", kMarks, status);
  // The nested status accepts its short array form here too and is written back as a full object
  // with its defaults filled in. `files` has to be a list, while an absent `truncated` reads as
  // false.
  const MessageCase entry[] = {
      {R"({"status":[$ATT,"fresh"],"files":[]})",
       R"({"status":{"attachment":$ATT,"availability":"fresh","cached_at":null,"file_count":0,)"
       R"("message":null,"workspace_default":false},"files":[],"truncated":false})"},
      {R"({"status":[$ATT,"fresh"],"files":null})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("AgentContextEntry", kMarks, entry);
}

TEST(AgentRecords, ModelAndToolServerCatalogue) {
  // Four elements give length 7: positions 4 to 6 may be missing, `source` at position 7 may not.
  // The percentage is held in eight bits without a cap at 100, so 150 is kept and 256 is one past
  // the limit of 255. The object cases with a bad value lack `source` as well, but the bad value
  // is met first, before absent keys are checked.
  const MessageCase model[] = {
      {R"(["claude","m","M","deep",null,null,150,"curated"])",
       R"({"provider":"claude","id":"m","label":"M","tier":"deep","context_window":null,)"
       R"("price_tier_tokens":null,"context_budget_pct":150,"source":"curated","recommended":false})"},
      {R"({"provider":"c","id":"m","label":"M","tier":"fast","context_budget_pct":256})",
       "error: invalid value: integer `256`, expected u8"},
      {R"({"provider":"c","id":"m","label":"M","tier":"Fast"})",
       "error: unknown variant `Fast`, expected one of `fast`, `balanced`, `deep`"},
      {R"(["c","m","M","fast"])",
       "error: invalid length 7, expected struct ModelInfo with 9 elements"},
  };
  expect_type_cases("ModelInfo", kMarks, model);
  // A null `model` reads as none and is then left out, so it does not come back as null. A surplus
  // fourth element is reported with the count of elements given, whereas an array that is too
  // short names the first missing position.
  const MessageCase defaults[] = {
      {R"(["codex"])", R"({"provider":"codex"})"},
      {R"({"provider":"codex","model":null,"effort":"high"})",
       R"({"provider":"codex","effort":"high"})"},
      {R"(["codex",null,null,1])", "error: invalid length 4, expected 3 elements in sequence"},
      {"{}", "error: missing field `provider`"},
  };
  expect_type_cases("ProviderDefault", kMarks, defaults);
  // `detail` has no default, so its absence is an error even when the other three keys are valid.
  const MessageCase server[] = {
      {R"(["s","workspace","stdio","d"])",
       R"({"name":"s","scope":"workspace","transport":"stdio","detail":"d"})"},
      {R"({"name":"s","scope":"global","transport":"stdio","detail":"d"})",
       "error: unknown variant `global`, expected one of `user`, `project`, `workspace`"},
      {R"({"name":"s","scope":"user","transport":"stdio"})", "error: missing field `detail`"},
  };
  expect_type_cases("McpServerInfo", kMarks, server);
}

}  // namespace
}  // namespace korvel::testing
