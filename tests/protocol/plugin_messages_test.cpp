/*
 * Feeds JSON texts of plugin messages through a reader and compares what comes out with a second
 * text, which is either the message written again or the words "error: " and the reason for
 * refusal. A case names its input first and its expected result second, and both may hold the
 * short marks listed in kMarks, which `expect_marked` receives with the cases and with the helper
 * that does the reading. Marks can hold other marks: "$REC" contains "$MAN", and "$REC" is also
 * the beginning of "$REC_OUT", so the longer name stands first in the table. Server messages go
 * through `read_and_write` or `read_and_write_value`, client requests through
 * `read_and_write_client` or `read_and_diag_client`. The tests share only constant data, so they
 * can run in any order.
 */
#include <string>
#include <string_view>
#include <utility>

#include "protocol/plugins.h"
#include "tests/protocol/marked_cases.h"

namespace korvel::testing {
namespace {

// "$RV" opens a plugin_view_rendered message up to its reply, "$PI" a plugin_inspected message
// up to its manifest and "$PS" a plugin_status message up to its items; "$MAN" is the smallest
// manifest, "$REC" the smallest plugin record and "$REC_OUT" that record written again; "$N" is
// a node id.
constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$RV",
     R"({"type":"plugin_view_rendered","node_id":"n","plugin_id":"p","view_id":"v","reply":)"},
    {"$PI",
     R"({"type":"plugin_inspected","node_id":"n","source":{"kind":"git","url":"u"},"manifest":)"},
    {"$PS", R"({"type":"plugin_status","node_id":"n","items":)"},
    {"$REC_OUT",
     R"({"id":"p","source":{"kind":"git","url":"u"},"manifest":{"id":"p","name":"P","version":"1"},)"
     R"("manifest_hash":"h","enabled":true,"applies_to":{},"removed":false,)"
     R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})"},
    {"$REC",
     R"({"id":"p","source":{"kind":"git","url":"u"},"manifest":$MAN,"manifest_hash":"h",)"
     R"("enabled":true,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})"},
    {"$MAN", R"({"id":"p","name":"P","version":"1"})"},
    {"$N", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
};

// A message can arrive as an object or as an array whose first element is the type and whose other
// elements are the fields in their declared order. Either form is written back as an object, so
// the array case for "plugin_saved" expects the keys "type" and "plugin".
TEST(PluginMessages, ListSaveRemoveStatusAndLog) {
  // An empty list and a missing list differ: `"plugins":[]` is kept as it is, while leaving the
  // key out is an error. Ids and log text are not checked for shape, so "any text" and an empty
  // log pass, but a number in place of a string does not. A key given twice is refused even when
  // both values are equal, as with the two empty "items".
  const MessageCase cases[] = {
      {R"({"type":"plugins","plugins":[]})", R"({"type":"plugins","plugins":[]})"},
      {R"({"type":"plugins"})", "error: missing field `plugins`"},
      {R"({"type":"plugins","plugins":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"type":"plugin_removed","id":7})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"plugin_removed","id":"any text"})",
       R"({"type":"plugin_removed","id":"any text"})"},
      {R"({"type":"plugin_log","node_id":"n","plugin_id":"p","text":""})",
       R"({"type":"plugin_log","node_id":"n","plugin_id":"p","text":""})"},
      {R"({"type":"plugin_status","node_id":"n","items":[],"items":[]})",
       "error: duplicate field `items`"},
      {R"(["plugin_saved",$REC])", R"({"type":"plugin_saved","plugin":$REC_OUT})"},
  };
  // The last case needs two different marks because a record gains keys on its way through: "$REC"
  // has no "applies_to" or "removed", and "$REC_OUT" shows them written as `{}` and `false`.
  expect_marked(read_and_write, kMarks, cases);
}

