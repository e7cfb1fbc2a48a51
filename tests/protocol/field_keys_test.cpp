// Field keys of records and node messages: a key names its field only in its exact spelling, an
// older key and the current one count as one field, and the array form follows the order of
// the keys.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$I", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(FieldKeys, RecordKeysAreMatchedExactly) {
  const std::pair<std::string_view, MessageCase> cases[] = {
      {"DiscoveredAssetFile",
       {R"({"path":"p","Executable":true})",
        R"({"path":"p","executable":false,"binary":false,"too_large":false})"}},
      {"GithubPrFile",
       {R"({"filename":"f","status":"s","additions":1,"deletions":2,"previousFilename":"o",)"
        R"("previous-filename":"o"})",
        R"({"filename":"f","status":"s","additions":1,"deletions":2,"previous_filename":null,)"
        R"("patch":null})"}},
      {"FactoryUser",
       {R"({"name":"n","Claude":{"label":"x"},"clis":[]})",
        R"({"name":"n","openrouter_key":false,"clis":[]})"}},
      // No older key here: "chat_id" names nothing.
      {"ResumableConversation",
       {R"({"id":"x","title":"t","updated_at":"$T","chat_id":"$I"})",
        R"({"id":"x","title":"t","updated_at":"$T"})"}},
      {"AgentSlot",
       {R"({"provider":"claude","chat_id":"$I","agent_id":"$I"})",
        "error: duplicate field `agent_id`"}},
      {"AgentTaskSpec",
       {R"({"provider":"codex","prompt":"p","continue_agent":true,"continue_chat":true})",
        "error: duplicate field `continue_agent`"}},
      {"TimeLink",
       {R"({"kind":"connector","plugin_id":"p","connector_id":"c","ID":"7"})",
        "error: missing field `id`"}},
      {"TimeLink",
       {R"({"kind":"connector","plugin_id":"p","connector_id":"c","id":"7","Url":"u"})",
        R"({"kind":"connector","plugin_id":"p","connector_id":"c","id":"7"})"}},
      // The array form of a hold starts with its holder.
      {"FactoryHold",
       {R"([{"kind":"owner"},"$I","$T"])",
        R"({"holder":{"kind":"owner"},"id":"$I","since":"$T","issue_claim":null})"}},
  };
  for (const auto& [type, c] : cases) {
    EXPECT_EQ(read_type_and_write(type, expand_marks(c.input, kMarks)),
              expand_marks(c.expected, kMarks))
        << type << " " << c.input;
  }
}

// A tag names its variant by its exact name or by its position in its own enum; an older name
// takes no position of its own.
TEST(FieldKeys, TagsByNameAndPosition) {
  const std::pair<std::string_view, MessageCase> cases[] = {
      {"PluginBlock", {R"({"type":9,"message":"m"})", R"({"type":"error","message":"m"})"}},
      {"PluginBlock",
       {R"({"type":10,"message":"m"})",
        "error: invalid value: integer `10`, expected variant index 0 <= i < 10"}},
      {"RestartPolicy",
       {R"({"kind":"Never"})", "error: unknown variant `Never`, expected `never` or `on_failure`"}},
      {"RestartPolicy", {R"({"kind":"never","max_restarts":3})", R"({"kind":"never"})"}},
      {"SshAuthMethod", {R"({"method":0,"key_path":"k"})", R"({"method":"agent"})"}},
      {"TaskExecutor",
       {R"({"kind":1,"provider":"claude","prompt":"p"})",
        R"({"kind":"agent","provider":"claude","model":null,"effort":null,"prompt":"p","continue_agent":false})"}},
      {"FactoryEntryAuthor",
       {R"({"kind":4,"agent_id":"$I"})", R"({"kind":"agent","agent_id":"$I"})"}},
      {"FactoryEntryAuthor", {R"({"kind":5,"login":"l"})", R"({"kind":"github","login":"l"})"}},
      {"ScheduleTarget",
       {R"({"kind":"team"})",
        "error: unknown variant `team`, expected one of `agent`, `chat`, `session`"}},
  };
  for (const auto& [type, c] : cases) {
    EXPECT_EQ(read_type_and_write(type, expand_marks(c.input, kMarks)),
              expand_marks(c.expected, kMarks))
        << type << " " << c.input;
  }
}

// Every struct variant reads alike: a repeated key fails before its second value is looked at,
// a key that names nothing is passed over whatever it holds, and of two missing fields the
// earlier is named.
TEST(FieldKeys, StructVariantsReadAlike) {
  const MessageCase cases[] = {
      {R"({"op":"checkout","rev":"a","rev":5})", "error: duplicate field `rev`"},
      {R"({"op":"checkout","rev":"main","extra":[1,{"x":null}]})",
       R"({"op":"checkout","rev":"main"})"},
      {R"({"op":"create_branch"})", "error: missing field `name`"},
      {R"({"op":"checkout","rev":null})", "error: invalid type: null, expected a string"},
      {R"(["checkout"])",
       "error: invalid length 0, expected struct variant GitRefOp::Checkout with 1 element"},
  };
  expect_type_cases("GitRefOp", kMarks, cases);
}

TEST(FieldKeys, MessageKeysAreMatchedExactly) {
  const MessageCase cases[] = {
      {R"(["fs_chunk","r","n","aGk=",0,2,true])",
       R"({"type":"fs_chunk","request_id":"r","node_id":"n","data":"aGk=","offset":0,"total_size":2,"eof":true})"},
      {R"({"type":"agent_idle","session_id":"$I","agentId":"$I","working_dir":"/w"})",
       R"({"type":"agent_idle","session_id":"$I","session_name":null,"working_dir":"/w","detail":""})"},
      {R"({"type":"pair_result","success":true,"token":"a","token":"b"})",
       "error: duplicate field `token`"},
      {R"({"type":"report_attachment_chunk","requestId":"r","offset":0,"total":1,"mime":"m","data":""})",
       "error: missing field `request_id`"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
