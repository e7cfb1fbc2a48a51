// Values of declared types read from parsed JSON values (front-end arguments, records the
// desktop keeps), by the type's name: each is also written into a JSON value and must read back
// the same. An object arrives with each key once and is visited in byte order of its keys.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U", "$V": two ids; "$T": a time as written.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$V", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2024-05-01T08:00:00Z"},
};

// The reader is chosen by the type's name given as text, so a misspelt name is found when the test
// runs and not by the compiler.
TEST(ValueRoad, ReadsByTypeNameAndComesBackThroughAValue) {
  // The cut text is 15 characters long, which gives column 15. It fails in the JSON parser before
  // ActorRef plays a part, so this error has a line and a column. A missing team_shared is read as
  // false and written.
  const MessageCase actors[] = {
      // A repeated key: the parsed value keeps the later one, where a node message is refused.
      {R"({"account":"a","account":"b"})", R"({"account":"b","team_shared":false})"},
      {R"({"account":"a",)", "error: EOF while parsing a value at line 1 column 15"},
  };
  expect_value_cases("ActorRef", actors);
  // 1e39 is beyond f32: it reads as infinity, which is written as null and so does not come
  // back.
  const MessageCase layouts[] = {
      {R"({"id":"$U","name":"m","tree":{"type":"split","direction":"vertical","ratio":1e39,"children":[]}})",
       R"(error: written value {"id":"$U","name":"m","tree":{"type":"split","direction":"vertical",)"
       R"("ratio":null,"children":[]}} reads back as: invalid type: null, expected f32)"},
  };
  // The largest f32 is about 3.4e38. The expected error quotes the written value and then the
  // reason from the second read, so a change in how WorkspaceLayout is written changes this text
  // too.
  expect_value_cases("WorkspaceLayout", kMarks, layouts);
  // An unknown name still gives something that can be called with a text, and the answer starts
  // with "no type". FuzzSeedsReadAndComeBack looks for these words to tell a bad type name from a
  // good result.
  EXPECT_EQ(read_value_as("NoSuchType")("{}"), "no type NoSuchType");
}

TEST(ValueRoad, RecordsInObjectForm) {
  // fingerprint may be missing or null and is written as null in both cases; key must be a string.
  // The unknown "x" is skipped without an error. A bare string or null is neither object nor
  // array, so the error names the record type and no field.
  const MessageCase marks[] = {
      {R"({"key":"k"})", R"({"key":"k","fingerprint":null})"},
      {R"({"key":"k","fingerprint":null,"x":[1]})", R"({"key":"k","fingerprint":null})"},
      {R"({"fingerprint":"f","key":"k"})", R"({"key":"k","fingerprint":"f"})"},
      // A key in another case is unknown, so the key it meant is missing.
      {R"({"Key":"k"})", "error: missing field `key`"},
      {R"({"key":null})", "error: invalid type: null, expected a string"},
      {R"({"key":1})", "error: invalid type: integer `1`, expected a string"},
      {R"("k")", R"(error: invalid type: string "k", expected struct ReadMarkUpdate)"},
      {"null", "error: invalid type: null, expected struct ReadMarkUpdate"},
  };
  expect_value_cases("ReadMarkUpdate", kMarks, marks);
  // Of two bad keys, the one that sorts first is reported; of two missing keys, the first
  // declared.
  const MessageCase drafts[] = {
      {R"({"wait_idle":null,"press_enter":null,"text":"t","trigger":{"kind":"when_exits","session_id":"$U"}})",
       "error: invalid type: null, expected a boolean"},
      {R"({"delay_seconds":-1,"text":1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"wait_idle":true})", "error: missing field `text`"},
  };
  // In the second case "delay_seconds" sorts before "text", so the u32 error is reported and the
  // wrong text is not reached. A wrong value stops the read before missing keys are looked for:
  // trigger is missing there too and is not mentioned. In the third case text and trigger are
  // missing, and text is declared first.
  expect_value_cases("ScheduledSendDraft", kMarks, drafts);
}

TEST(ValueRoad, NumbersKeepTheirKind) {
  // The way a number is written decides its kind: 5.0 and 1e3 are floats and are refused for an
  // i64, though their values are whole. 9223372036854775807 is the largest i64. One more still
  // fits an unsigned 64-bit integer, so it is reported as an integer out of range, while
  // 18446744073709551616, which is 2 to the power of 64, fits neither and is reported as a float.
  // A missing until is left out of the written filter and not written as null.
  const MessageCase filters[] = {
      {R"({"since":-1,"until":0})", R"({"since":-1,"until":0})"},
      {R"({"since":9223372036854775807})", R"({"since":9223372036854775807})"},
      {R"({"since":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"since":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
      {R"({"since":5.0})", "error: invalid type: floating point `5.0`, expected i64"},
      {R"({"since":1e3})", "error: invalid type: floating point `1000.0`, expected i64"},
      {R"({"since":"5"})", R"(error: invalid type: string "5", expected i64)"},
      // An integer beyond both integer ranges is a float.
      {R"({"since":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e19`, expected i64"},
  };
  expect_value_cases("GitLogFilter", filters);
  // port is a u16, so 65535 is the largest value. A missing port is filled with 22, as
  // SshArguments shows, but null does not count as missing and is refused. The required keys are
  // present, so port alone decides these cases.
  const MessageCase ports[] = {
      {R"({"id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T","port":70000})",
       "error: invalid value: integer `70000`, expected u16"},
      {R"({"id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T","port":-1})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
       R"("created_at":"$T","updated_at":"$T","port":null})",
       "error: invalid type: null, expected u16"},
  };
  expect_value_cases("SshConnection", kMarks, ports);
}

TEST(ValueRoad, RecordsInArrayForm) {
  // An array gives fields by position. Only text and trigger are required, so two elements are
  // enough and the defaults 0, true and true are written for the rest. The fourth place holds an
  // optional field, here null, which is not written. ["t"] fails because it lacks the trigger. A
  // seventh element is refused, unlike an unknown key in an object, which is skipped.
  const MessageCase drafts[] = {
      {R"(["t",{"kind":"when_exits","session_id":"$U"}])",
       R"({"text":"t","trigger":{"kind":"when_exits","session_id":"$U"},"delay_seconds":0,"press_enter":true,"wait_idle":true})"},
      {R"(["t",{"kind":"when_exits","session_id":"$U"},5,null,false,false])",
       R"({"text":"t","trigger":{"kind":"when_exits","session_id":"$U"},"delay_seconds":5,"press_enter":false,"wait_idle":false})"},
      {"[]", "error: invalid length 0, expected struct ScheduledSendDraft with 6 elements"},
      {R"(["t"])", "error: invalid length 1, expected struct ScheduledSendDraft with 6 elements"},
      {R"(["t",{"kind":"when_exits","session_id":"$U"},5,null,false,false,1])",
       "error: invalid length 7, expected fewer elements in array"},
  };
  expect_value_cases("ScheduledSendDraft", kMarks, drafts);
  // A record with nothing required reads from any shorter array, the empty one included.
  const MessageCase settings[] = {
      {"[]", "$NONE,\"accept_agent_messages\":true}"},
      {"{}", "$NONE,\"accept_agent_messages\":true}"},
      {R"([null,null,null,null,[],null,false])",
       R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,)"
       R"("mcp_servers":[],"run_as_user":null,"accept_agent_messages":false})"},
      {"[null,null,null,null,null,null,true,8]",
       "error: invalid length 8, expected fewer elements in array"},
  };
  // "$NONE" is the written form of six unset fields without the closing brace, so a case adds just
  // the last field. The array with [] in fifth place comes back with [] and not with null: an
  // empty list of mcp_servers is kept apart from an unset one. The array of eight has one element
  // more than there are fields.
  const std::pair<std::string_view, std::string_view> nothing_set[] = {
      {"$NONE", R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,)"
                R"("mcp_servers":null,"run_as_user":null)"}};
  expect_value_cases("AgentSettings", nothing_set, settings);
}

