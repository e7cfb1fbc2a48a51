// A project's workspace settings and saved layouts: the pane tree to any depth, slots with
// their defaults and omissions, the layouts update.
#include "protocol/workspace_layouts.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$L", "$S", "$T": ids of a layout and of two slots; "$SLOT" the smallest slot.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$SLOT", R"({"id":"$S","name":"s","kind":"shell"})"},
    {"$L", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$S", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "5a0c8e3b-6d2f-4e11-9a7b-3c4d5e6f7a8b"},
};

// "sync" is the one setting written even when nothing was given. The others are left out while
// unset, and null counts as unset for "builtin" and "default_view", but is refused for "layouts"
// and "sync".
TEST(WorkspaceLayoutRecords, SettingsReadWithTheirDefaults) {
  // Key names are case-sensitive, so "Sync" is an unknown key, is skipped, and leaves "sync"
  // false. The array form assigns by position: builtin, sync, context project, view, agent,
  // layouts, default layout, start flag. Its sixth element, the empty layouts list, is therefore
  // missing from the output. Reordering the record's fields would change what such arrays mean.
  const MessageCase cases[] = {
      {"{}", R"({"sync":false})"},
      {"[]", R"({"sync":false})"},
      {R"({"Sync":true,"start_on_open":true})", R"({"sync":false,"start_on_open":true})"},
      {R"([{"scratch":null},true,"$L","chat","openrouter",[],"$L",true])",
       R"({"builtin":"scratch","sync":true,"context_project_id":"$L","default_view":"chat",)"
       R"("default_agent":"openrouter","default_layout":"$L","start_on_open":true})"},
      {R"({"builtin":null,"default_view":null,"sync":false})", R"({"sync":false})"},
      {R"({"layouts":null})", "error: invalid type: null, expected a sequence"},
      {R"({"sync":null})", "error: invalid type: null, expected a boolean"},
      {R"({"default_view":"Chat"})",
       "error: unknown variant `Chat`, expected `terminal` or `chat`"},
      {R"({"builtin":"home"})", "error: unknown variant `home`, expected `scratch` or `notes`"},
  };
  expect_type_cases("ProjectWorkspace", kMarks, cases);
}

// The built-in workspace's enum under both of its names.
TEST(WorkspaceLayoutRecords, BuiltinWorkspaceNames) {
  // A variant without data can be given as its bare name or as an object with that name as its
  // single key, holding {} here or null in the settings test. Both are written as the bare name.
  // Matching is exact, so "Notes" is refused.
  const MessageCase cases[] = {
      {R"("notes")", R"("notes")"},
      {R"({"scratch":{}})", R"("scratch")"},
      {R"("Notes")", "error: unknown variant `Notes`, expected `scratch` or `notes`"},
  };
  expect_type_cases("BuiltinWorkspace", kMarks, cases);
  // The same table runs against the second name, so a change to the accepted variants or the error
  // texts under one name alone fails here.
  expect_type_cases("BuiltinWorkspaceKind", kMarks, cases);
}

// The tree's nodes are told apart by "type", which may stand anywhere in an object but comes first
// in the array form, followed by the node's fields in order.
TEST(WorkspaceLayoutRecords, PaneTreesNestToAnyDepth) {
  // The ratio is a 32-bit float: 1 is written as 1.0, and 0.3 must come back as 0.3, not as the
  // longer digits that appear when a 32-bit 0.3 is widened to 64 bits. A quoted number is refused.
  // A wrong tag is reported before the fields missing beside it, and a short array is refused for
  // its length, where an object names the missing field.
  const MessageCase cases[] = {
      // A leaf whose tag follows its slot, beside an unknown key; the smallest slot is written
      // with three keys.
      {R"({"id":"$L","name":"main","tree":{"slot":$SLOT,"x":1,"type":"leaf"}})",
       R"({"id":"$L","name":"main","tree":{"type":"leaf","slot":$SLOT}})"},
      // Splits within splits; an integer ratio is a float; an empty split; the array forms of a
      // node and of a layout.
      {R"(["$L","main",{"type":"split","direction":"vertical","ratio":1,"children":[)"
       R"({"type":"split","direction":"horizontal","ratio":0.3,"children":[]},)"
       R"(["leaf",$SLOT],["split","horizontal",0.5,[["leaf",["$T","t","command"]]]]]}])",
       R"({"id":"$L","name":"main","tree":{"type":"split","direction":"vertical","ratio":1.0,"children":[)"
       R"({"type":"split","direction":"horizontal","ratio":0.3,"children":[]},)"
       R"({"type":"leaf","slot":$SLOT},{"type":"split","direction":"horizontal","ratio":0.5,"children":[)"
       R"({"type":"leaf","slot":{"id":"$T","name":"t","kind":"command"}}]}]}})"},
      {R"({"id":"$L","name":"m","tree":{"type":"split","direction":"vertical","ratio":"1","children":[]}})",
       R"(error: invalid type: string "1", expected f32)"},
      {R"({"id":"$L","name":"m","tree":{"type":"leaf"}})", "error: missing field `slot`"},
      {R"({"id":"$L","name":"m","tree":{"slot":$SLOT}})", "error: missing field `type`"},
      {R"({"id":"$L","name":"m","tree":{"type":"Split"}})",
       "error: unknown variant `Split`, expected `split` or `leaf`"},
      {R"({"id":"$L","name":"m","tree":"leaf"})",
       R"(error: invalid type: string "leaf", expected internally tagged enum LayoutNode)"},
      {R"({"id":"$L","name":"m"})", "error: missing field `tree`"},
      {R"(["$L","m"])", "error: invalid length 2, expected struct WorkspaceLayout with 3 elements"},
  };
  expect_type_cases("WorkspaceLayout", kMarks, cases);
}