// Covers the order of the fields in array form, which is node_id, source, commit, manifest,
// manifest_hash, and the source nested inside, which picks its variant by "kind". Moving a field
// in the declaration would change both the written key order and the meaning of array input.
TEST(PluginMessages, InspectedSourceAndPositions) {
  // Lengths in the errors leave out the type tag. `["plugin_inspected","n",source,"c1",$MAN]` has
  // five elements but is reported as length 4, since the first missing field, manifest_hash, has
  // index 4. With a sixth value after the tag the message changes to "expected 5 elements in
  // sequence". The nested source counts the same way: `["local","/p"]` lacks node_id at index 1
  // and gives length 1.
  const MessageCase cases[] = {
      // No "commit", or a null one, is written without the key.
      {R"($PI$MAN,"manifest_hash":"h"})", R"($PI$MAN,"manifest_hash":"h"})"},
      {R"($PI$MAN,"commit":null,"manifest_hash":"h"})", R"($PI$MAN,"manifest_hash":"h"})"},
      {R"({"type":"plugin_inspected","node_id":"n","source":{"path":"/p","kind":"local","node_id":"$N"},"manifest":$MAN,"manifest_hash":"h","commit":"c1"})",
       R"({"type":"plugin_inspected","node_id":"n","source":{"kind":"local","path":"/p","node_id":"$N"},"commit":"c1","manifest":$MAN,"manifest_hash":"h"})"},
      {R"({"type":"plugin_inspected","node_id":"n","source":{"kind":"svn"},"manifest":$MAN,"manifest_hash":"h"})",
       "error: unknown variant `svn`, expected `git` or `local`"},
      {R"({"type":"plugin_inspected","node_id":"n","source":{"url":"u"},"manifest":$MAN,"manifest_hash":"h"})",
       "error: missing field `kind`"},
      {R"({"type":"plugin_inspected","node_id":"n","source":"git","manifest":$MAN,"manifest_hash":"h"})",
       "error: invalid type: string \"git\", expected internally tagged enum PluginSource"},
      // The source's keys at the outer level are unknown keys there.
      {R"({"type":"plugin_inspected","node_id":"n","kind":"git","url":"u","manifest":$MAN,"manifest_hash":"h"})",
       "error: missing field `source`"},
      {R"({"type":"plugin_inspected","manifest":$MAN,"manifest_hash":"h"})",
       "error: missing field `node_id`"},
      {R"($PI$MAN})", "error: missing field `manifest_hash`"},
      {R"(["plugin_inspected","n",{"kind":"git","url":"u"},"c1",$MAN,"h"])",
       R"({"type":"plugin_inspected","node_id":"n","source":{"kind":"git","url":"u"},"commit":"c1","manifest":$MAN,"manifest_hash":"h"})"},
      {R"(["plugin_inspected","n",{"kind":"git","url":"u"},"c1",$MAN])",
       "error: invalid length 4, expected struct variant ServerMessage::PluginInspected with 5 "
       "elements"},
      // The missing "commit" takes its default before "manifest" is found missing.
      {R"(["plugin_inspected","n",{"kind":"git","url":"u"}])",
       "error: invalid length 3, expected struct variant ServerMessage::PluginInspected with 5 "
       "elements"},
      {R"(["plugin_inspected","n",{"kind":"git","url":"u"},"c1",$MAN,"h",1])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["plugin_inspected","n",["local","/p"],"c1",$MAN,"h"])",
       "error: invalid length 1, expected struct variant PluginSource::Local with 2 elements"},
      {R"(["plugin_inspected","n",["local","/p","$N"],null,$MAN,"h"])",
       R"({"type":"plugin_inspected","node_id":"n","source":{"kind":"local","path":"/p","node_id":"$N"},"manifest":$MAN,"manifest_hash":"h"})"},
  };
  // Key order in the input has no effect on the output. In the local source "path" comes before
  // "kind", and "commit" comes last in the message, yet "kind" is written first in the source and
  // "commit" ahead of "manifest".
  expect_marked(read_and_write, kMarks, cases);
}

// The manifest is stricter than the message around it: a key it does not know is an error even
// with a null value, while the message and the definitions inside the manifest skip unknown keys.
// A new manifest field therefore has to be added to the list of names in the first expected error,
// in its declared place.
TEST(PluginMessages, ManifestRefusesUnknownKeys) {
  // Null is accepted only where a value may be absent, as for min_korvel and mcp, and is then left
  // out of the output. Fields that merely have a default, such as description and views, may be
  // missing but not null. A description of one space is written back, so the text is not trimmed.
  // When several required keys are missing, the first in declared order is named:
  // `{"version":"1"}` lacks both id and name, and the error says `id`.
  const MessageCase cases[] = {
      {R"($PI{"id":"p","name":"P","version":"1","extra":null},"manifest_hash":"h"})",
       "error: unknown field `extra`, expected one of `id`, `name`, `version`, `description`, "
       "`min_korvel`, `views`, `hooks`, `mcp`, `commands`, `time_connectors`, `accounts`"},
      {R"($PI{"id":"p","name":"P","version":"1","min_korvel":null,"mcp":null},"manifest_hash":"h"})",
       R"($PI$MAN,"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","description":null},"manifest_hash":"h"})",
       "error: invalid type: null, expected a string"},
      {R"($PI{"id":"p","name":"P","version":"1","views":null},"manifest_hash":"h"})",
       "error: invalid type: null, expected a sequence"},
      {R"($PI{"version":"1"},"manifest_hash":"h"})", "error: missing field `id`"},
      {R"($PI{"id":"p","name":"P","version":"1","description":" ","min_korvel":"0.9","accounts":["azure_devops"]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","description":" ","min_korvel":"0.9","accounts":["azure_devops"]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","accounts":["github"]},"manifest_hash":"h"})",
       "error: unknown variant `github`, expected `azure_devops`"},
      {R"($PI{"id":"p","name":"P","version":"1","hooks":[],"hooks":[]},"manifest_hash":"h"})",
       "error: duplicate field `hooks`"},
      {R"($PI["p","P","1"],"manifest_hash":"h"})", R"($PI$MAN,"manifest_hash":"h"})"},
      {R"($PI["p","P"],"manifest_hash":"h"})",
       "error: invalid length 2, expected struct PluginManifest with 11 elements"},
      {R"($PI["p","P","1","",null,[],[],null,[],[],[],0],"manifest_hash":"h"})",
       "error: invalid length 12, expected 11 elements in sequence"},
  };
  // In array form the first three values, id, name and version, are enough, and the other eight
  // take their defaults. Two values stop at index 2, where version is required; twelve values are
  // one more than the eleven fields, and the surplus 0 causes the error whatever its value.
  expect_marked(read_and_write, kMarks, cases);
}