TEST(ValueRoad, UuidsAndTimesInTheirAcceptedForms) {
  // Upper case, no hyphens, braces and the "urn:uuid:" prefix are four ways to give one id, and it
  // is written back in lower case with hyphens, which is "$U". A string of the wrong length fails
  // in the UUID parser, whereas the number 7 is refused for not being a string. For {} the first
  // declared key, name, is reported.
  const MessageCase uploads[] = {
      {R"({"name":"n","upload_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"67e5504410b1426f9247bb680e5fe0c8"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       R"({"name":"n","upload_id":"$U"})"},
      {R"({"name":"n","upload_id":"67e55044"})",
       "error: UUID parsing failed: invalid length: found 8"},
      {R"({"name":"n","upload_id":7})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"upload_id":"$U"})", "error: missing field `name`"},
      {"{}", "error: missing field `name`"},
  };
  expect_value_cases("AgentFileUpload", kMarks, uploads);
  // Times are written in UTC with a Z: 09:00 at +01:00 becomes 08:00Z, which is "$T". A space for
  // the T and a lower-case "utc" are accepted on reading. The fraction .5 is written as .500, and
  // a whole second without a fraction. archived and removed are filled in as false.
  const MessageCase projects[] = {
      {R"({"id":"$U","name":"n","color":"c","created_at":"2024-05-01T09:00:00+01:00",)"
       R"("updated_at":"2024-05-01 08:00:00.5 utc"})",
       R"({"id":"$U","name":"n","color":"c","archived":false,"removed":false,)"
       R"("created_at":"$T","updated_at":"2024-05-01T08:00:00.500Z"})"},
      {R"({"id":"$U","name":"n","color":"c","created_at":"$T","updated_at":5})",
       "error: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"({"id":"$U","name":"n","color":"c","created_at":"$T","updated_at":"yesterday"})",
       "error: input contains invalid characters"},
      {R"({"id":"$U","name":"n","created_at":"$T","updated_at":"$T","client":null})",
       "error: missing field `color`"},
  };
  expect_value_cases("TimeProject", kMarks, projects);
}

TEST(ValueRoad, UnitEnumsAsTextOrSingleKeyObject) {
  // A variant is read from its name as text or from an object with that name as its one key and
  // null as the value, and is written as text. {} and an object with both roles give the same
  // error, though both names are known. Case matters, so "Owner" is unknown.
  const MessageCase roles[] = {
      {R"("owner")", R"("owner")"},
      {R"({"owner":null})", R"("owner")"},
      {R"({"owner":1})", "error: invalid type: integer `1`, expected unit"},
      // A node message also takes an empty object in place of null; a parsed value does not.
      {R"({"owner":{}})", "error: invalid type: map, expected unit"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"member":null,"owner":null})",
       "error: invalid value: map, expected map with a single key"},
      {R"("Owner")", "error: unknown variant `Owner`, expected `member` or `owner`"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
      {"null", "error: invalid type: null, expected string or map"},
  };
  expect_value_cases("MemberRole", roles);
  // The error lists the known variants in a form that depends on their number: one is named alone,
  // two are joined by "or", and more follow "one of". The three tables of this test show these
  // three forms.
  const MessageCase kinds[] = {
      {R"("azure_devops")", R"("azure_devops")"},
      {R"("github")", "error: unknown variant `github`, expected `azure_devops`"},
  };
  expect_value_cases("PluginAccountKind", kinds);
  const MessageCase refs[] = {
      {R"("Head")",
       "error: unknown variant `Head`, expected one of `head`, `local`, `remote`, `tag`"},
  };
  expect_value_cases("GitRefKind", refs);
}

TEST(ValueRoad, TaggedEnumsFindTheirTagAnywhere) {
  // The tag is found after other keys too, and keys the variant does not use are dropped. In array
  // form the tag is the first element, so [] is reported as a missing kind. A bare string is not
  // taken, in contrast to enums without data such as MemberRole.
  const MessageCase runs[] = {
      {R"({"kind":"rerun","x":1})", R"({"kind":"rerun"})"},
      {R"({"a":1,"kind":"rerun"})", R"({"kind":"rerun"})"},
      {R"(["cancel"])", R"({"kind":"cancel"})"},
      {R"({"kind":5})", "error: invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"Rerun"})",
       "error: unknown variant `Rerun`, expected one of `rerun_failed`, `rerun`, `cancel`"},
      {R"({"type":"rerun"})", "error: missing field `kind`"},
      {"[]", "error: missing field `kind`"},
      {R"("rerun")",
       R"(error: invalid type: string "rerun", expected internally tagged enum GithubRunAction)"},
  };
  expect_value_cases("GithubRunAction", runs);
  // "chat" is a second name of the agent variant.
  const MessageCase targets[] = {
      {R"({"agent_id":"$U","kind":"chat"})", R"({"kind":"agent","agent_id":"$U"})"},
      {R"({"kind":"agent","agent_id":"$U"})", R"({"kind":"agent","agent_id":"$U"})"},
      {R"({"kind":"later"})",
       "error: unknown variant `later`, expected one of `agent`, `chat`, `session`"},
  };
  // The variant is written under its first name, agent, whichever name was read, and with the tag
  // before agent_id. The second name still appears in the error's list of known variants.
  expect_value_cases("ScheduleTarget", kMarks, targets);
  // The tag's key belongs to the type: it is "mode" here and "method" for SshAuthMethod, so "kind"
  // is just an unknown key and the tag counts as missing. A "secret" given with "clear" is not
  // written back.
  const MessageCase requests[] = {
      {R"({"mode":"clear","secret":"s"})", R"({"mode":"clear"})"},
      {R"({"kind":"clear"})", "error: missing field `mode`"},
  };
  expect_value_cases("PairingSecretRequest", requests);
  const MessageCase auths[] = {
      {R"({"kind":"agent"})", "error: missing field `method`"},
  };
  expect_value_cases("SshAuthMethod", auths);
  // The variant decides which keys are needed: project_id is dropped for user and required for
  // project.
  const MessageCase scopes[] = {
      {R"({"project_id":"$U","kind":"user"})", R"({"kind":"user"})"},
      {R"({"kind":"project"})", "error: missing field `project_id`"},
  };
  expect_value_cases("AgentDocScope", kMarks, scopes);
}

