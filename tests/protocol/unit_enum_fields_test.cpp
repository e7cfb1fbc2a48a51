// Enums without data in node messages: each is read from its name, or from an object whose one
// key is the name and whose value is null or empty, and every such enum refuses the other forms
// with the same texts. The writers give the plain name.
#include <string>

#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

struct UnitEnum {
  std::string_view type;
  std::string_view name;      // one of its names
  std::string_view expected;  // how the unknown-variant error lists its names
};

const UnitEnum kUnitEnums[] = {
    {"ClientArtifactKind", "app_installer", "one of `cli`, `app_installer`, `android_apk`"},
    {"NotesSyncDirection", "both", "one of `pull`, `push`, `both`"},
    {"PairingKind", "custom", "`generated` or `custom`"},
    {"PairingState", "locked", "one of `none`, `active`, `weak`, `expired`, `locked`"},
    {"ApiKeySource", "environment", "`config` or `environment`"},
    {"GitAction", "cherry_pick",
     "one of `commit`, `push`, `pull`, `stage`, `unstage`, `checkout`, `branch`, `tag`, "
     "`cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
    {"PtyResizeStatus", "not_owner",
     "one of `applied`, `unchanged`, `not_owner`, `not_found`, `failed`"},
    {"ClientNoticeLevel", "warning", "`info` or `warning`"},
    {"ClientNoticeCode", "output_lagged",
     "one of `cluster_owner_lookup`, `output_lagged`, `output_backpressure`"},
    {"AppPerfAction", "report", "one of `start`, `stop`, `status`, `report`"},
    {"FsEntryKind", "symlink", "one of `dir`, `file`, `symlink`"},
};

TEST(UnitEnumFields, EveryEnumReadsTheSameForms) {
  for (const UnitEnum& e : kUnitEnums) {
    SCOPED_TRACE(e.type);
    const std::string name = "\"" + std::string(e.name) + "\"";
    const std::string capital = "\"" + std::string(1, static_cast<char>(e.name[0] - 'a' + 'A')) +
                                std::string(e.name.substr(1)) + "\"";
    const std::string unknown = "error: unknown variant `" + capital.substr(1, capital.size() - 2) +
                                "`, expected " + std::string(e.expected);
    const MessageCase cases[] = {
        {name, name},
        {"{" + name + ":null}", name},
        {"{" + name + ":{}}", name},
        // Names are matched exactly.
        {capital, unknown},
        {"{" + capital + ":null}", unknown},
        {"{" + name + ":true}", "error: invalid type: boolean `true`, expected unit"},
        {"{" + name + ":{\"a\":null}}", "error: invalid type: map, expected unit"},
        {"{" + name + ":[]}", "error: invalid type: sequence, expected unit"},
        {"{}", "error: invalid value: map, expected map with a single key"},
        {"{" + name + ":null," + name + ":null}",
         "error: invalid value: map, expected map with a single key"},
        {"0", "error: invalid type: integer `0`, expected string or map"},
        {"null", "error: invalid type: null, expected string or map"},
        {"[" + name + "]", "error: invalid type: sequence, expected string or map"},
    };
    expect_type_cases(e.type, {}, cases);
  }
}

// In a message the field's own presence comes first: an optional enum that is null or missing
// is absent and never reaches the enum's reader; a required one is refused.
TEST(UnitEnumFields, InsideMessages) {
  const MessageCase cases[] = {
      {R"({"type":"notes_sync_result","vault_id":"v","direction":{"push":null},"pulled":0,"pushed":1})",
       R"({"type":"notes_sync_result","node_id":null,"vault_id":"v","direction":"push","pulled":0,"pushed":1})"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":{"pull":null,"push":null},"pulled":0,"pushed":1})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":{"pull":true},"pulled":0,"pushed":1})",
       "error: invalid type: boolean `true`, expected unit"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":1,"pulled":0,"pushed":1})",
       "error: invalid type: integer `1`, expected string or map"},
      {R"({"type":"notes_sync_result","vault_id":"v","direction":null,"pulled":0,"pushed":1})",
       "error: invalid type: null, expected string or map"},
      {R"({"type":"open_router_settings","settings":{"api_key_set":false,"api_key_source":null}})",
       R"({"type":"open_router_settings","settings":{"api_key_set":false,"api_key_source":null}})"},
      {R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":{"config":{}}}})",
       R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"config"}})"},
      {R"({"type":"client_notice","notice":{"level":"error","code":"output_lagged","message":"m"}})",
       "error: unknown variant `error`, expected `info` or `warning`"},
      {R"({"type":"client_artifact_error","kind":{"android_apk":{}},"platform":"android","message":"m"})",
       R"({"type":"client_artifact_error","kind":"android_apk","platform":"android","message":"m"})"},
      {R"({"type":"app_perf_request","request_id":"00000000-0000-0000-0000-000000000001","action":{"stop":null}})",
       R"({"type":"app_perf_request","request_id":"00000000-0000-0000-0000-000000000001","action":"stop","minutes":null})"},
  };
  expect_cases(read_and_write, cases);
}

}  // namespace
}  // namespace korvel::testing