// Checks the definitions a manifest can carry: views, hooks, the tool server, commands and time
// connectors. Each has its own rule for which defaults are written and which are left out, so two
// definitions with similar fields may still be written differently.
TEST(PluginMessages, ManifestDefinitions) {
  // The length in an error is the index of the first required field that is missing, not the
  // number of values given. `["main","Hello"]` holds two values, but icon at index 2 and placement
  // at index 3 take their defaults, and run at index 4 is the first that cannot, so the error says
  // 4. For `["c","T","node"]` the required run comes directly next at index 3, and the error says
  // 3.
  const MessageCase cases[] = {
      // A view leaves out its icon when it has none and its placement when it is the sidebar.
      {R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"status","title":"Deploys","color":1,"run":["./bin/view"]}]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"status","title":"Deploys","run":["./bin/view"]}]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","views":[{"run":["v"],"placement":"time","title":"T","id":"i","icon":"clock"}]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"i","title":"T","icon":"clock","placement":"time","run":["v"]}]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","views":[["main","Hello",null,"status",["./view.sh"]]]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"main","title":"Hello","placement":"status","run":["./view.sh"]}]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","views":[["main","Hello"]]},"manifest_hash":"h"})",
       "error: invalid length 4, expected struct PluginViewDef with 5 elements"},
      {R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"i","title":"T","placement":null,"run":[]}]},"manifest_hash":"h"})",
       "error: invalid type: null, expected string or map"},
      {R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"i","title":"T","placement":"Sidebar","run":[]}]},"manifest_hash":"h"})",
       "error: unknown variant `Sidebar`, expected one of `sidebar`, `time`, `status`"},
      {R"($PI{"id":"p","name":"P","version":"1","hooks":[{"event":"session.exited","run":["./bin/on-exit"]}]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","hooks":[{"event":"session.exited","run":["./bin/on-exit"]}]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","hooks":[{"event":"agent.idle"}]},"manifest_hash":"h"})",
       "error: missing field `run`"},
      {R"($PI{"id":"p","name":"P","version":"1","hooks":[["session_exited",[]]]},"manifest_hash":"h"})",
       "error: unknown variant `session_exited`, expected one of `session.started`, "
       "`session.exited`, `agent.idle`, `agent.working`, `chat.turn_completed`, "
       "`task.run_finished`"},
      // The tool server's environment is written in key order, without "env" when empty.
      {R"($PI{"id":"p","name":"P","version":"1","mcp":[["node","server.js"]]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","mcp":{"run":["node","server.js"]}},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","mcp":{"run":["node"],"env":{"B":"2","A":"1"}}},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","mcp":{"run":["node"],"env":{"A":"1","B":"2"}}},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","mcp":{"run":["node"],"env":null}},"manifest_hash":"h"})",
       "error: invalid type: null, expected a map"},
      // A command always writes its mode; a connector its two flags.
      {R"($PI{"id":"p","name":"P","version":"1","commands":[{"id":"c","title":"T","context":"session","run":[],"x":[1]}],"time_connectors":[{"id":"t","name":"N","run":["x"]}]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","commands":[{"id":"c","title":"T","context":"session","run":[],"mode":"background"}],"time_connectors":[{"id":"t","name":"N","run":["x"],"search":false,"pull":false}]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","commands":[["c","T","node",["x"]]],"time_connectors":[["t","N",[],true,true,"settings"]]},"manifest_hash":"h"})",
       R"($PI{"id":"p","name":"P","version":"1","commands":[{"id":"c","title":"T","context":"node","run":["x"],"mode":"background"}],"time_connectors":[{"id":"t","name":"N","run":[],"search":true,"pull":true,"view":"settings"}]},"manifest_hash":"h"})"},
      {R"($PI{"id":"p","name":"P","version":"1","commands":[["c","T","node"]]},"manifest_hash":"h"})",
       "error: invalid length 3, expected struct PluginCommandDef with 5 elements"},
      {R"($PI{"id":"p","name":"P","version":"1","commands":[{"id":"c","title":"T","context":"global","run":[],"mode":null}]},"manifest_hash":"h"})",
       "error: invalid type: null, expected string or map"},
      {R"($PI{"id":"p","name":"P","version":"1","commands":[{"id":"c","title":"T","context":"GLOBAL","run":[]}]},"manifest_hash":"h"})",
       "error: unknown variant `GLOBAL`, expected one of `global`, `session`, `project`, `node`"},
      {R"($PI{"id":"p","name":"P","version":"1","time_connectors":[{"id":"t","name":"N","run":[],"search":"true"}]},"manifest_hash":"h"})",
       "error: invalid type: string \"true\", expected a boolean"},
  };
  // Names of variants match exactly, with case and punctuation: "Sidebar" and "GLOBAL" are
  // refused, and so is "session_exited", because the event is spelled with a dot. The double
  // brackets in `"mcp":[["node","server.js"]]` are needed too: the outer array is the tool server
  // in array form and the inner one its run list.
  expect_marked(read_and_write, kMarks, cases);
}