// The type fuzz target's seeds for this road (a type name, a line break, a JSON text) each
// read and come back through a JSON value.
TEST(ValueRoad, FuzzSeedsReadAndComeBack) {
  std::size_t seeds = 0;
  // KORVEL_VALUE_TYPE_SEEDS names the directory of seeds. Its subdirectories are not entered, and
  // a directory that cannot be opened throws here.
  for (const auto& file : std::filesystem::directory_iterator(KORVEL_VALUE_TYPE_SEEDS)) {
    std::ifstream in(file.path());
    std::string type;
    // Takes the type name and drops the line break, which leaves the stream at the start of the
    // JSON text. That text may itself run over several lines, so the rest is copied whole.
    std::getline(in, type);
    std::stringstream text;
    text << in.rdbuf();
    const std::string result = read_value_as(type)(text.str());
    // Seeds have no expected text; the check is that the result is no error. A good result is
    // JSON, which cannot begin with "error" or "no type", so looking at the first letters is
    // enough. EXPECT_FALSE lets the loop go on, and a bad seed is shown by its path.
    EXPECT_FALSE(result.starts_with("error") || result.starts_with("no type"))
        << file.path() << ": " << result;
    ++seeds;
  }
  // Without this check the test would pass on an empty directory, having read nothing.
  EXPECT_GT(seeds, 0u);
}