// Three fields are required, id, name and kind. The other eight disappear from the output when
// they are unset, empty or equal to their default.
TEST(WorkspaceLayoutRecords, SlotsLeaveOutWhatTheyDoNotSet) {
  // The second case writes the smallest slot because an empty "after", a null agent and the
  // "never" restart policy all count as nothing set. A null restart is an error all the same: that
  // field has a default but is not optional. "chat_id" is another name for "agent_id", so giving
  // both is a duplicate even when the ids agree. Ports are unsigned 16-bit numbers, which is why
  // 65535 passes and 65536 fails.
  const MessageCase cases[] = {
      {R"(["$S","s","shell"])", R"($SLOT)"},
      {R"({"id":"$S","name":"s","kind":"shell","after":[],"restart":{"kind":"never","x":1},"agent":null})",
       R"($SLOT)"},
      // Everything set, in the written order; the agent's older id key; a restart policy in
      // array form.
      {R"({"restart":["on_failure",3,60],"wait_for":{"kind":"http","url":"http://x"},"after":["$T"],)"
       R"("setup":"make","ssh_connection_id":"$T","agent":{"provider":"codex","chat_id":"$T","view":"terminal"},)"
       R"("cwd":"/w","command":"run","kind":"agent","name":"s","id":"$S"})",
       R"({"id":"$S","name":"s","kind":"agent","command":"run","cwd":"/w",)"
       R"("agent":{"provider":"codex","view":"terminal","agent_id":"$T"},"ssh_connection_id":"$T",)"
       R"("setup":"make","after":["$T"],"wait_for":{"kind":"http","url":"http://x"},)"
       R"("restart":{"kind":"on_failure","max_restarts":3,"window_secs":60}})"},
      {R"({"id":"$S","name":"s","kind":"ssh","wait_for":{"kind":"port","port":65535}})",
       R"({"id":"$S","name":"s","kind":"ssh","wait_for":{"kind":"port","port":65535}})"},
      {R"({"id":"$S","name":"s","kind":"ssh","wait_for":{"kind":"port","port":65536}})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"({"id":"$S","name":"s","kind":"shell","restart":{"kind":"on_failure"}})",
       "error: missing field `max_restarts`"},
      {R"({"id":"$S","name":"s","kind":"shell","restart":null})",
       "error: invalid type: null, expected internally tagged enum RestartPolicy"},
      {R"({"id":"$S","name":"s","kind":"agent","agent":{"provider":"claude","agent_id":"$T","chat_id":"$T"}})",
       "error: duplicate field `agent_id`"},
      {R"({"id":"$S","name":"s","kind":"tty"})",
       "error: unknown variant `tty`, expected one of `shell`, `command`, `agent`, `ssh`"},
      {R"(["$S","s"])", "error: invalid length 2, expected struct LayoutSlot with 11 elements"},
  };
  expect_type_cases("LayoutSlot", kMarks, cases);
}

TEST(WorkspaceLayoutRecords, LayoutsUpdateAlwaysWritesItsListAndFlag) {
  // An update has three fields, in array order layouts, default layout and start flag. The
  // settings leave out an empty list and an unset flag, but the update writes [] and false, and
  // drops just an absent or null default layout. "builtin" belongs to the settings, so it is
  // skipped here as an unknown key.
  const MessageCase cases[] = {
      {"{}", R"({"layouts":[],"start_on_open":false})"},
      {"[]", R"({"layouts":[],"start_on_open":false})"},
      {R"({"default_layout":null,"builtin":"notes"})", R"({"layouts":[],"start_on_open":false})"},
      {R"([[],"$L",true])", R"({"layouts":[],"default_layout":"$L","start_on_open":true})"},
      {R"([[],null,false,1])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"start_on_open":null})", "error: invalid type: null, expected a boolean"},
      {R"({"layouts":[{"id":"$L","name":"m","tree":{}}]})", "error: missing field `type`"},
  };
  expect_type_cases("WorkspaceLayoutsUpdate", kMarks, cases);
}

// The layouts update comes from the front end as a parsed JSON value.
TEST(WorkspaceLayoutRecords, LayoutsUpdateReadFromAJsonValue) {
  // Reading from a parsed value must agree with reading from text on defaults, unknown keys, nulls
  // and array forms. The overlong array is the case whose message differs: "expected fewer
  // elements in array" here, "expected 3 elements in sequence" for text. The last case has array
  // forms for the layout and its leaf inside an object.
  const MessageCase cases[] = {
      {"{}", R"({"layouts":[],"start_on_open":false})"},
      {"[]", R"({"layouts":[],"start_on_open":false})"},
      {R"({"default_layout":null,"builtin":"notes"})", R"({"layouts":[],"start_on_open":false})"},
      {R"([[],null,false,1])", "error: invalid length 4, expected fewer elements in array"},
      {R"({"start_on_open":null})", "error: invalid type: null, expected a boolean"},
      {R"({"layouts":[{"id":"$L","name":"m"}]})", "error: missing field `tree`"},
      {R"({"layouts":[{"id":"$L","name":"m","tree":{"slot":$SLOT}}]})",
       "error: missing field `type`"},
      {R"({"layouts":[["$L","m",["leaf",$SLOT]]]})",
       R"({"layouts":[{"id":"$L","name":"m","tree":{"type":"leaf","slot":$SLOT}}],"start_on_open":false})"},
  };
  // The reading function is passed in directly because the checks by type name above exercise the
  // text reader, which gives the other length message.
  expect_marked(read_value_and_write<proto::WorkspaceLayoutsUpdate>, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
