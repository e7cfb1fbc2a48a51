// The records of stored and discovered agent assets, their state on a node, the filter that
// limits where an item applies, the template variables, and what a node renders for and wrote:
// defaults that an array passes over before the next required element, tagged scopes in both
// forms, ordered maps.
#include "protocol/agent_docs.h"
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$U" and "$V" ids, "$T" a time; "$ASSET" the elements of an asset through its update time,
// "$ASSETOUT" that asset written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$ASSETOUT",
     R"({"id":"$U","scope":{"kind":"user"},"kind":"skill","name":"n","files":[],"providers":[],)"
     R"("applies_to":{},"created_at":"$T","updated_at":"$T","deleted":false})"},
    {"$ASSET", R"("$U",["user"],"skill","n",[],[],{},"$T","$T")"},
    {"$U", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$V", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(AgentAssetRecords, ReadMarks) {
  const MessageCase cases[] = {
      {R"({"key":"k","updated_at":"$T"})", R"({"key":"k","fingerprint":null,"updated_at":"$T"})"},
      {R"(["k",null,"$T"])", R"({"key":"k","fingerprint":null,"updated_at":"$T"})"},
      // The defaulted fingerprint is passed over: a short array names the update time.
      {R"(["k"])", "error: invalid length 2, expected struct ReadMark with 3 elements"},
      {"[]", "error: invalid length 0, expected struct ReadMark with 3 elements"},
      {"{}", "error: missing field `key`"},
      {R"({"key":"k"})", "error: missing field `updated_at`"},
      {R"({"key":"k","fingerprint":"a","fingerprint":"b","updated_at":"$T"})",
       "error: duplicate field `fingerprint`"},
      {R"({"key":7,"updated_at":"$T"})", "error: invalid type: integer `7`, expected a string"},
      {R"("k")", R"(error: invalid type: string "k", expected struct ReadMark)"},
  };
  expect_type_cases("ReadMark", kMarks, cases);
}