// A record has eleven fields in this order: id, source, commit, manifest, manifest_hash, enabled,
// applies_to, run_as_users, removed, created_at, updated_at. Here commit and run_as_users are left
// out when they hold nothing, whereas applies_to and removed are written even at their defaults.
TEST(PluginMessages, PluginRecord) {
  // With two values the reader fills commit at index 2 and fails on manifest at index 3. With six
  // values it fills applies_to, run_as_users and removed at indexes 6 to 8 and fails on
  // created_at, so the error says 9. In the full record the time 05:04:05+02:00 is written as
  // 03:04:05Z, the same instant in UTC, and of the two equal keys in run_as_users the later value
  // "ops" remains.
  const MessageCase cases[] = {
      {R"({"type":"plugins","plugins":[$REC]})", R"({"type":"plugins","plugins":[$REC_OUT]})"},
      {R"({"type":"plugins","plugins":[["p",{"kind":"git","url":"u"}]]})",
       "error: invalid length 3, expected struct PluginRecord with 11 elements"},
      {R"({"type":"plugins","plugins":[["p",{"kind":"git","url":"u"},null,$MAN,"h",true]]})",
       "error: invalid length 9, expected struct PluginRecord with 11 elements"},
      {R"({"type":"plugins","plugins":[["p",{"kind":"git","url":"u"},"c",$MAN,"h",false,{"os":["linux"]},{"$N":"svc","$N":"ops"},true,"2026-01-02T05:04:05+02:00","2026-01-02T03:04:05Z"]]})",
       R"({"type":"plugins","plugins":[{"id":"p","source":{"kind":"git","url":"u"},"commit":"c","manifest":$MAN,"manifest_hash":"h","enabled":false,"applies_to":{"os":["linux"]},"run_as_users":{"$N":"ops"},"removed":true,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}]})"},
      {R"({"type":"plugins","plugins":[{"id":"p","source":{"kind":"git","url":"u"},"manifest":$MAN,"manifest_hash":"h","enabled":null,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"}]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"plugins","plugins":[{"id":"p","source":{"kind":"git","url":"u"},"manifest":$MAN,"manifest_hash":"h","manifest_hash":"h"}]})",
       "error: duplicate field `manifest_hash`"},
      {R"({"type":"plugins","plugins":[{"id":"p","source":{"kind":"local","path":"/p","node_id":7}}]})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
  };
  // Faults in a value are reported as they are met, before missing fields are looked for. The
  // record with two manifest_hash keys also lacks enabled and both times, and the one with
  // `"node_id":7` lacks its manifest, but the errors name the duplicate and the wrong type. That
  // node id must be a UUID string, unlike the plain text one at the top of a server message.
  expect_marked(read_and_write, kMarks, cases);
}

// Each status needs only plugin_id and state. The three hook counters are written even when they
// are 0, while error and dir appear only when they have a value, so a missing counter and a
// counter of 0 look the same after one pass.
TEST(PluginMessages, NodeStatus) {
  // Counters are unsigned 64-bit numbers. 18446744073709551615 is 2^64 - 1, the largest of them,
  // and has to come back digit for digit; passing it through a double would round it to 2^64. A
  // value of -1 is the right type but out of range, so its error says "invalid value", while a
  // number given for the text field error says "invalid type".
  const MessageCase cases[] = {
      {R"($PS[{"plugin_id":"p","state":"ready"},["q","not_targeted"]]})",
       R"($PS[{"plugin_id":"p","state":"ready","hook_runs":0,"hook_failures":0,"hook_dropped":0},{"plugin_id":"q","state":"not_targeted","hook_runs":0,"hook_failures":0,"hook_dropped":0}]})"},
      {R"($PS[{"plugin_id":"p","state":"failed","error":null,"dir":"/d","hook_dropped":18446744073709551615}]})",
       R"($PS[{"plugin_id":"p","state":"failed","dir":"/d","hook_runs":0,"hook_failures":0,"hook_dropped":18446744073709551615}]})"},
      {R"($PS[{"plugin_id":"p","state":"Ready"}]})",
       "error: unknown variant `Ready`, expected one of `ready`, `disabled`, `failed`, "
       "`not_targeted`"},
      {R"($PS[{"plugin_id":"p"}]})", "error: missing field `state`"},
      {R"($PS[{"plugin_id":"p","state":"ready","hook_dropped":-1}]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"($PS[{"plugin_id":"p","state":"ready","error":5}]})",
       "error: invalid type: integer `5`, expected a string"},
      {R"($PS[{"plugin_id":"p","state":"ready","hook_runs":1,"hook_runs":2}]})",
       "error: duplicate field `hook_runs`"},
      {R"($PS[["p"]]})",
       "error: invalid length 1, expected struct PluginNodeStatus with 8 elements"},
  };
  // The first case mixes an object and an array in one list, because each element chooses its form
  // by itself. `["q","not_targeted"]` is enough for a status, and `["p"]` fails at index 1, where
  // state has no default.
  expect_marked(read_and_write, kMarks, cases);
}

