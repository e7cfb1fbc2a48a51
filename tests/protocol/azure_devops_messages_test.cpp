// Azure DevOps requests, node messages and records: the relayed plugin body that is written
// only when present (null included), the required JSON body of the reply, errors whose
// optional ids stand before the text, and array forms whose defaulted fields are passed over.
#include "protocol/azure_devops.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A" an account id, "$N" a node id, "$T" a time; "$PULL" the required fields of a pull request,
// "$PULLOUT" it written again; "$WI" the required fields of a work item, "$WIOUT" it written.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$PULLOUT",
     R"({"repo":"r","id":1,"title":"t","author":"a","author_id":"x","draft":false,"created_at":"$T",)"
     R"("source_branch":"refs/heads/f","target_branch":"refs/heads/main","source_commit":null,)"
     R"("merge_status":null,"labels":[],"reviewers":[],"checks":"none","auto_complete":false,"web_url":"u"})"},
    {"$PULL",
     R"("repo":"r","id":1,"title":"t","author":"a","author_id":"x","draft":false,"created_at":"$T",)"
     R"("source_branch":"refs/heads/f","target_branch":"refs/heads/main","web_url":"u")"},
    {"$WIOUT",
     R"({"org":"o","project":"p","id":5,"title":"t","work_item_type":"Bug","state":"New","assigned_to":null,)"
     R"("priority":null,"tags":[],"iteration_path":null,"parent_id":null,"parent_title":null,)"
     R"("remaining_work":null,"created_at":"$T","changed_at":"$T","web_url":"u"})"},
    {"$WI", R"("org":"o","project":"p","id":5,"title":"t","work_item_type":"Bug","state":"New",)"
            R"("created_at":"$T","changed_at":"$T","web_url":"u")"},
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$N", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

// Each case reads a client message and writes it back. The second string is the text that must
// come out, or the error that must be reported. Keys come out in the record's own order, not in
// the order of the input: `body` is written before `json_patch`, and `request_id` after `action`,
// though some inputs have them the other way round.
TEST(AzureDevopsMessages, RequestsWritten) {
  // Times are brought to UTC when written: 10:30 at +02:00 becomes 08:30Z, while the `.250`
  // fraction of the other time is kept. Fields left out of an action come back with their
  // defaults, so a bare `complete` gains two nulls and a false. Method names match by exact case,
  // which is why `get` is refused although `GET` is known.
  const MessageCase cases[] = {
      // A relayed GET without a body writes no "body" key; a present null body is written.
      {R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":"$A","org":"o",)"
       R"("method":"GET","path":"_apis/x","json_patch":false})",
       R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":"$A","org":"o",)"
       R"("method":"GET","path":"_apis/x","json_patch":false})"},
      {R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":"$A","org":"o",)"
       R"("method":"PATCH","path":"_apis/x","json_patch":true,"body":[{"op":"add","value":1.5}]})",
       R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":"$A","org":"o",)"
       R"("method":"PATCH","path":"_apis/x","body":[{"op":"add","value":1.5}],"json_patch":true})"},
      {R"({"type":"azure_devops_plugin_request","plugin_id":"p","account_id":"$A","org":"o",)"
       R"("method":"get","path":"x","json_patch":true})",
       "error: unknown variant `get`, expected one of `GET`, `POST`, `PATCH`, `PUT`, `DELETE`"},
      {R"({"type":"use_azure_devops_az_cli","account_id":"$A"})",
       R"({"type":"use_azure_devops_az_cli","account_id":"$A","run_as_user":null})"},
      {R"({"type":"get_azure_devops_activity","account_id":"$A","from":"2024-05-01T10:30:00+02:00",)"
       R"("to":"2024-05-01T08:30:00.250Z"})",
       R"({"type":"get_azure_devops_activity","account_id":"$A","from":"2024-05-01T08:30:00Z",)"
       R"("to":"2024-05-01T08:30:00.250Z"})"},
      {R"({"type":"azure_devops_pull_action","account_id":"$A","repo":"r","pull_id":3,"request_id":"q",)"
       R"("action":{"kind":"complete"}})",
       R"({"type":"azure_devops_pull_action","account_id":"$A","repo":"r","pull_id":3,"action":)"
       R"({"kind":"complete","strategy":null,"delete_source_branch":null,"transition_work_items":false},"request_id":"q"})"},
      {R"({"type":"azure_devops_build_action","account_id":"$A","project":"p","build_id":3,"request_id":"q",)"
       R"("action":{"kind":"retry_failed"}})",
       R"({"type":"azure_devops_build_action","account_id":"$A","project":"p","build_id":3,)"
       R"("action":{"kind":"retry_failed"},"request_id":"q"})"},
      {R"({"type":"azure_devops_work_item_action","account_id":"$A","org":"o","id":3,"request_id":"q",)"
       R"("action":{"kind":"set_state","state":"Done"}})",
       R"({"type":"azure_devops_work_item_action","account_id":"$A","org":"o","id":3,)"
       R"("action":{"kind":"set_state","state":"Done"},"request_id":"q"})"},
  };
  // Requests go through the client reader and writer here; the node messages further down use
  // `read_and_write`. A new case must be put in the table of its own direction, because the two
  // sides have separate message types.
  expect_marked(read_and_write_client, kMarks, cases);
}