// Marks for the tables below: the required keys of records, so that a case shows only what it
// adds. "$U" and "$T" as above.
const std::pair<std::string_view, std::string_view> kRecordMarks[] = {
    {"$ASSET", R"("id":"$U","name":"a","kind":"skill","scope":{"kind":"user"},"files":[],)"
               R"("created_at":"$T","updated_at":"$T")"},
    {"$ENTRY", R"("id":"$U","start":"$T","created_at":"$T","updated_at":"$T")"},
    {"$CONN", R"("id":"$U","name":"n","host":"h","username":"u","auth":{"method":"agent"},)"
              R"("created_at":"$T","updated_at":"$T")"},
    {"$ACCOUNT", R"("id":"$U","name":"n","host_node_id":"$U")"},
    {"$MANIFEST", R"("id":"p","name":"n","version":"1")"},
    {"$DOC", R"("id":"$U","scope":{"kind":"user"},"created_at":"$T","updated_at":"$T")"},
    {"$APP", R"("app":{"version":"v","platform":"p","form_factor":"f"})"},
    {"$KNOW", R"("id":"$U","kind":"lesson","status":"proposed","name":"n","body":"b",)"
              R"("created_at":"$T","updated_at":"$T")"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2024-05-01T08:00:00Z"},
};

// Binds a table to kRecordMarks, so that the tests below name just the type and the cases. The
// table is taken by reference to an array, which lets N be deduced from it; a pointer or a vector
// would not match. In the marks, "$U" and "$T" stand last because the texts before them contain
// them.
template <std::size_t N>
void expect_records(std::string_view type, const MessageCase (&cases)[N]) {
  expect_value_cases(type, kRecordMarks, cases);
}

TEST(ValueRoad, NodeCommandsTrustZonesAndScreenPoints) {
  // args and enabled may be missing and are then written as [] and true. null is a value of the
  // wrong kind and does not ask for that default.
  const MessageCase commands[] = {
      {R"({"name":"n","program":"p"})", R"({"name":"n","program":"p","args":[],"enabled":true})"},
      {R"({"name":"n","program":"p","enabled":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"name":"n"})", "error: missing field `program`"},
  };
  expect_records("NodeCommand", commands);
  const MessageCase zones[] = {
      {R"({"id":"$U","name":"z"})", R"({"id":"$U","name":"z","controlled_by":[]})"},
      {R"({"name":"z"})", "error: missing field `id`"},
      {R"("z")", R"(error: invalid type: string "z", expected struct TrustZone)"},
  };
  expect_records("TrustZone", zones);
  // Coordinates are f64, so whole numbers are taken and written with a fraction, 10 as 10.0. The
  // reverse does not hold: an integer field refuses 5.0, as NumbersKeepTheirKind shows.
  const MessageCase points[] = {
      {R"({"x":10,"y":20.5})", R"({"x":10.0,"y":20.5})"},
      {"[10,-5.5]", R"({"x":10.0,"y":-5.5})"},
      {R"({"x":10})", "error: missing field `y`"},
      {R"({"x":"1","y":2})", R"(error: invalid type: string "1", expected f64)"},
  };
  expect_records("ScreenPoint", points);
}

TEST(ValueRoad, AgentAssetsAndTheirApplicability) {
  // "$ASSET" leaves out providers, which is required, so a case without it fails with that name.
  // An applies_to with nothing in it is written as {}, and it may be missing from the input but
  // not null. Its array form has the order os, nodes, users, providers. A fault deep inside, such
  // as "yes" for binary in a file, fails the whole record.
  const MessageCase assets[] = {
      {R"({$ASSET,"providers":[]})",
       R"({"id":"$U","scope":{"kind":"user"},"kind":"skill","name":"a","files":[],"providers":[],)"
       R"("applies_to":{},"created_at":"$T","updated_at":"$T","deleted":false})"},
      {R"({$ASSET,"providers":[],"applies_to":[["linux"],["$U"],["u"],["p"]]})",
       R"({"id":"$U","scope":{"kind":"user"},"kind":"skill","name":"a","files":[],"providers":[],)"
       R"("applies_to":{"os":["linux"],"nodes":["$U"],"users":["u"],"providers":["p"]},)"
       R"("created_at":"$T","updated_at":"$T","deleted":false})"},
      {R"({$ASSET,"providers":[],"applies_to":null})",
       "error: invalid type: null, expected struct AgentApplicability"},
      {R"({$ASSET})", "error: missing field `providers`"},
      {R"({"kind":"skill"})", "error: missing field `id`"},
      {R"({$ASSET,"providers":[],"files":[{"path":"p","content":"c","binary":"yes"}]})",
       R"(error: invalid type: string "yes", expected a boolean)"},
      {R"({$ASSET,"providers":[],"applies_to":{"os":["Linux"]}})",
       "error: unknown variant `Linux`, expected one of `linux`, `windows`, `macos`"},
      {R"({$ASSET,"providers":[],"applies_to":{"os":null}})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_records("AgentAssetRecord", assets);
  const MessageCase files[] = {
      {R"({"path":"p","content":"c"})",
       R"({"path":"p","content":"c","executable":false,"binary":false})"},
      {R"(["p","c",true])", R"({"path":"p","content":"c","executable":true,"binary":false})"},
      {R"({"content":"c"})", "error: missing field `path`"},
  };
  expect_records("AgentAssetFile", files);
}

TEST(ValueRoad, MapsKeepTheirKeyForms) {
  // The two keys of one UUID differ first at "E" and "e". "E" sorts before "e", so "A" is stored
  // first and then replaced by "b", and the written key is the lower-case form. A key that is no
  // UUID fails the whole record. A map has no array form, so [] is refused here, though records
  // accept arrays.
  const MessageCase vars[] = {
      {R"({"updated_at":"$T"})",
       R"({"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},)"
       R"("updated_at":"$T"})"},
      {"{}", "error: missing field `updated_at`"},
      // Two texts of one UUID are one key; the text that sorts last in byte order wins.
      {R"({"updated_at":"$T","project_title_instructions":)"
       R"({"67E55044-10B1-426F-9247-BB680E5FE0C8":"A","$U":"b"}})",
       R"({"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{"$U":"b"},)"
       R"("updated_at":"$T"})"},
      {R"({"updated_at":"$T","nodes":{"$U":{"k":1}}})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"updated_at":"$T","nodes":{"67e55044":{}}})",
       "error: UUID parsing failed: invalid length: found 8"},
      {R"({"updated_at":"$T","defaults":[]})", "error: invalid type: sequence, expected a map"},
  };
  expect_records("AgentVarsRecord", vars);
  // Text keys are kept as given and written in byte order.
  const MessageCase members[] = {
      {R"({"account_id":"a","display_name":"d","os_users":{"b":["x"],"a":[]}})",
       R"({"account_id":"a","display_name":"d","role":"member",)"
       R"("os_users":{"a":[],"b":["x"]}})"},
      {R"({"account_id":"a","display_name":"d","os_users":{"b":"x"}})",
       R"(error: invalid type: string "x", expected a sequence)"},
      {R"({"account_id":"a","display_name":"d","os_users":null})",
       "error: invalid type: null, expected a map"},
  };
  expect_records("ClusterMember", members);
  // values takes JSON of differing shapes and keeps the kinds of its numbers, 1 as 1 and 2.5 as
  // 2.5, and a null inside a list. The map itself must be an object. updated_at is an i64 here, 0
  // when missing, and not a time text as in AgentVarsRecord.
  const MessageCase preferences[] = {
      {"{}", R"({"values":{},"updated_at":0})"},
      {R"({"values":{"b":{"z":[1,2.5,null]},"a":true}})",
       R"({"values":{"a":true,"b":{"z":[1,2.5,null]}},"updated_at":0})"},
      {R"({"values":[]})", "error: invalid type: sequence, expected a map"},
      {R"({"updated_at":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
  };
  expect_records("ClusterPreferences", preferences);
}

TEST(ValueRoad, AgentCommandArguments) {
  // accept_chat_messages is a second name of accept_agent_messages. The parsed value holds each
  // key once, but these are two different keys for one field, so giving both is refused as a
  // duplicate and neither wins.
  const MessageCase settings[] = {
      {R"({"accept_chat_messages":false})",
       R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,)"
       R"("mcp_servers":null,"run_as_user":null,"accept_agent_messages":false})"},
      {R"({"accept_agent_messages":true,"accept_chat_messages":false})",
       "error: duplicate field `accept_agent_messages`"},
      {R"({"accept_agent_messages":null})", "error: invalid type: null, expected a boolean"},
      {R"({"mcp_servers":"x"})", R"(error: invalid type: string "x", expected a sequence)"},
  };
  expect_records("AgentSettings", settings);
  // node_id and node_label may be missing and are written as null, ahead of path. With neither
  // path nor kind given, path is reported because it is declared first.
  const MessageCase attachments[] = {
      {R"({"path":"p","kind":"dir","node_id":null})",
       R"({"node_id":null,"node_label":null,"path":"p","kind":"dir"})"},
      {R"({"node_id":null})", "error: missing field `path`"},
      {R"({"path":"p","kind":"folder"})",
       "error: unknown variant `folder`, expected `file` or `dir`"},
  };
  expect_records("AgentAttachmentInput", attachments);
  const MessageCase cursors[] = {
      {R"({"seq":-1,"entry_id":"$U"})", R"({"seq":-1,"entry_id":"$U"})"},
      {R"({"seq":5.0,"entry_id":"$U"})", "error: invalid type: floating point `5.0`, expected i64"},
      {"{}", "error: missing field `seq`"},
  };
  expect_records("AgentHistoryCursor", cursors);
}