// The exit code is written as null when there is none, unlike toast and launch, which disappear
// from the output. A reader of the written message can therefore rely on the "exit_code" key but
// not on the other two.
TEST(PluginMessages, CommandFinished) {
  // The exit code is a signed 32-bit number, so -1 passes, and 4294967295 is refused instead of
  // wrapping round to -1. Two array inputs of different length give the same error: after
  // "n","p","c",0 the required output is missing at index 4, and after "n","p","c" the exit code
  // first takes its default at index 3 and output is again missing at index 4. After "n","p" the
  // reader already stops at command_id, index 2.
  const MessageCase cases[] = {
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o"})",
       R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","exit_code":null,"output":"o"})"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","exit_code":-1,"output":"o","toast":{"message":"done"},"launch":{"name":"s","command":"bash","arguments":[],"working_dir":"/w","run_as_user":null}})",
       R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","exit_code":-1,"output":"o","toast":{"message":"done","tone":"neutral"},"launch":{"command":"bash","arguments":[],"working_dir":"/w","name":"s"}})"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","exit_code":4294967295,"output":"o"})",
       "error: invalid value: integer `4294967295`, expected i32"},
      {R"(["plugin_command_finished","n","p","c",0,"o"])",
       R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","exit_code":0,"output":"o"})"},
      {R"(["plugin_command_finished","n","p","c",0])",
       "error: invalid length 4, expected struct variant ServerMessage::PluginCommandFinished with "
       "7 elements"},
      {R"(["plugin_command_finished","n","p","c"])",
       "error: invalid length 4, expected struct variant ServerMessage::PluginCommandFinished with "
       "7 elements"},
      {R"(["plugin_command_finished","n","p"])",
       "error: invalid length 2, expected struct variant ServerMessage::PluginCommandFinished with "
       "7 elements"},
      {R"(["plugin_command_finished","n","p","c",1,"o",["ok","danger"],["bash",["-c","x"],"/w","ann","s"]])",
       R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","exit_code":1,"output":"o","toast":{"message":"ok","tone":"danger"},"launch":{"command":"bash","arguments":["-c","x"],"working_dir":"/w","run_as_user":"ann","name":"s"}})"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","launch":{"command":"bash","arguments":[],"working_dir":"/w"}})",
       "error: missing field `name`"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","launch":{"command":"bash","arguments":null,"working_dir":"/w","name":"s"}})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","launch":["bash",[],"/w"]})",
       "error: invalid length 4, expected struct PluginSessionLaunch with 5 elements"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","toast":{"message":"m","tone":"loud"}})",
       "error: unknown variant `loud`, expected one of `neutral`, `info`, `success`, `warning`, "
       "`danger`"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","toast":{"message":"m","tone":null}})",
       "error: invalid type: null, expected string or map"},
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","toast":{"tone":"info","message":"a","message":"b"}})",
       "error: duplicate field `message`"},
  };
  // In the launch, run_as_user stands before the required name. `["bash",[],"/w"]` therefore
  // passes index 3 by default and fails at index 4, and an array that leaves out the user must put
  // null there to reach the name. A toast without a tone becomes "neutral", but a tone of null is
  // refused, since the field has a default and is not optional.
  expect_marked(read_and_write, kMarks, cases);
}

// The optional plugin_id is declared before the required message. That decides the written order
// and makes array input with a single value ambiguous to the eye, though not to the reader.
TEST(PluginMessages, Error) {
  // `["plugin_error","p"]` takes "p" as the plugin_id and then lacks the message at index 1.
  // `["plugin_error"]` fills plugin_id by default and lacks the same field, so both errors say
  // length 1. A sender using the array form has to write null first when the error belongs to no
  // plugin.
  const MessageCase cases[] = {
      {R"({"type":"plugin_error","message":"m"})", R"({"type":"plugin_error","message":"m"})"},
      {R"({"type":"plugin_error","plugin_id":null,"message":"m"})",
       R"({"type":"plugin_error","message":"m"})"},
      {R"({"type":"plugin_error","plugin_id":"p"})", "error: missing field `message`"},
      {R"(["plugin_error","p","m"])", R"({"type":"plugin_error","plugin_id":"p","message":"m"})"},
      {R"(["plugin_error","p"])",
       "error: invalid length 1, expected struct variant ServerMessage::PluginError with 2 "
       "elements"},
      {R"(["plugin_error"])",
       "error: invalid length 1, expected struct variant ServerMessage::PluginError with 2 "
       "elements"},
      {R"({"type":"plugin_error","plugin_id":"p","message":"m"})",
       R"({"type":"plugin_error","plugin_id":"p","message":"m"})"},
      {R"({"type":"plugin_error","message":"m","plugin_id":"p"})",
       R"({"type":"plugin_error","plugin_id":"p","message":"m"})"},
  };
  // The last two cases hold the same fields in opposite order and expect one identical text, which
  // shows that the output follows the declaration and not the input.
  expect_marked(read_and_write, kMarks, cases);
}