// A body that is present but JSON null is written as null; read from text, null is no body.
TEST(AzureDevopsMessages, PluginRequestBodyPresentAsNull) {
  // The braces give the unset fields their empty values. `account_id` and `json_patch` are not
  // assigned below, and the expected text shows them as the all-zero id and false.
  proto::ClientMessage::AzureDevopsPluginRequest request{};
  request.plugin_id = "p";
  request.org = "o";
  request.method = proto::AzureDevopsPluginMethod::Delete;
  request.path = "x";
  // The body is an optional that holds a JSON value, so there are two kinds of nothing: no value
  // at all, and a value that is null. This line makes the second kind. It has to be built in code,
  // since a null read from text ends up as the first.
  request.body = json::Value(nullptr);
  // The writer must decide by whether the optional holds something, not by whether the value is
  // null. A check for null would drop the `body` key here and fail this comparison.
  EXPECT_EQ(write_client_message_json(ClientMessage{request}),
            R"({"type":"azure_devops_plugin_request","plugin_id":"p",)"
            R"("account_id":"00000000-0000-0000-0000-000000000000","org":"o","method":"DELETE",)"
            R"("path":"x","body":null,"json_patch":false})");
  // Only the body changes between the two comparisons, so the `body` key is the one difference
  // allowed between the two expected texts.
  request.body.reset();
  EXPECT_EQ(write_client_message_json(ClientMessage{request}),
            R"({"type":"azure_devops_plugin_request","plugin_id":"p",)"
            R"("account_id":"00000000-0000-0000-0000-000000000000","org":"o","method":"DELETE",)"
            R"("path":"x","json_patch":false})");
}