TEST(ValueRoad, TimeTrackingArguments) {
  // Unset optional fields such as end and project_id are left out when written, but an owner given
  // as {} is set and comes back with team_shared filled in. description and tags may be missing
  // but refuse null, whereas end and project_id take it. The kind of a source may come last in the
  // input and is written first.
  const MessageCase entries[] = {
      {R"({$ENTRY})",
       R"({"id":"$U","description":"","start":"$T","removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"({$ENTRY,"end":null,"project_id":null,"owner":{}})",
       R"({"id":"$U","description":"","start":"$T","owner":{"team_shared":false},"removed":false,)"
       R"("created_at":"$T","updated_at":"$T"})"},
      {R"({$ENTRY,"source":{"id":7,"kind":"toggl"},)"
       R"("links":[{"kind":"connector","plugin_id":"p","connector_id":"c","id":"i"}]})",
       R"({"id":"$U","description":"","start":"$T",)"
       R"("links":[{"kind":"connector","plugin_id":"p","connector_id":"c","id":"i"}],)"
       R"("source":{"kind":"toggl","id":7},"removed":false,"created_at":"$T","updated_at":"$T"})"},
      {R"({$ENTRY,"tags":null})", "error: invalid type: null, expected a sequence"},
      {R"({$ENTRY,"description":null})", "error: invalid type: null, expected a string"},
      {R"({$ENTRY,"source":"toggl"})",
       R"(error: invalid type: string "toggl", expected internally tagged enum TimeSource)"},
      {R"({$ENTRY,"owner":5})", "error: invalid type: integer `5`, expected struct ClientIdentity"},
      {R"({$ENTRY,"links":[{"plugin_id":"p"}]})", "error: missing field `kind`"},
      {R"({"id":"$U","updated_at":"$T"})", "error: missing field `start`"},
  };
  expect_records("TimeEntry", entries);
  // A missing interval_minutes becomes 0 and a missing lookback_days becomes 30. enabled has no
  // default and must be given.
  const MessageCase configs[] = {
      {R"({"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$U","updated_at":"$T"})",
       R"({"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$U","interval_minutes":0,)"
       R"("lookback_days":30,"updated_at":"$T"})"},
      {R"({"plugin_id":"p","connector_id":"c","enabled":true,"node_id":"$U","updated_at":"$T",)"
       R"("lookback_days":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {R"({"plugin_id":"p","connector_id":"c","node_id":"$U","updated_at":"$T"})",
       "error: missing field `enabled`"},
  };
  expect_records("TimeConnectorConfig", configs);
}

TEST(ValueRoad, SshArguments) {
  // Two unset fields are written in different ways: a null remote_dir disappears, a null node_id
  // stays as null. The port comes back as 22 because "$CONN" has none. Where host and username are
  // both missing, host is reported.
  const MessageCase connections[] = {
      {R"({$CONN,"remote_dir":null,"node_id":null})",
       R"({"id":"$U","node_id":null,"name":"n","host":"h","port":22,"username":"u",)"
       R"("auth":{"method":"agent"},"extra_args":[],"created_at":"$T",)"
       R"("updated_at":"$T"})"},
      {R"({$CONN,"extra_args":null})", "error: invalid type: null, expected a sequence"},
      {R"({"id":"$U","name":"n","auth":{"method":"agent"},"created_at":"$T","updated_at":"$T"})",
       "error: missing field `host`"},
      {R"({"id":"$U","name":"n","host":"h","username":"u","created_at":"$T","updated_at":"$T"})",
       "error: missing field `auth`"},
  };
  expect_records("SshConnection", connections);
  const MessageCase credentials[] = {
      {R"({"id":"$U","name":"n","kind":{"password":null},"created_at":"$T","updated_at":"$T"})",
       R"({"id":"$U","node_id":null,"name":"n","kind":"password","passphrase_set":false,)"
       R"("created_at":"$T","updated_at":"$T"})"},
      {R"({"id":"$U","name":"n","kind":"ssh_key","created_at":"$T","updated_at":"$T"})",
       "error: unknown variant `ssh_key`, expected `key` or `password`"},
      {R"({"id":"$U","name":"n","created_at":"$T","updated_at":"$T"})",
       "error: missing field `kind`"},
  };
  expect_records("SshCredential", credentials);
}