// A reply has two optional parts, view and toast, and may be empty, but the "reply" key itself is
// required. Inside a view, blocks is written even when it is empty, while title and refresh_secs
// are left out when they are missing or null.
TEST(PluginMessages, ViewRendered) {
  // "$RV" already ends with an opened "reply", so `$RV{},"reply":{}}` is the case with that key
  // twice. A refresh_secs of 0 is kept and not treated as missing. The field is an unsigned 32-bit
  // number: 4294967296 is 2^32, one above the largest value, and -5 lies below the range, so both
  // are invalid values, while 1.5 is an invalid type.
  const MessageCase cases[] = {
      // A node id is plain text; an empty reply brings neither page nor notice.
      {R"({"type":"plugin_view_rendered","node_id":"node-a","plugin_id":"deploys","view_id":"status","reply":{}})",
       R"({"type":"plugin_view_rendered","node_id":"node-a","plugin_id":"deploys","view_id":"status","reply":{}})"},
      {R"({"type":"plugin_view_rendered","node_id":"n","plugin_id":"p","view_id":"v"})",
       "error: missing field `reply`"},
      {R"($RV{},"reply":{}})", "error: duplicate field `reply`"},
      {R"($RV[]})", R"($RV{}})"},
      {R"($RV[null,null]})", R"($RV{}})"},
      {R"($RV{"view":{}}})", R"($RV{"view":{"blocks":[]}}})"},
      {R"($RV{"view":{"title":null,"blocks":[],"refresh_secs":0},"toast":["saved","success"]}})",
       R"($RV{"view":{"blocks":[],"refresh_secs":0},"toast":{"message":"saved","tone":"success"}}})"},
      {R"($RV{"view":{"refresh_secs":4294967296}}})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"($RV{"view":{"refresh_secs":-5}}})", "error: invalid value: integer `-5`, expected u32"},
      {R"($RV{"view":{"refresh_secs":1.5}}})",
       "error: invalid type: floating point `1.5`, expected u32"},
      {R"($RV{"view":{"blocks":null}}})", "error: invalid type: null, expected a sequence"},
      {R"($RV{"view":["t",[],1,2]}})", "error: invalid length 4, expected 3 elements in sequence"},
      {R"($RV{"view":{"blocks":[{"type":"heading","text":"a"},{"type":"markdown","text":"b"},{"type":"chart"}]}}})",
       "error: unknown variant `chart`, expected one of `heading`, `markdown`, `kv`, `stats`, "
       "`badges`, `table`, `buttons`, `form`, `calendar`, `error`"},
      {R"($RV{"view":{"blocks":[{"text":"a"}]}}})", "error: missing field `type`"},
      {R"($RV{"view":{"blocks":["heading"]}}})",
       "error: invalid type: string \"heading\", expected internally tagged enum PluginBlock"},
  };
  // One bad block refuses the whole message: the heading and the markdown before the unknown
  // "chart" are not kept. In `"blocks":["heading"]` the brackets belong to the list, so the block
  // itself is a bare string, which is neither an object nor an array with a tag.
  expect_marked(read_and_write, kMarks, cases);
}

// Blocks are told apart by "type", or by the first element in array form, and that tag is not
// counted in lengths: `["calendar"]` is reported as length 0. Unknown keys in a block are skipped,
// as the "level" of a heading shows.
TEST(PluginMessages, ViewBlocks) {
  // Months defaults to 1 and is an unsigned 8-bit number, so 300 is refused because the limit is
  // 255, but 0 passes. Dates are carried as text and not parsed here, so "not a date" comes back
  // unchanged; code that uses a day must be ready for that. A day's outline and dot are written
  // only when true, and a calendar's days and select only when they are not empty.
  const MessageCase cases[] = {
      {R"($RV{"view":{"blocks":[{"type":"calendar","start":"2026-11"},["calendar","2026-11"]]}}})",
       R"($RV{"view":{"blocks":[{"type":"calendar","start":"2026-11","months":1},{"type":"calendar","start":"2026-11","months":1}]}}})"},
      {R"($RV{"view":{"blocks":[["calendar"]]}}})",
       "error: invalid length 0, expected struct variant PluginBlock::Calendar with 4 elements"},
      {R"($RV{"view":{"blocks":[{"type":"calendar","start":"x","months":300}]}}})",
       "error: invalid value: integer `300`, expected u8"},
      {R"($RV{"view":{"blocks":[{"type":"calendar","start":"x","months":0,"days":[{"date":"not a date"},["2026-11-02","warning","due",true,true]],"select":[["Book","book"]]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"calendar","start":"x","months":0,"days":[{"date":"not a date","tone":"neutral"},{"date":"2026-11-02","tone":"warning","label":"due","outline":true,"dot":true}],"select":[{"label":"Book","action":"book","tone":"neutral"}]}]}}})"},
      {R"($RV{"view":{"blocks":[{"type":"form","fields":[]}]}}})", "error: missing field `submit`"},
      {R"($RV{"view":{"blocks":[{"type":"form","fields":[],"submit":null}]}}})",
       "error: invalid type: null, expected struct PluginButton"},
      {R"($RV{"view":{"blocks":[{"type":"table"}]}}})", "error: missing field `columns`"},
      {R"($RV{"view":{"blocks":[{"type":"table","columns":[],"rows":[]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"table","columns":[],"rows":[]}]}}})"},
      {R"($RV{"view":{"blocks":[{"type":"kv","items":null}]}}})",
       "error: invalid type: null, expected a sequence"},
      {R"($RV{"view":{"blocks":[{"type":"stats","items":[{"label":"Healthy","value":12}]}]}}})",
       "error: invalid type: integer `12`, expected a string"},
      {R"($RV{"view":{"blocks":[{"type":"heading","text":"x","level":2},{"type":"error","message":"no data"}]}}})",
       R"($RV{"view":{"blocks":[{"type":"heading","text":"x"},{"type":"error","message":"no data"}]}}})"},
      {R"($RV{"view":{"blocks":[{"type":"heading","text":"x","text":"y"}]}}})",
       "error: duplicate field `text`"},
  };
  // A form must have its submit button, and null is no substitute: the error then names
  // PluginButton as the expected type. Empty rows of a table are written as `[]`, unlike the empty
  // lists of a calendar.
  expect_marked(read_and_write, kMarks, cases);
}