// Both action types are read on their own here, by type name and without the message around them.
// They carry their tag in `kind`, and in array form the tag is the first element.
TEST(AzureDevopsMessages, PullAndWorkItemActions) {
  // The tag does not count towards the length in an error. In `["reply",4]` the 4 is element 0 and
  // the second required field would be element 1, so the error says length 1 of 2.
  // `["set_auto_complete"]` stops at length 0 because its first field has no default, while
  // `["complete"]` succeeds because all three of its fields have one. A null vote is a present key
  // of the wrong type, so the error is not about a missing field.
  const MessageCase pull[] = {
      {"[\"complete\"]",
       R"({"kind":"complete","strategy":null,"delete_source_branch":null,"transition_work_items":false})"},
      {R"({"kind":"set_auto_complete","enabled":true,"strategy":"rebase_merge","delete_source_branch":null})",
       R"({"kind":"set_auto_complete","enabled":true,"strategy":"rebase_merge","delete_source_branch":null})"},
      {R"(["set_auto_complete"])",
       "error: invalid length 0, expected struct variant AzureDevopsPullAction::SetAutoComplete "
       "with 3 elements"},
      {R"({"kind":"vote","vote":null})", "error: invalid type: null, expected string or map"},
      {R"(["reply",4])",
       "error: invalid length 1, expected struct variant AzureDevopsPullAction::Reply with 2 "
       "elements"},
      {R"({"kind":"complete","strategy":"ff"})",
       "error: unknown variant `ff`, expected one of `no_fast_forward`, `squash`, `rebase`, "
       "`rebase_merge`"},
  };
  expect_type_cases("AzureDevopsPullAction", kMarks, pull);
  // The two action types share the `kind` key but not their variants: `vote` is valid for a pull
  // request and unknown for a work item. The error lists the known names, so adding a variant
  // changes this text too.
  const MessageCase work_item[] = {
      {R"({"kind":"set_state"})", "error: missing field `state`"},
      {R"({"kind":"vote"})",
       "error: unknown variant `vote`, expected one of `comment`, `set_state`, `assign_me`"},
  };
  expect_type_cases("AzureDevopsWorkItemAction", kMarks, work_item);
}