TEST(AgentAssetRecords, StoredAssetsAndTheirScope) {
  const MessageCase file[] = {
      {R"({"path":"p","content":"c"})",
       R"({"path":"p","content":"c","executable":false,"binary":false})"},
      {R"(["p","c"])", R"({"path":"p","content":"c","executable":false,"binary":false})"},
      {R"(["p"])", "error: invalid length 1, expected struct AgentAssetFile with 4 elements"},
      {R"({"path":"p","content":"c","binary":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
  };
  expect_type_cases("AgentAssetFile", kMarks, file);
  const MessageCase asset[] = {
      {"[$ASSET]", "$ASSETOUT"},
      {R"({"id":"$U","scope":{"kind":"user","project_id":5},"kind":"skill","name":"n","files":[],)"
       R"("providers":[],"created_at":"$T","updated_at":"$T","x":{"y":[]}})",
       "$ASSETOUT"},
      // The missing filter takes its default before the missing creation time is found.
      {R"(["$U",["user"],"skill","n",[],[],{}])",
       "error: invalid length 7, expected struct AgentAssetRecord with 10 elements"},
      {R"(["$U",["user"],"skill","n",[],[]])",
       "error: invalid length 7, expected struct AgentAssetRecord with 10 elements"},
      {"[$ASSET,false,1]", "error: invalid length 11, expected 10 elements in sequence"},
      {R"({"id":"$U","scope":["user"],"kind":"skill","created_at":"$T","updated_at":"$T"})",
       "error: missing field `name`"},
      {R"({"id":"$U","scope":["user"],"kind":"skill","name":"n","files":[],"created_at":"$T",)"
       R"("updated_at":"$T"})",
       "error: missing field `providers`"},
      // The scope: a tag, in an object beside its fields or first in an array.
      {R"(["$U",["project","$V"],"skill","n",[],[],{},"$T","$T"])",
       R"({"id":"$U","scope":{"kind":"project","project_id":"$V"},"kind":"skill","name":"n",)"
       R"("files":[],"providers":[],"applies_to":{},"created_at":"$T","updated_at":"$T",)"
       R"("deleted":false})"},
      {R"(["$U",["user",1],"skill","n",[],[],{},"$T","$T"])",
       "error: invalid length 1, expected 0 elements in sequence"},
      {R"(["$U",[],"skill","n",[],[],{},"$T","$T"])", "error: missing field `kind`"},
      {R"(["$U",{"project_id":"$V"},"skill","n",[],[],{},"$T","$T"])",
       "error: missing field `kind`"},
      {R"(["$U",{"kind":"project"},"skill","n",[],[],{},"$T","$T"])",
       "error: missing field `project_id`"},
      {R"(["$U",{"kind":"node"},"skill","n",[],[],{},"$T","$T"])",
       "error: unknown variant `node`, expected `user` or `project`"},
      {R"(["$U",null,"skill","n",[],[],{},"$T","$T"])",
       "error: invalid type: null, expected internally tagged enum AgentDocScope"},
  };
  expect_type_cases("AgentAssetRecord", kMarks, asset);
}

TEST(AgentAssetRecords, DiscoveredAssetsAndTheirState) {
  const MessageCase discovered_file[] = {
      {R"(["p"])", R"({"path":"p","executable":false,"binary":false,"too_large":false})"},
      {R"({"path":"p","content":null,"templated":"t"})",
       R"({"path":"p","templated":"t","executable":false,"binary":false,"too_large":false})"},
  };
  expect_type_cases("DiscoveredAssetFile", kMarks, discovered_file);
  const MessageCase discovered[] = {
      {R"(["skill","n","claude","Claude","/a",[["p"]]])",
       R"({"kind":"skill","name":"n","provider":"claude","provider_label":"Claude","abs_path":"/a",)"
       R"("files":[{"path":"p","executable":false,"binary":false,"too_large":false}],)"
       R"("legacy":false})"},
      {R"(["skill","n","claude","Claude","/a"])",
       "error: invalid length 5, expected struct DiscoveredAgentAsset with 8 elements"},
  };
  expect_type_cases("DiscoveredAgentAsset", kMarks, discovered);
  const MessageCase file_status[] = {
      {R"(["p","/a/p","missing"])",
       R"({"path":"p","abs_path":"/a/p","state":"missing","executable":false})"},
      {R"(["p","/a/p"])",
       "error: invalid length 2, expected struct AgentAssetFileStatus with 6 elements"},
      {R"({"path":"p","abs_path":"/a/p","state":"edited"})",
       "error: unknown variant `edited`, expected one of `missing`, `in_sync`, `outdated`, "
       "`local_edit`, `diverged`, `not_applicable`, `not_installed`, `unsupported`, "
       "`render_error`"},
      {R"({"path":"p","abs_path":"/a/p","state":"local_edit","executable":null})",
       "error: invalid type: null, expected a boolean"},
  };
  expect_type_cases("AgentAssetFileStatus", kMarks, file_status);
  const MessageCase item[] = {
      {R"(["$U","skill","n","claude","/a","in_sync",[]])",
       R"({"id":"$U","kind":"skill","name":"n","provider":"claude","abs_path":"/a",)"
       R"("state":"in_sync","files":[]})"},
      {R"(["$U","skill","n","claude","/a","in_sync"])",
       "error: invalid length 6, expected struct AgentAssetStatusItem with 9 elements"},
      {R"(["$U","skill","n","claude","/a","in_sync",[],null,null,1])",
       "error: invalid length 10, expected 9 elements in sequence"},
      {R"({"id":"$U","kind":"skill","name":"n","provider":"claude","abs_path":"/a"})",
       "error: missing field `state`"},
      {R"({"id":"$U","kind":"skill","name":"n","provider":"claude","abs_path":"/a",)"
       R"("state":"in_sync","files":null})",
       "error: invalid type: null, expected a sequence"},
  };
  expect_type_cases("AgentAssetStatusItem", kMarks, item);
}

TEST(AgentAssetRecords, ApplicabilityAndVariables) {
  const MessageCase applicability[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"([["linux"]])", R"({"os":["linux"]})"},
      {R"({"os":["windows","windows"],"users":["Ann"],"providers":["x y"],"z":null})",
       R"({"os":["windows","windows"],"users":["Ann"],"providers":["x y"]})"},
      {"[[],[],[],[],[]]", "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"os":["Linux"]})",
       "error: unknown variant `Linux`, expected one of `linux`, `windows`, `macos`"},
      {R"({"os":"linux"})", R"(error: invalid type: string "linux", expected a sequence)"},
      {R"({"nodes":["node-a"]})", "error: UUID parsing failed: invalid character: found `n` at 0"},
      {"null", "error: invalid type: null, expected struct AgentApplicability"},
  };
  expect_type_cases("AgentApplicability", kMarks, applicability);
  const MessageCase vars[] = {
      {R"({"updated_at":"$T"})",
       R"({"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},)"
       R"("updated_at":"$T"})"},
      {R"([{},{},"",{},"$T"])",
       R"({"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},)"
       R"("updated_at":"$T"})"},
      {"{}", "error: missing field `updated_at`"},
      {"[]", "error: invalid length 4, expected struct AgentVarsRecord with 5 elements"},
      {R"([{},{},"",{}])",
       "error: invalid length 4, expected struct AgentVarsRecord with 5 elements"},
      // Maps are held in key order, UUIDs by their bytes; a repeated key keeps its last value.
      {R"({"defaults":{"b":"1","a":"2","b":"3"},"nodes":{"$U":{},"$V":{"k":"v"}},"updated_at":"$T"})",
       R"({"defaults":{"a":"2","b":"3"},"nodes":{"$V":{"k":"v"},"$U":{}},"title_instructions":"",)"
       R"("project_title_instructions":{},"updated_at":"$T"})"},
      {R"({"nodes":{"node-a":{}},"updated_at":"$T"})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"project_title_instructions":{"$U":1},"updated_at":"$T"})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"defaults":[],"updated_at":"$T"})", "error: invalid type: sequence, expected a map"},
  };
  expect_type_cases("AgentVarsRecord", kMarks, vars);
}