// Covers the parts inside blocks: buttons, table rows, items, form fields and calendar days. Tone
// is written even when it is "neutral", whereas a button's confirm and values and a row's actions
// are left out when empty. Items of a "kv" block have no tone in the output, though those of
// "stats" do.
TEST(PluginMessages, ViewElements) {
  // Repeated keys have two different outcomes. In a struct a second "text" or "hook_runs" is an
  // error, but values is a map, so `{"b":"2","a":"1","b":"3"}` is accepted and becomes
  // `{"a":"1","b":"3"}`. The brackets of `[["db"]]` are a row in array form around its list of
  // cells, and actions takes its default. The value of a form field is text for every kind, so a
  // "number" field with 5 instead of "5" is refused.
  const MessageCase cases[] = {
      {R"($RV{"view":{"blocks":[{"type":"buttons","items":[{"label":"Roll back","action":"rollback","confirm":null},["Deploy","deploy"]]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"buttons","items":[{"label":"Roll back","action":"rollback","tone":"neutral"},{"label":"Deploy","action":"deploy","tone":"neutral"}]}]}}})"},
      // Values are written in key order; a repeated key keeps its last value.
      {R"($RV{"view":{"blocks":[{"type":"buttons","items":[{"label":"Redeploy","action":"redeploy","confirm":"Sure?","values":{"b":"2","a":"1","b":"3"}}]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"buttons","items":[{"label":"Redeploy","action":"redeploy","tone":"neutral","confirm":"Sure?","values":{"a":"1","b":"3"}}]}]}}})"},
      {R"($RV{"view":{"blocks":[{"type":"buttons","items":[{"label":"a","action":"b","tone":null}]}]}}})",
       "error: invalid type: null, expected string or map"},
      {R"($RV{"view":{"blocks":[{"type":"buttons","items":[["Deploy"]]}]}}})",
       "error: invalid length 1, expected struct PluginButton with 5 elements"},
      {R"($RV{"view":{"blocks":[{"type":"table","columns":["name","state"],"rows":[{"cells":["web","live"],"actions":[]},[["db"]]]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"table","columns":["name","state"],"rows":[{"cells":["web","live"]},{"cells":["db"]}]}]}}})"},
      {R"($RV{"view":{"blocks":[{"type":"table","columns":[],"rows":[{"cells":["web"],"actions":null}]}]}}})",
       "error: invalid type: null, expected a sequence"},
      {R"($RV{"view":{"blocks":[{"type":"kv","items":[["Region","eu"]]},{"type":"stats","items":[["Healthy","12"]]},{"type":"badges","items":[["v1.42"],{"text":"beta","tone":"info","color":{"r":1}}]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"kv","items":[{"label":"Region","value":"eu"}]},{"type":"stats","items":[{"label":"Healthy","value":"12","tone":"neutral"}]},{"type":"badges","items":[{"text":"v1.42","tone":"neutral"},{"text":"beta","tone":"info"}]}]}}})"},
      // A form field: only name, label and kind are needed; the option array is [value, label].
      {R"($RV{"view":{"blocks":[{"type":"form","fields":[{"name":"env","label":"Env","kind":"select","value":null},["n","N","password","x","hint",[["prod","Production"]],true]],"submit":["Go","go"]}]}}})",
       R"($RV{"view":{"blocks":[{"type":"form","fields":[{"name":"env","label":"Env","kind":"select","required":false},{"name":"n","label":"N","kind":"password","value":"x","placeholder":"hint","options":[{"value":"prod","label":"Production"}],"required":true}],"submit":{"label":"Go","action":"go","tone":"neutral"}}]}}})"},
      {R"($RV{"view":{"blocks":[{"type":"form","fields":[{"name":"n","label":"N","kind":"checkbox","required":null}],"submit":["Go","go"]}]}}})",
       "error: invalid type: null, expected a boolean"},
      {R"($RV{"view":{"blocks":[{"type":"form","fields":[{"name":"n","label":"N","kind":"number","value":5}],"submit":["Go","go"]}]}}})",
       "error: invalid type: integer `5`, expected a string"},
      {R"($RV{"view":{"blocks":[{"type":"form","fields":[["a","b"]],"submit":["Go","go"]}]}}})",
       "error: invalid length 2, expected struct PluginField with 7 elements"},
      {R"($RV{"view":{"blocks":[{"type":"calendar","start":"x","days":[[]]}]}}})",
       "error: invalid length 0, expected struct PluginCalendarDay with 5 elements"},
      {R"($RV{"view":{"blocks":[{"type":"calendar","start":"x","days":[{"date":"d","tone":"red"}]}]}}})",
       "error: unknown variant `red`, expected one of `neutral`, `info`, `success`, `warning`, "
       "`danger`"},
  };
  // A form field in array form runs name, label, kind, value, placeholder, options, required. With
  // `["a","b"]` the reader fails at index 2, where kind is missing, and `[]` as a calendar day
  // fails at index 0, its date. Required is written even when false and may not be null, while a
  // null value is simply left out.
  expect_marked(read_and_write, kMarks, cases);
}