TEST(ValueRoad, ForgeAccountArguments) {
  // The written text starts with "$ACCOUNT" again, since id, name and host_node_id are declared
  // first and in that order. The unknown "token" is dropped and does not come back. purpose may be
  // a text or a one-key object, as in {"factory":null}. delete_source_branch is true when missing,
  // and null does not stand for that.
  const MessageCase azure[] = {
      {R"({$ACCOUNT,"token":"x"})",
       R"({$ACCOUNT,"standby_node_ids":[],"base_url":"https://dev.azure.com","organizations":[],)"
       R"("poll_interval_secs":60,"merge_strategy":"squash","delete_source_branch":true,)"
       R"("pinned":[],"hidden":[],"purpose":"browse"})"},
      {R"({$ACCOUNT,"purpose":{"factory":null}})",
       R"({$ACCOUNT,"standby_node_ids":[],"base_url":"https://dev.azure.com","organizations":[],)"
       R"("poll_interval_secs":60,"merge_strategy":"squash","delete_source_branch":true,)"
       R"("pinned":[],"hidden":[],"purpose":"factory"})"},
      {R"({$ACCOUNT,"delete_source_branch":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({$ACCOUNT,"merge_strategy":"merge"})",
       "error: unknown variant `merge`, expected one of `no_fast_forward`, `squash`, `rebase`, "
       "`rebase_merge`"},
      {R"({$ACCOUNT,"poll_interval_secs":-5})", "error: invalid value: integer `-5`, expected u32"},
      {R"({"id":"$U"})", "error: missing field `name`"},
  };
  expect_records("AzureDevopsAccountConfig", azure);
  // In the second case "org" sorts before "pinned", so the null org has already been taken when
  // the null pinned fails: one is optional, the other is a list.
  const MessageCase github[] = {
      {R"({"id":7,"name":"n","host_node_id":"$U"})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
      {R"({$ACCOUNT,"org":null,"pinned":null})", "error: invalid type: null, expected a sequence"},
  };
  expect_records("GithubAccountConfig", github);
  // The defaults are not those of the Azure DevOps record: the interval is 120 here and 60 there,
  // and merge_squash takes the place of a merge strategy.
  const MessageCase gitlab[] = {
      {R"({$ACCOUNT})",
       R"({$ACCOUNT,"standby_node_ids":[],"base_url":"https://gitlab.com","group":null,)"
       R"("poll_interval_secs":120,"merge_squash":true,"pinned":[],"hidden":[],"purpose":"browse"})"},
      {R"({$ACCOUNT,"base_url":null})", "error: invalid type: null, expected a string"},
  };
  expect_records("GitlabAccountConfig", gitlab);
  const MessageCase links[] = {
      {R"({"repo":"r","host":"github"})", R"({"host":"github","repo":"r"})"},
      {R"({"repo":"r"})", "error: missing field `host`"},
      {R"({"repo":"r","host":"gitlab"})",
       "error: unknown variant `gitlab`, expected `github` or `azure_devops`"},
  };
  expect_records("ProjectRepoLink", links);
}

TEST(ValueRoad, VoiceSettingsArgument) {
  // No field is required, so [] gives the defaults, with the nested endpoint filled in as well. An
  // "api_key" in the input is not written back and does not turn has_api_key to true. 4294967296
  // is 2 to the power of 32, one more than a u32 holds.
  const MessageCase configs[] = {
      {"[]",
       R"({"stt_provider":"local","tts_provider":"local","endpoint":{"base_url":"","stt_model":"",)"
       R"("tts_model":"","tts_voice":""},"threads":0,"has_api_key":false})"},
      {R"({"api_key":"k","stt_provider":{"openai_compatible":null}})",
       R"({"stt_provider":"openai_compatible","tts_provider":"local","endpoint":{"base_url":"",)"
       R"("stt_model":"","tts_model":"","tts_voice":""},"threads":0,"has_api_key":false})"},
      {R"({"endpoint":{"tts_voice":null}})", "error: invalid type: null, expected a string"},
      {R"({"threads":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"threads":2.5})", "error: invalid type: floating point `2.5`, expected u32"},
      {R"({"stt_provider":"cloud"})",
       "error: unknown variant `cloud`, expected `local` or `openai_compatible`"},
      // Of two bad keys the one that sorts first is reported.
      {R"({"threads":-1,"endpoint":null})",
       "error: invalid type: null, expected struct VoiceEndpointConfig"},
  };
  expect_records("VoiceNodeConfig", configs);
}

TEST(ValueRoad, PluginRecordArgument) {
  // Lists and texts left out of the manifest are left out when written, yet null for views or
  // description is refused. A command without a mode gets "background", and its context is
  // required. Where mcp is null and accounts holds "github", accounts is visited first, so the
  // case says nothing about a null mcp. Event names have a dot: "session_started" is unknown.
  const MessageCase manifests[] = {
      {R"({$MANIFEST,"hooks":[{"event":"session.started","run":["x"]}]})",
       R"({$MANIFEST,"hooks":[{"event":"session.started","run":["x"]}]})"},
      {R"({$MANIFEST,"commands":[{"id":"c","title":"t","context":"project","run":[]}]})",
       R"({$MANIFEST,"commands":[{"id":"c","title":"t","context":"project","run":[],"mode":"background"}]})"},
      // The manifest alone refuses keys it does not know.
      {R"({$MANIFEST,"color":1})",
       "error: unknown field `color`, expected one of `id`, `name`, `version`, `description`, "
       "`min_korvel`, `views`, `hooks`, `mcp`, `commands`, `time_connectors`, `accounts`"},
      {R"({$MANIFEST,"views":null})", "error: invalid type: null, expected a sequence"},
      {R"({$MANIFEST,"description":null})", "error: invalid type: null, expected a string"},
      {R"({$MANIFEST,"mcp":null,"accounts":["github"]})",
       "error: unknown variant `github`, expected `azure_devops`"},
      {R"({$MANIFEST,"hooks":[{"event":"session_started","run":["x"]}]})",
       "error: unknown variant `session_started`, expected one of `session.started`, "
       "`session.exited`, `agent.idle`, `agent.working`, `chat.turn_completed`, "
       "`task.run_finished`"},
      {R"({$MANIFEST,"commands":[{"id":"c","title":"t","run":[]}]})",
       "error: missing field `context`"},
  };
  expect_records("PluginManifest", manifests);
  // The unknown "x" beside the manifest is skipped, though an unknown key inside it is refused. A
  // fault in a nested value is reported before missing keys of the record: with kind "zip" the
  // manifest is missing too but is not named.
  const MessageCase records[] = {
      {R"({"id":"p","source":{"path":"/p","kind":"local","node_id":"$U"},"manifest":{$MANIFEST},)"
       R"("manifest_hash":"h","enabled":true,"created_at":"$T","updated_at":"$T","x":1})",
       R"({"id":"p","source":{"kind":"local","path":"/p","node_id":"$U"},"manifest":{$MANIFEST},)"
       R"("manifest_hash":"h","enabled":true,"applies_to":{},"removed":false,"created_at":"$T",)"
       R"("updated_at":"$T"})"},
      {R"({"id":"p","source":{"kind":"zip"}})",
       "error: unknown variant `zip`, expected `git` or `local`"},
      {R"({"id":"p","source":{"path":"/p"}})", "error: missing field `kind`"},
      {R"({"id":"p","source":{"path":"/p","kind":"local","node_id":"$U"},"manifest_hash":"h",)"
       R"("enabled":true})",
       "error: missing field `manifest`"},
  };
  expect_records("PluginRecord", records);
}

TEST(ValueRoad, ReportFilterAndCommandTarget) {
  // The filter's other cases stand with the report records.
  const MessageCase filters[] = {
      {R"({"source":{"agent":null},"levels":[{"error":null},"info"]})",
       R"({"task_id":null,"project_id":null,"node_id":null,"levels":["error","info"],)"
       R"("source":"agent","tag":null,"query":null,"since":null,"unread_only":false,)"
       R"("pinned_only":false,"archived":false})"},
  };
  // The two spellings of an enum without data may be mixed in one list: {"error":null} and "info"
  // come back as two plain texts.
  expect_records("ReportFilter", filters);
  const MessageCase targets[] = {
      {R"({"dir":"/d"})", R"({"dir":"/d"})"},
      {"{}", "{}"},
      {R"("x")", R"(error: invalid type: string "x", expected struct PluginCommandTarget)"},
  };
  expect_records("PluginCommandTarget", targets);
}

TEST(ValueRoad, ClientIdentityAndClusterMember) {
  // An empty object and an empty array give the same identity, with team_shared false. device is
  // the first of four fields, so ["d"] sets it, and a fifth element is refused. Unset fields are
  // left out when written.
  const MessageCase identities[] = {
      {"{}", R"({"team_shared":false})"},
      {"[]", R"({"team_shared":false})"},
      {R"(["d"])", R"({"device":"d","team_shared":false})"},
      {"[null,null,null,false,1]", "error: invalid length 5, expected fewer elements in array"},
      {R"("me")", R"(error: invalid type: string "me", expected struct ClientIdentity)"},
      {R"({"team_shared":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
      {R"({"device":1})", "error: invalid type: integer `1`, expected a string"},
  };
  expect_records("ClientIdentity", identities);
  // One expected text for the object and the array: both forms have to read as the same member,
  // with role member and an empty os_users filled in.
  const std::string plain = R"({"account_id":"a","display_name":"d","role":"member",)"
                            R"("os_users":{}})";
  // account_id and display_name are required and come first, so ["a","d"] is the shortest array
  // that reads. The 6 in the error counts the optional fields too, two of which do not show in the
  // written text.
  const MessageCase members[] = {
      {R"({"account_id":"a","display_name":"d"})", plain},
      {R"(["a","d"])", plain},
      {R"(["a"])", "error: invalid length 1, expected struct ClusterMember with 6 elements"},
      {R"({"account_id":"a","display_name":"d","role":"admin"})",
       "error: unknown variant `admin`, expected `member` or `owner`"},
      {R"({"role":"owner"})", "error: missing field `account_id`"},
  };
  expect_records("ClusterMember", members);
}

TEST(ValueRoad, AgentDocumentArguments) {
  // "$DOC" lacks targets, which is required. A target must say whether it is enabled, while its
  // content and applies_to are filled in as "" and {}. A time without an offset or Z is refused as
  // ending too early. For a scope of {} the error names kind, the tag of the nested enum, and not
  // scope.
  const MessageCase docs[] = {
      {R"({$DOC,"targets":[{"key":"k","mode":"shared","enabled":true}]})",
       R"({"id":"$U","scope":{"kind":"user"},"shared":"","targets":[{"key":"k","mode":"shared",)"
       R"("content":"","enabled":true,"applies_to":{}}],"created_at":"$T","updated_at":"$T"})"},
      {R"({$DOC,"targets":[],"shared":null})", "error: invalid type: null, expected a string"},
      {R"({$DOC})", "error: missing field `targets`"},
      {R"({$DOC,"targets":[{"key":"k","mode":"shared"}]})", "error: missing field `enabled`"},
      {R"({$DOC,"targets":[{"key":"k","mode":"merge","enabled":true}]})",
       "error: unknown variant `merge`, expected one of `shared`, `overlay`, `custom`"},
      {R"({"id":"$U","scope":{"kind":"user"},"created_at":"2024-05-01T08:00:00",)"
       R"("updated_at":"$T","targets":[]})",
       "error: premature end of input"},
      {R"({"id":"$U","scope":{},"created_at":"$T","updated_at":"$T","targets":[]})",
       "error: missing field `kind`"},
  };
  expect_records("AgentDocRecord", docs);
}

TEST(ValueRoad, ViewContextAndActionOutcome) {
  // app is required, but its connected_node may be missing and is written as null. Entities given
  // as arrays are written as objects, in the order kind, id, label. An error in a list does not
  // say which element failed: ["a",1] is reported by the kind of the 1 alone. entities and details
  // may be missing, yet null is refused for both.
  const MessageCase contexts[] = {
      {R"({"route":"r","title":"t",$APP})",
       R"({"route":"r","title":"t","entities":[],"details":"","commands":[],)"
       R"("app":{"version":"v","platform":"p","form_factor":"f","connected_node":null}})"},
      // Entities and the application context in array form; an unknown key.
      {R"({"route":"r","title":"t","zoom":2,"entities":[["k","i","l"]],"app":["v","p","f",null]})",
       R"({"route":"r","title":"t","entities":[{"kind":"k","id":"i","label":"l"}],"details":"",)"
       R"("commands":[],"app":{"version":"v","platform":"p","form_factor":"f","connected_node":null}})"},
      {R"({"route":"r","title":"t"})", "error: missing field `app`"},
      {R"({"route":"r","title":"t","entities":null,$APP})",
       "error: invalid type: null, expected a sequence"},
      {R"({"route":"r","title":"t","commands":["a",1],$APP})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"route":"r","title":"t","entities":[{"kind":"k","id":"i"}],$APP})",
       "error: missing field `label`"},
      {R"({"route":"r","title":"t","details":null,$APP})",
       "error: invalid type: null, expected a string"},
      {R"({"route":"r","title":"t","app":{"version":"v","platform":"p"}})",
       "error: missing field `form_factor`"},
  };
  expect_records("ViewContext", contexts);
  // ["declined"] has one element and is read because detail is optional, while [] lacks the
  // status.
  const MessageCase outcomes[] = {
      {R"({"status":"applied"})", R"({"status":"applied","detail":null})"},
      {R"({"status":{"failed":null},"detail":"x"})", R"({"status":"failed","detail":"x"})"},
      {R"(["declined"])", R"({"status":"declined","detail":null})"},
      {"[]", "error: invalid length 0, expected struct AssistantActionOutcome with 2 elements"},
      {R"({"status":"done"})",
       "error: unknown variant `done`, expected one of `applied`, `declined`, `failed`"},
  };
  expect_records("AssistantActionOutcome", outcomes);
}

TEST(ValueRoad, KnowledgeBackupAndSnapshotArguments) {
  // Unset repo and source are written as null here, unlike the fields a TimeEntry leaves out.
  // "$KNOW" already has kind and status, so the cases that give one of them again rely on the
  // parsed value keeping the later of two equal keys.
  const MessageCase entries[] = {
      {R"({$KNOW,"applies_to":{}})",
       R"({"id":"$U","kind":"lesson","status":"proposed","repo":null,"name":"n","body":"b",)"
       R"("source":null,"applies_to":{},"deleted":false,"created_at":"$T","updated_at":"$T"})"},
      {R"({$KNOW,"deleted":null})", "error: invalid type: null, expected a boolean"},
      {R"({$KNOW,"kind":"rule"})", "error: unknown variant `rule`, expected `lesson` or `memory`"},
      {R"({$KNOW,"status":"draft"})",
       "error: unknown variant `draft`, expected `proposed` or `approved`"},
  };
  expect_records("KnowledgeEntry", entries);
  // No key is needed: target becomes cloud and keep_versions 30. null for target is refused with
  // the enum's own error, which asks for a string or an object.
  const MessageCase backups[] = {
      {"{}",
       R"({"target":"cloud","git_dir":null,"git_remote":null,"s3_prefix":null,"keep_versions":30})"},
      {R"({"keep_versions":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"target":null})", "error: invalid type: null, expected string or map"},
  };
  expect_records("BackupSettings", backups);
  const MessageCase notes[] = {
      {R"({"path":"p","content":"c"})", R"({"vault_id":"","path":"p","content":"c"})"},
      {R"({"content":"c"})", "error: missing field `path`"},
  };
  expect_records("SnapshotNote", notes);
  // One bad element fails the whole snapshot: the first two entries are complete, the third lacks
  // body. The two share an id, which causes no error before that point. agent_vars may be null,
  // but a list such as knowledge may not.
  const MessageCase snapshots[] = {
      {R"({"version":1,"created_at":"$T","agent_vars":null})",
       R"({"version":1,"created_at":"$T","agent_docs":[],"agent_assets":[],"agent_vars":null,)"
       R"("knowledge":[],"notes":[]})"},
      {R"({"version":1,"created_at":"$T","knowledge":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"version":1,"created_at":"$T","knowledge":[{$KNOW},{$KNOW},)"
       R"({"id":"$U","kind":"lesson","status":"proposed","name":"n","created_at":"$T","updated_at":"$T"}]})",
       "error: missing field `body`"},
  };
  expect_records("KnowledgeSnapshot", snapshots);
}

TEST(ValueRoad, WorkspaceLayoutsUpdateArgument) {
  // The array form shows the order layouts, default_layout, start_on_open, so a fourth element is
  // one too many. A null default_layout is not written, and the unknown "builtin" is skipped. The
  // tree of a layout has its tag under "type", so {"slot":{}} is reported as lacking it.
  const MessageCase updates[] = {
      {"{}", R"({"layouts":[],"start_on_open":false})"},
      {"[]", R"({"layouts":[],"start_on_open":false})"},
      {R"({"default_layout":null,"builtin":"notes"})", R"({"layouts":[],"start_on_open":false})"},
      {"[[],null,false,1]", "error: invalid length 4, expected fewer elements in array"},
      {R"({"start_on_open":null})", "error: invalid type: null, expected a boolean"},
      {R"({"layouts":[{"id":"$U","name":"m"}]})", "error: missing field `tree`"},
      {R"({"layouts":[{"id":"$U","name":"m","tree":{"slot":{}}}]})", "error: missing field `type`"},
  };
  expect_records("WorkspaceLayoutsUpdate", updates);
}

TEST(ValueRoad, UnitEnumsOfCommandArguments) {
  const MessageCase granularities[] = {
      {R"("hour")", R"("hour")"},
      {R"("weekly")",
       "error: unknown variant `weekly`, expected one of `minute`, `five_minutes`, "
       "`fifteen_minutes`, `hour`, `day`"},
      {R"({"weekly":null})",
       "error: unknown variant `weekly`, expected one of `minute`, `five_minutes`, "
       "`fifteen_minutes`, `hour`, `day`"},
  };
  expect_records("UsageGranularity", granularities);
  // In the object form the name alone selects the action, and the value beside it must be null:
  // {"start":true} is refused.
  const MessageCase actions[] = {
      {R"({"stop":null})", R"("stop")"},
      {R"({"start":null,"stop":null})",
       "error: invalid value: map, expected map with a single key"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"start":true})", "error: invalid type: boolean `true`, expected unit"},
      {"1", "error: invalid type: integer `1`, expected string or map"},
      {R"("Start")", "error: unknown variant `Start`, expected one of `start`, `stop`, `restart`"},
  };
  expect_records("ServiceAction", actions);
}

TEST(ValueRoad, ApplicationRecordsOfCommandArguments) {
  // The keys of this record are in camel case, so "resource_id" is an unknown key and resourceId
  // counts as missing. The first three of the 8 fields are required and are enough for the array
  // form. A state object is written with its keys sorted, "a" before "b". A dropPoint is read from
  // both forms and needs its y.
  const MessageCase windows[] = {
      {R"({"kind":"note","resourceId":"n1","title":"Notes"})",
       R"({"kind":"note","resourceId":"n1","title":"Notes"})"},
      {R"(["chat","c1","Chat"])", R"({"kind":"chat","resourceId":"c1","title":"Chat"})"},
      // "state" is any value, null being none; a point as an object or an array.
      {R"({"kind":"layout","resourceId":"l","title":"t","state":null,"dropPoint":[10,-5.5]})",
       R"({"kind":"layout","resourceId":"l","title":"t","dropPoint":{"x":10.0,"y":-5.5}})"},
      {R"({"kind":"layout","resourceId":"l","title":"t","state":{"b":0,"a":[]}})",
       R"({"kind":"layout","resourceId":"l","title":"t","state":{"a":[],"b":0}})"},
      {R"({"kind":"note","resource_id":"n1","title":"Notes"})",
       "error: missing field `resourceId`"},
      {R"({"title":"t"})", "error: missing field `kind`"},
      {R"({"kind":"window","resourceId":"l","title":"t"})",
       "error: unknown variant `window`, expected one of `terminal`, `note`, `chat`, `layout`, "
       "`node`"},
      {R"({"kind":"chat","resourceId":"l","title":"t","dropPoint":{"x":10}})",
       "error: missing field `y`"},
      {R"(["chat","c1"])",
       "error: invalid length 2, expected struct OpenDetachedWindowRequest with 8 elements"},
  };
  expect_records("OpenDetachedWindowRequest", windows);
  // Here the key is in snake case, the other way round from the window request above: "relayUrl"
  // is unknown and is dropped without an error, because relay_url is optional.
  const MessageCase routes[] = {
      {R"({"id":"e","relay_url":null})", R"({"id":"e"})"},
      {R"({"id":"e","relayUrl":"r"})", R"({"id":"e"})"},
      {R"(["e",null])", R"({"id":"e"})"},
      {R"({"relay_url":"r"})", "error: missing field `id`"},
      {R"({"id":7})", "error: invalid type: integer `7`, expected a string"},
      {R"(["e","r","x"])", "error: invalid length 3, expected fewer elements in array"},
  };
  expect_records("IrohNodeArg", routes);
  const std::string build =
      R"({"id":"r1","label":"Build","command":"make","cwd":"","custom":false,"pinned":false})";
  // id, label and command are required and come first, which is why three elements are enough and
  // two are not. A missing cwd becomes an empty text, but null is not taken for it.
  const MessageCase runners[] = {
      {R"({"id":"r1","label":"Build","command":"make"})", build},
      {R"(["r1","Build","make"])", build},
      {R"(["r1","Build"])",
       "error: invalid length 2, expected struct ProjectRunnerEntry with 6 elements"},
      {R"({"id":"r1","label":"Build","command":"make","cwd":null})",
       "error: invalid type: null, expected a string"},
  };
  expect_records("ProjectRunnerEntry", runners);
  // count is a u64: it refuses -1 for its sign and 2.0 for being a float, although both are whole
  // numbers. It has no default, in contrast to pinned.
  const MessageCase usages[] = {
      {R"({"command":"make","count":3})", R"({"command":"make","count":3,"pinned":false})"},
      {R"({"command":"make","count":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"command":"make","count":2.0})",
       "error: invalid type: floating point `2.0`, expected u64"},
      {R"({"command":"make"})", "error: missing field `count`"},
  };
  expect_records("ProjectCommandUsageEntry", usages);
}

}  // namespace
}  // namespace korvel::testing