TEST(AgentAssetRecords, RenderingTargetsAndApplies) {
  const MessageCase context[] = {
      {R"({"node_id":null,"node":"n","os":"linux","arch":"x86_64","user":"ann","home":"/h",)"
       R"("shell":"bash"})",
       R"({"node":"n","os":"linux","arch":"x86_64","user":"ann","home":"/h","shell":"bash",)"
       R"("vars":{}})"},
      {R"([null,"n","linux","x86_64","ann","/h","bash"])",
       R"({"node":"n","os":"linux","arch":"x86_64","user":"ann","home":"/h","shell":"bash",)"
       R"("vars":{}})"},
      {"[]", "error: invalid length 1, expected struct AgentRenderContext with 8 elements"},
      {R"([null])", "error: invalid length 1, expected struct AgentRenderContext with 8 elements"},
      {R"([null,"n","linux","x86_64","ann","/h","bash",{},1])",
       "error: invalid length 9, expected 8 elements in sequence"},
      {R"({"node":"n","os":"linux","arch":"x86_64","user":"ann","home":"/h"})",
       "error: missing field `shell`"},
      {R"({"node":"n","os":"Windows"})",
       "error: unknown variant `Windows`, expected one of `linux`, `windows`, `macos`"},
  };
  expect_type_cases("AgentRenderContext", kMarks, context);
  const MessageCase user[] = {
      {R"(["ann","/h",true])", R"({"user":"ann","home":"/h","is_default":true})"},
      {R"(["ann","/h"])",
       "error: invalid length 2, expected struct AgentTargetUser with 3 elements"},
      {R"({"user":"ann","home":"/h","is_default":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"user":"ann","home":"/h","is_default":null})",
       "error: invalid type: null, expected a boolean"},
  };
  expect_type_cases("AgentTargetUser", kMarks, user);
  const MessageCase result[] = {
      {R"(["i","claude","/a",true])",
       R"({"item":"i","provider":"claude","abs_path":"/a","written":true})"},
      {R"({"item":"i","provider":"claude","abs_path":"/a","written":false,"error":null})",
       R"({"item":"i","provider":"claude","abs_path":"/a","written":false})"},
      {R"({"item":"i","provider":"claude","abs_path":"/a"})", "error: missing field `written`"},
  };
  expect_type_cases("AgentApplyResult", kMarks, result);
  const MessageCase provider[] = {
      {R"(["c","C"])",
       "error: invalid length 5, expected struct AgentProviderInfo with 7 elements"},
      {R"(["c","C",null,null,null])",
       "error: invalid length 5, expected struct AgentProviderInfo with 7 elements"},
      {R"(["c","C",null,null,null,[]])",
       "error: invalid length 6, expected struct AgentProviderInfo with 7 elements"},
      {R"(["c","C",null,null,null,[],["skill","command"]])",
       R"({"key":"c","label":"C","user_kinds":[],"project_kinds":["skill","command"]})"},
      {R"({"key":"c","label":"C","user_kinds":["subagent"],"project_kinds":[]})",
       "error: unknown variant `subagent`, expected one of `skill`, `agent`, `command`"},
  };
  expect_type_cases("AgentProviderInfo", kMarks, provider);
}

}  // namespace
}  // namespace korvel::testing