// Here the messages pass through `read_and_write_value`, and the keys come out in ascending order
// at every level instead of in declared order. "type" therefore lands near the end, and in the
// manifest "version" comes before "views".
TEST(PluginMessages, HandedOnAsJsonValues) {
  // Only the order differs from the direct writing. The missing exit code is still null, months is
  // still 1, the three counters are still 0, and an empty env or a missing icon is still left out.
  // A change to the rule for leaving out a field has to hold on both paths.
  const MessageCase cases[] = {
      {R"({"type":"plugin_command_finished","node_id":"n","plugin_id":"p","command_id":"c","output":"o","toast":["m"]})",
       R"({"command_id":"c","exit_code":null,"node_id":"n","output":"o","plugin_id":"p","toast":{"message":"m","tone":"neutral"},"type":"plugin_command_finished"})"},
      {R"($PI{"id":"p","name":"P","version":"1","views":[{"id":"i","title":"T","run":["v"]}],"mcp":{"run":[]}},"manifest_hash":"h"})",
       R"({"manifest":{"id":"p","mcp":{"run":[]},"name":"P","version":"1","views":[{"id":"i","run":["v"],"title":"T"}]},"manifest_hash":"h","node_id":"n","source":{"kind":"git","url":"u"},"type":"plugin_inspected"})"},
      {R"($RV{"view":{"blocks":[{"type":"calendar","start":"x","days":[{"date":"d"}]},{"type":"form","fields":[["n","N","text"]],"submit":["Go","go"]}]}}})",
       R"({"node_id":"n","plugin_id":"p","reply":{"view":{"blocks":[{"days":[{"date":"d","tone":"neutral"}],"months":1,"start":"x","type":"calendar"},{"fields":[{"kind":"text","label":"N","name":"n","required":false}],"submit":{"action":"go","label":"Go","tone":"neutral"},"type":"form"}]}},"type":"plugin_view_rendered","view_id":"v"})"},
      {R"($PS[["p","ready"]]})",
       R"({"items":[{"hook_dropped":0,"hook_failures":0,"hook_runs":0,"plugin_id":"p","state":"ready"}],"node_id":"n","type":"plugin_status"})"},
  };
  // The expected texts are spelled out without marks because "$PI", "$PS" and "$RV" put "type"
  // first, which does not fit the sorted order.
  expect_marked(read_and_write_value, kMarks, cases);
}

// Client requests treat an absent node_id differently from other optional fields: it is written as
// null, while git_ref, params and the parts of a target are left out. The key is present whether
// the request omitted it or gave null.
TEST(PluginMessages, RequestsWrittenAsSent) {
  // The written order is the declared one, so git_ref comes before node_id for "inspect_plugin",
  // and node_id before action for "plugin_view_action". A target is written even when empty, as
  // `{}`; its null session_id is dropped and project_id goes ahead of dir. An empty string among
  // the values is kept, since only a missing or empty map counts as nothing.
  const MessageCase cases[] = {
      {R"({"type":"list_plugins"})", R"({"type":"list_plugins"})"},
      {R"({"type":"inspect_plugin","source":{"kind":"git","url":"u"}})",
       R"({"type":"inspect_plugin","source":{"kind":"git","url":"u"},"node_id":null})"},
      {R"({"type":"inspect_plugin","node_id":"$N","git_ref":"main","source":{"kind":"local","path":"/p","node_id":"$N"}})",
       R"({"type":"inspect_plugin","source":{"kind":"local","path":"/p","node_id":"$N"},"git_ref":"main","node_id":"$N"})"},
      {R"({"type":"save_plugin","plugin":$REC})", R"({"type":"save_plugin","plugin":$REC_OUT})"},
      {R"({"type":"remove_plugin","id":"p"})", R"({"type":"remove_plugin","id":"p"})"},
      {R"({"type":"get_plugin_status","node_id":null})",
       R"({"type":"get_plugin_status","node_id":null})"},
      {R"({"type":"get_plugin_log","plugin_id":"p","node_id":"$N"})",
       R"({"type":"get_plugin_log","plugin_id":"p","node_id":"$N"})"},
      // No parameters: no "params" key; several: in ascending key order.
      {R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","params":{}})",
       R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","node_id":null})"},
      {R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","params":{"z":"1","a":"2","m":"3"}})",
       R"({"type":"render_plugin_view","plugin_id":"p","view_id":"v","node_id":null,"params":{"a":"2","m":"3","z":"1"}})"},
      {R"({"type":"plugin_view_action","plugin_id":"p","view_id":"v","action":"save","values":{"b":"","a":"x"}})",
       R"({"type":"plugin_view_action","plugin_id":"p","view_id":"v","node_id":null,"action":"save","values":{"a":"x","b":""}})"},
      {R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c","node_id":"$N","target":{}})",
       R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c","node_id":"$N","target":{}})"},
      {R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c","target":{"dir":"/w","session_id":null,"project_id":"$N"}})",
       R"({"type":"run_plugin_command","plugin_id":"p","command_id":"c","node_id":null,"target":{"project_id":"$N","dir":"/w"}})"},
  };
  // Saving a plugin uses the same record marks as the server's "plugin_saved", so a record has to
  // gain the same default keys in both directions.
  expect_marked(read_and_write_client, kMarks, cases);
}

// A view's form may hold password fields, so the values of an action stay out of its
// diagnostic text.
TEST(PluginMessages, ActionValuesHiddenInDiagnosticText) {
  // The input carries a password under values, and the expected text has `[redacted]` in place of
  // the whole map, so not even the key names show. The other fields, the action "login" among
  // them, remain readable, and the missing node id appears as `None`.
  const MessageCase cases[] = {
      {R"({"type":"plugin_view_action","plugin_id":"p","view_id":"v","action":"login","values":{"password":"hunter2"}})",
       "PluginViewAction { plugin_id: \"p\", view_id: \"v\", node_id: None, action: \"login\", "
       "values: [redacted] }"},
  };
  // `read_and_diag_client` yields the diagnostic text, not JSON. The values must still be written
  // in full when the request is sent, which the "save" case in RequestsWrittenAsSent covers, so
  // hiding them belongs in the diagnostic text alone.
  expect_marked(read_and_diag_client, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