// These are the messages read on the other side, again written back and compared. Besides the
// defaults, the cases fix which error is reported when several things are wrong with one message.
TEST(AzureDevopsMessages, NodeMessages) {
  // The build id 18446744073709551615 is the largest u64 and must come back digit for digit, which
  // a detour through a double would not allow. An integer out of range, such as -1 or 65536 for a
  // u16, is an invalid value; 1.5 is an invalid type. A bad field is reported as it is read,
  // before later missing ones: the -1 case also lacks `log_id`, `log` and `truncated`. The second
  // `snapshot` is refused as a duplicate, not for being a number. Object keys inside the plugin
  // body come out sorted, so `b`, `a` becomes `a`, `b`.
  const MessageCase cases[] = {
      {R"({"type":"azure_devops_accounts","accounts":[]})",
       R"({"type":"azure_devops_accounts","accounts":[]})"},
      {R"({"type":"azure_devops_accounts","accounts":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"azure_devops_build_log","account_id":"$A","project":"p","build_id":18446744073709551615,)"
       R"("log_id":2,"log":"l","truncated":true})",
       R"({"type":"azure_devops_build_log","account_id":"$A","project":"p","build_id":18446744073709551615,)"
       R"("log_id":2,"log":"l","truncated":true})"},
      {R"({"type":"azure_devops_build_log","account_id":"$A","project":"p","build_id":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"azure_devops_build_log","account_id":"$A","project":"p","build_id":1,"log_id":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"azure_devops_build_log","account_id":"$A","project":"p","build_id":1,"log_id":1,"log":""})",
       "error: missing field `truncated`"},
      {R"({"type":"azure_devops_action_result","request_id":"q","account_id":"$A","target":"pull",)"
       R"("ok":true,"message":"m"})",
       "error: missing field `id`"},
      {R"({"type":"azure_devops_action_result","request_id":"q","account_id":"$A","target":"pull",)"
       R"("id":1,"ok":"true","message":"m"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      // The reply's body is required and null is a value of it; its error may be missing.
      {R"({"type":"azure_devops_plugin_response","status":409,"body":null})",
       R"({"type":"azure_devops_plugin_response","status":409,"body":null})"},
      {R"({"type":"azure_devops_plugin_response","status":200,"body":{"b":[1,"x"],"a":true},"error":null})",
       R"({"type":"azure_devops_plugin_response","status":200,"body":{"a":true,"b":[1,"x"]}})"},
      {R"({"type":"azure_devops_plugin_response","status":500,"error":"e"})",
       "error: missing field `body`"},
      {R"({"type":"azure_devops_plugin_response","status":65536,"body":1})",
       "error: invalid value: integer `65536`, expected u16"},
      {R"(["azure_devops_plugin_response",502,"gateway"])",
       R"({"type":"azure_devops_plugin_response","status":502,"body":"gateway"})"},
      {R"({"type":"azure_devops_error","message":"m"})",
       R"({"type":"azure_devops_error","account_id":null,"request_id":null,"message":"m"})"},
      {R"(["azure_devops_error"])",
       "error: invalid length 2, expected struct variant ServerMessage::AzureDevopsError with 3 "
       "elements"},
      {R"({"type":"azure_devops_work_item_detail","x":1})", "error: missing field `detail`"},
      {R"({"type":"azure_devops_snapshot","snapshot":{"account_id":"$A","auth":[true],"repos":[],"pulls":[]},"snapshot":1})",
       "error: duplicate field `snapshot`"},
      {R"({"type":"azure_devops_token_saved","account_id":"$A","auth":[true]})",
       R"({"type":"azure_devops_token_saved","account_id":"$A","auth":{"token_set":true,"source":null,)"
       R"("display_name":null,"unique_name":null,"user_ids":[]}})"},
  };
  // Absent optionals are not written alike: the plugin response leaves out its `error` key, while
  // `azure_devops_error` writes its two absent ids as null. Changing either one changes the JSON
  // that the other side receives.
  expect_marked(read_and_write, kMarks, cases);
}

TEST(AzureDevopsMessages, AccountsAndRepositories) {
  // Only `token_set` is required, and it is the first field, so an empty array fails at length 0.
  // The number 1 is not taken for true. With two known names the error reads "expected `pat` or
  // `az_cli`"; longer lists elsewhere in these tests use "expected one of".
  const MessageCase auth[] = {
      {"[]", "error: invalid length 0, expected struct AzureDevopsAuth with 5 elements"},
      {R"({"token_set":true,"source":"az_cli"})",
       R"({"token_set":true,"source":"az_cli","display_name":null,"unique_name":null,"user_ids":[]})"},
      {R"({"token_set":true,"source":"AZ_CLI"})",
       "error: unknown variant `AZ_CLI`, expected `pat` or `az_cli`"},
      {R"({"token_set":1})", "error: invalid type: integer `1`, expected a boolean"},
  };
  expect_type_cases("AzureDevopsAuth", kMarks, auth);
  // A default stands in for an absent key only. `delete_source_branch` becomes true when left out,
  // yet an explicit null is an error. `hostNodeId` is passed over as an unknown key, so what gets
  // reported is the missing `host_node_id`. A repeated key is refused even when both values are
  // equal.
  const MessageCase account[] = {
      {R"(["$A","n","$N"])",
       R"({"id":"$A","name":"n","host_node_id":"$N","standby_node_ids":[],"base_url":"https://dev.azure.com",)"
       R"("organizations":[],"poll_interval_secs":60,"merge_strategy":"squash","delete_source_branch":true,)"
       R"("pinned":[],"hidden":[],"purpose":"browse"})"},
      {R"(["$A","n"])",
       "error: invalid length 2, expected struct AzureDevopsAccountConfig with 12 elements"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","delete_source_branch":null})",
       "error: invalid type: null, expected a boolean"},
      {R"({"id":"$A","name":"n","hostNodeId":"$N"})", "error: missing field `host_node_id`"},
      {R"({"id":"$A","name":"n","host_node_id":"$N","pinned":[],"pinned":[]})",
       "error: duplicate field `pinned`"},
  };
  expect_type_cases("AzureDevopsAccountConfig", kMarks, account);
  // The repository `id` is plain text, unlike the account's ids, so `not-a-uuid` is accepted. The
  // six-element array ends at `default_branch`; `disabled` at position 6 has a default and
  // `open_pulls` at position 7 has none, giving length 7 rather than 6. The ten-element array
  // lacks just the last field, `web_url`, so there the number equals the element count. When
  // several required keys are absent, the first in field order is named, here `name`.
  const MessageCase repo[] = {
      {R"({"key":"k","id":"not-a-uuid","org":"o","project":"p","name":"r","open_pulls":0,"web_url":"u"})",
       R"({"key":"k","id":"not-a-uuid","org":"o","project":"p","name":"r","default_branch":null,)"
       R"("disabled":false,"open_pulls":0,"default_checks":"none","last_activity":null,"web_url":"u"})"},
      {R"(["k","i","o","p","r",null])",
       "error: invalid length 7, expected struct AzureDevopsRepo with 11 elements"},
      {R"(["k","i","o","p","r",null,false,1,"none","$T"])",
       "error: invalid length 10, expected struct AzureDevopsRepo with 11 elements"},
      {R"({"key":"k","id":"i","org":"o","project":"p"})", "error: missing field `name`"},
  };
  expect_type_cases("AzureDevopsRepo", kMarks, repo);
}

TEST(AzureDevopsMessages, PullRequestsAndDiscussions) {
  // `$PULL` stands for the fields without their braces, so a case can add further keys after it.
  // That mark is also the beginning of `$PULLOUT`, and both texts contain `$T`; in the table of
  // marks the longer name stands first and `$T` last. The enum field `checks` reports a null as
  // "expected string or map", the two forms an enum value can take.
  const MessageCase pull[] = {
      {"{$PULL}", "$PULLOUT"},
      {R"(["r",1,"t","a","x"])",
       "error: invalid length 5, expected struct AzureDevopsPull with 16 elements"},
      {R"({$PULL,"checks":null})", "error: invalid type: null, expected string or map"},
      {R"({$PULL,"auto_complete":null})", "error: invalid type: null, expected a boolean"},
      {R"({$PULL,"reviewers":[{"id":"i","display_name":"d","vote":"approve"}]})",
       "error: unknown variant `approve`, expected one of `approved`, `approved_with_suggestions`, "
       "`no_vote`, `waiting_for_author`, `rejected`"},
  };
  expect_type_cases("AzureDevopsPull", kMarks, pull);
  // `unique_name` at position 2 may be left out but `vote` at position 3 may not, so two elements
  // give length 3. Once the vote is there, both trailing flags fall back to false.
  const MessageCase reviewer[] = {
      {R"(["i","d"])",
       "error: invalid length 3, expected struct AzureDevopsReviewer with 6 elements"},
      {R"(["i","d",null,"no_vote"])",
       R"({"id":"i","display_name":"d","unique_name":null,"vote":"no_vote","is_required":false,"is_container":false})"},
  };
  expect_type_cases("AzureDevopsReviewer", kMarks, reviewer);
  // Array and object forms may be mixed at any depth: the policies, the threads and the comments
  // inside a thread are arrays here, within an object, and all are written back as objects. A
  // missing `description` becomes an empty string, but null is refused. One comment without
  // `published_at` fails the whole detail. `files` stays required even when `files_truncated` is
  // given.
  const MessageCase detail[] = {
      {R"({"account_id":"$A","pull":{$PULL},"status":"active","policies":[["Build","running",true]],)"
       R"("threads":[[7,null,"/a.c",3,[[1,"a","c","$T","text"]]]],"files":[]})",
       R"({"account_id":"$A","pull":$PULLOUT,"description":"","status":"active","policies":[{"name":"Build",)"
       R"("status":"running","is_blocking":true,"build_id":null,"web_url":null}],"threads":[{"id":7,"status":null,)"
       R"("file_path":"/a.c","line":3,"comments":[{"id":1,"author":"a","content":"c","published_at":"$T",)"
       R"("comment_type":"text"}]}],"files":[],"files_truncated":false,"work_item_ids":[]})"},
      {R"({"account_id":"$A","pull":{$PULL},"description":null})",
       "error: invalid type: null, expected a string"},
      {R"({"account_id":"$A","pull":{$PULL},"status":"s","policies":[],"threads":[],"files_truncated":true})",
       "error: missing field `files`"},
      {R"({"account_id":"$A","pull":{$PULL},"status":"s","policies":[],"threads":[{"id":1,"comments":[)"
       R"({"id":1,"author":"a","content":"c","published_at":"$T","comment_type":"text"},)"
       R"({"id":2,"author":"a","content":"c","comment_type":"text"}]}],"files":[]})",
       "error: missing field `published_at`"},
      {R"(["$A",{$PULL}])",
       "error: invalid length 3, expected struct AzureDevopsPullDetail with 9 elements"},
  };
  expect_type_cases("AzureDevopsPullDetail", kMarks, detail);
  // `file_path` and `line`, at positions 2 and 3, have defaults, so the first gap that matters is
  // `comments` at position 4.
  const MessageCase thread[] = {
      {R"([1,"active"])",
       "error: invalid length 4, expected struct AzureDevopsThread with 5 elements"},
  };
  expect_type_cases("AzureDevopsThread", kMarks, thread);
  // Unknown keys in an object are dropped, but a surplus array element is an error. The wording is
  // "expected 2 elements in sequence" here, while `ArrayFormValueRoad` expects "expected fewer
  // elements in array" for a record read from a parsed value; the two texts must stay distinct.
  const MessageCase linked[] = {
      {R"({"repo":"r","id":4,"x":0})", R"({"repo":"r","id":4})"},
      {R"(["r",4,5])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  expect_type_cases("AzureDevopsLinkedPull", kMarks, linked);
}

TEST(AzureDevopsMessages, BuildsWorkItemsAndSnapshot) {
  // The array holds seven elements, positions 0 to 6. Position 7 can be defaulted and position 8
  // cannot, hence length 8.
  const MessageCase build[] = {
      {R"(["p",null,1,"20250115.1",2,"ci","completed"])",
       "error: invalid length 8, expected struct AzureDevopsBuild with 18 elements"},
  };
  expect_type_cases("AzureDevopsBuild", kMarks, build);
  // Five elements are enough, because the six fields after `state` all have defaults: four nulls,
  // a zero count and an empty list. The count's default does not make null acceptable.
  const MessageCase timeline[] = {
      {R"(["r1",null,"Job","build","completed"])",
       R"({"id":"r1","parent_id":null,"record_type":"Job","name":"build","state":"completed","result":null,)"
       R"("log_id":null,"started_at":null,"finished_at":null,"error_count":0,"issues":[]})"},
      {R"({"id":"r1","record_type":"Task","name":"n","state":"s","error_count":null})",
       "error: invalid type: null, expected u64"},
  };
  expect_type_cases("AzureDevopsTimelineRecord", kMarks, timeline);
  // `remaining_work` is a floating-point field, so an integer 2 is accepted and written as 2.0.
  // `priority` may be null, but it is a u32, and 4294967296 is one above its largest value. The
  // six-element array passes over seven defaulted fields, positions 6 to 12, and stops at
  // `created_at`, position 13.
  const MessageCase item[] = {
      {R"({$WI,"remaining_work":2,"priority":null})",
       R"({"org":"o","project":"p","id":5,"title":"t","work_item_type":"Bug","state":"New","assigned_to":null,)"
       R"("priority":null,"tags":[],"iteration_path":null,"parent_id":null,"parent_title":null,)"
       R"("remaining_work":2.0,"created_at":"$T","changed_at":"$T","web_url":"u"})"},
      {R"(["o","p",5,"t","Bug","New"])",
       "error: invalid length 13, expected struct AzureDevopsWorkItem with 16 elements"},
      {R"({$WI,"priority":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
  };
  expect_type_cases("AzureDevopsWorkItem", kMarks, item);
  // Required fields stand between defaulted ones. After two elements both HTML texts are defaulted
  // and `comments` at position 4 is the gap. After five, `allowed_states` and `pull_requests` are
  // defaulted and `history` at position 7 is the gap. Eight elements reach past `history`, leaving
  // only the truncation flag to its default.
  const MessageCase detail[] = {
      {R"(["$A",{$WI},"d","x",[],[],[],[]])",
       R"({"account_id":"$A","work_item":$WIOUT,"description_html":"d","details_html":"x","comments":[],)"
       R"("allowed_states":[],"pull_requests":[],"history":[],"history_truncated":false})"},
      {R"(["$A",{$WI}])",
       "error: invalid length 4, expected struct AzureDevopsWorkItemDetail with 9 elements"},
      {R"(["$A",{$WI},"","",[]])",
       "error: invalid length 7, expected struct AzureDevopsWorkItemDetail with 9 elements"},
      {R"({"account_id":"$A","work_item":{$WI},"comments":[],"history":[],"allowed_states":null})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("AzureDevopsWorkItemDetail", kMarks, detail);
  // The list of states takes array and object elements side by side, and the short form
  // `["New","proposed"]` gets a null colour. `states` itself has no default, so an array ending at
  // the type's colour fails at length 4.
  const MessageCase type[] = {
      {R"(["o","p","Bug",null])",
       "error: invalid length 4, expected struct AzureDevopsWorkItemType with 5 elements"},
      {R"({"org":"o","project":"p","name":"Bug","states":[["New","proposed"],{"name":"Doing","category":"in_progress","color":"00ff00"}]})",
       R"({"org":"o","project":"p","name":"Bug","color":null,"states":[{"name":"New","category":"proposed","color":null},)"
       R"({"name":"Doing","category":"in_progress","color":"00ff00"}]})"},
      {R"({"org":"o","project":"p","name":"Bug","states":[{"name":"X","category":"active"}]})",
       "error: unknown variant `active`, expected one of `proposed`, `in_progress`, `resolved`, "
       "`completed`, `removed`"},
  };
  expect_type_cases("AzureDevopsWorkItemType", kMarks, type);
  // The raw string keeps both backslashes, which JSON then reads as one, so the path is `p\S1`. A
  // sprint with a start but no end is refused.
  const MessageCase sprint[] = {
      {R"({"org":"o","project":"p","path":"p\\S1","name":"S1","start_at":"$T"})",
       "error: missing field `finish_at`"},
  };
  expect_type_cases("AzureDevopsSprint", kMarks, sprint);
  // `organizations` sits at position 2, before `repos`, and has a default. The `[]` in the
  // three-element array is therefore the organizations, and `repos` at position 3 is what is
  // missing; one more `[]` moves the gap to `pulls` at position 4. An error inside a nested record
  // names only the inner field, as `token_set` shows, without saying that it belongs to `auth`.
  const MessageCase snapshot[] = {
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[],"sprint_items":[{$WI}]})",
       R"({"account_id":"$A","auth":{"token_set":false,"source":null,"display_name":null,"unique_name":null,)"
       R"("user_ids":[]},"organizations":[],"repos":[],"pulls":[],"builds":[],"work_items":[],"sprints":[],)"
       R"("sprint_items":[$WIOUT],"work_item_types":[],"fetched_at":null,"last_error":null,"fast":false})"},
      {R"(["$A",[false],[]])",
       "error: invalid length 3, expected struct AzureDevopsSnapshot with 13 elements"},
      {R"(["$A",[false],[],[]])",
       "error: invalid length 4, expected struct AzureDevopsSnapshot with 13 elements"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[],"builds":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"pulls":[],"fast":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"account_id":"$A","auth":{},"repos":[],"pulls":[]})",
       "error: missing field `token_set`"},
      {R"({"account_id":"$A","auth":{"token_set":false},"repos":[],"repos":[],"pulls":[]})",
       "error: duplicate field `repos`"},
  };
  expect_type_cases("AzureDevopsSnapshot", kMarks, snapshot);
  // A change is a time and a text. The short array form is read by position and written back with
  // the names `at` and `summary`.
  const MessageCase activity[] = {
      {R"({"work_item":{$WI},"changes":[["$T","State New -> Done"]]})",
       R"({"work_item":$WIOUT,"changes":[{"at":"$T","summary":"State New -> Done"}]})"},
  };
  expect_type_cases("AzureDevopsWorkItemActivity", kMarks, activity);
}

}  // namespace
}  // namespace korvel::testing
