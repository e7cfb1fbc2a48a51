/*
 * Checks how messages about agent documents, assets, users, providers and variables are read from
 * JSON and written again. Each test holds a table of pairs, a text to read and then either the
 * text expected back or a line that begins with "error: ", and hands it to expect_marked. The
 * first two tests pass read_and_write for replies, the last two read_and_write_client for
 * requests. Marks such as "$A" keep long texts short, and marks() supplies what they stand for.
 * The tests share no state, so their order does not matter.
 */
#include "tests/protocol/agent_marks.h"

namespace korvel::testing {
namespace {

// Besides the shared agent marks, "$CTX" stands for a render context as read and "$CTXOUT" for
// it written again.
std::vector<Mark> marks() {
  // "$CTXOUT" is listed ahead of "$CTX" because the shorter name is the start of the longer one:
  // replaced first, "$CTX" would also match inside "$CTXOUT" and leave a stray "OUT" behind the
  // object. A new mark whose name begins with another mark's name has to go before it in the same
  // way. The two texts differ in three places: the null "node_id" and the unknown "comment" are
  // gone from the written one, and the missing "vars" has become an empty object. A new field of
  // the context has to be added to the written text if it is written when unset.
  return agent_marks({
      {"$CTXOUT",
       R"({"node":"n1","os":"linux","arch":"x86_64","user":"ann","home":"/home/ann","shell":"bash","vars":{}})"},
      {"$CTX",
       R"({"node_id":null,"node":"n1","os":"linux","arch":"x86_64","user":"ann","home":"/home/ann","shell":"bash","comment":1})"},
  });
}

// Values are checked as they are read, and missing fields are looked for only once the object has
// ended. That is why many error cases can be cut down to the one key under test: a document that
// holds nothing but a target with mode "Overlay" fails on the mode and not on its missing "id". A
// case that expects a missing field must therefore give valid values for the other known keys it
// names.
TEST(AgentDocMessages, DocumentRepliesAndScopes) {
  // The length in an error about a short array is the position, counted from 0, of the first field
  // that has neither an element nor a default; it is not the number of elements given.
  // ["$A",{"kind":"user"}] has two elements: "shared" at 2 falls back to empty, "targets" at 3
  // cannot, so the text says 3. For a scope the tag is not counted, so ["project"] has length 0
  // and ["project","$A","$B"] has length 2. A scope's tag may also be a number, where 1 is
  // "project", but not a boolean.
  const MessageCase cases[] = {
      // A document without "shared" has an empty body; a target without content and filter has
      // defaults for both; the empty filter is written as {}.
      {R"({"type":"agent_doc_saved","doc":{"id":"$A","scope":{"kind":"user","project_id":"$B"},"targets":[)"
       R"({"key":"claude","mode":"overlay","enabled":true}],"created_at":"$T","updated_at":"$T"}})",
       R"({"type":"agent_doc_saved","doc":{"id":"$A","scope":{"kind":"user"},"shared":"","targets":[)"
       R"({"key":"claude","mode":"overlay","content":"","enabled":true,"applies_to":{}}],"created_at":"$T","updated_at":"$T"}})"},
      {R"({"type":"agent_docs","docs":[["$A",["project","$B"],"body",[["codex","custom","c",false,[["linux"],[],[],["codex"]]]],"$T","$T"]]})",
       R"({"type":"agent_docs","docs":[{"id":"$A","scope":{"kind":"project","project_id":"$B"},"shared":"body","targets":[)"
       R"({"key":"codex","mode":"custom","content":"c","enabled":false,"applies_to":{"os":["linux"],"providers":["codex"]}}],"created_at":"$T","updated_at":"$T"}]})"},
      {R"({"type":"agent_docs","docs":[["$A",{"kind":"user"}]]})",
       "error: invalid length 3, expected struct AgentDocRecord with 6 elements"},
      {R"({"type":"agent_docs","docs":[{"id":"$A","scope":{"kind":"user"},"created_at":"$T","updated_at":"$T"}]})",
       "error: missing field `targets`"},
      {R"({"type":"agent_docs","docs":[{"targets":[{"key":"k","mode":"Overlay"}]}]})",
       "error: unknown variant `Overlay`, expected one of `shared`, `overlay`, `custom`"},
      {R"({"type":"agent_docs","docs":[{"targets":[{"key":"k","content":null}]}]})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"agent_docs","docs":null})", "error: invalid type: null, expected a sequence"},
      {R"({"type":"agent_doc_deleted"})", "error: missing field `id`"},
      // Scopes in every form.
      {R"({"type":"agent_doc_discovered","node_id":"not-a-uuid","user":"ann","scope":["user"],"context":$CTX,"files":[]})",
       R"({"type":"agent_doc_discovered","node_id":"not-a-uuid","user":"ann","scope":{"kind":"user"},"context":$CTXOUT,"files":[]})"},
      {R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":1,"project_id":"$B"},"context":$CTX,"files":[]})",
       R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":"project","project_id":"$B"},"context":$CTXOUT,"files":[]})"},
      {R"({"type":"agent_doc_discovered","scope":["user",1]})",
       "error: invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"agent_doc_discovered","scope":{"project_id":"$B"}})",
       "error: missing field `kind`"},
      {R"({"type":"agent_doc_discovered","scope":{"kind":"project"}})",
       "error: missing field `project_id`"},
      {R"({"type":"agent_doc_discovered","scope":["project"]})",
       "error: invalid length 0, expected struct variant AgentDocScope::Project with 1 element"},
      {R"({"type":"agent_doc_discovered","scope":["project","$A","$B"]})",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"({"type":"agent_doc_discovered","scope":{"kind":"team"}})",
       "error: unknown variant `team`, expected `user` or `project`"},
      {R"({"type":"agent_doc_discovered","scope":{"kind":"user","kind":"user"}})",
       "error: duplicate field `kind`"},
      {R"({"type":"agent_doc_discovered","scope":"user"})",
       "error: invalid type: string \"user\", expected internally tagged enum AgentDocScope"},
      {R"({"type":"agent_doc_discovered","scope":{"kind":true}})",
       "error: invalid type: boolean `true`, expected variant identifier"},
      // Discovered files leave absent texts out.
      {R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":"user"},"context":$CTX,)"
       R"("files":[{"key":"claude","label":"Claude","abs_path":"/h/CLAUDE.md","exists":false}]})",
       R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":"user"},"context":$CTXOUT,)"
       R"("files":[{"key":"claude","label":"Claude","abs_path":"/h/CLAUDE.md","exists":false}]})"},
      // A missing "preview" is false; null is refused; in the array form it defaults only where
      // the array has run out, so the missing context is position 4.
      {R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"$A","context":$CTX,)"
       R"("targets":[["codex","Codex","/p",true,"in_sync"]]})",
       R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"$A","preview":false,"context":$CTXOUT,)"
       R"("targets":[{"key":"codex","label":"Codex","abs_path":"/p","enabled":true,"state":"in_sync"}]})"},
      {R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"$A","preview":null})",
       "error: invalid type: null, expected a boolean"},
      {R"(["agent_doc_status","n","u","$A"])",
       "error: invalid length 4, expected struct variant ServerMessage::AgentDocStatus with 6 "
       "elements"},
      {R"({"type":"agent_doc_status","targets":[{"state":"edited"}]})",
       "error: unknown variant `edited`, expected one of `missing`, `in_sync`, `outdated`, "
       "`local_edit`, "
       "`diverged`, `not_applicable`, `not_installed`, `unsupported`, `render_error`"},
      {R"({"type":"agent_doc_status","node_id":"n","user":"u","doc_id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      // Apply results leave a missing error out; a render context with a node id writes it first.
      {R"({"type":"agent_doc_applied","node_id":"n","user":"u","doc_id":"$A","results":[["d","claude","/p",true],)"
       R"({"item":"d","provider":"codex","abs_path":"/q","written":false,"error":"edited"}]})",
       R"({"type":"agent_doc_applied","node_id":"n","user":"u","doc_id":"$A","results":[{"item":"d","provider":"claude","abs_path":"/p","written":true},)"
       R"({"item":"d","provider":"codex","abs_path":"/q","written":false,"error":"edited"}]})"},
      {R"({"type":"agent_doc_applied","results":[{"written":null}]})",
       "error: invalid type: null, expected a boolean"},
      {R"(["agent_doc_error","failed"])", R"({"type":"agent_doc_error","message":"failed"})"},
      // Variables: maps in key order, UUID keys in their plain form; only "updated_at" required.
      {R"({"type":"agent_vars","vars":{"updated_at":"$T"}})",
       R"({"type":"agent_vars","vars":{"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},"updated_at":"$T"}})"},
      {R"({"type":"agent_vars","vars":{"defaults":{"b":"2","a":"1","a":"3"},"nodes":{"$B":{},"{67E55044-10B1-426F-9247-BB680E5FE0C8}":{"x":"y"}},)"
       R"("title_instructions":"t","project_title_instructions":{"$A":"p"},"updated_at":"$T"}})",
       R"({"type":"agent_vars","vars":{"defaults":{"a":"3","b":"2"},"nodes":{"$B":{},"$A":{"x":"y"}},)"
       R"("title_instructions":"t","project_title_instructions":{"$A":"p"},"updated_at":"$T"}})"},
      {R"({"type":"agent_vars","vars":{"defaults":[],"updated_at":"$T"}})",
       "error: invalid type: sequence, expected a map"},
      {R"({"type":"agent_vars","vars":{"nodes":{"n1":{}},"updated_at":"$T"}})",
       "error: UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"type":"agent_vars","vars":[{},{},"",{}]})",
       "error: invalid length 4, expected struct AgentVarsRecord with 5 elements"},
      {R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":"user"},"context":{"node_id":"$A","node":"n","os":"Linux"}})",
       "error: unknown variant `Linux`, expected one of `linux`, `windows`, `macos`"},
      {R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":"user"},)"
       R"("context":{"vars":{"k":"v"},"node_id":"$A","node":"n","os":"macos","arch":"a","user":"u","home":"h","shell":"s"},"files":[]})",
       R"({"type":"agent_doc_discovered","node_id":"n","user":"u","scope":{"kind":"user"},)"
       R"("context":{"node_id":"$A","node":"n","os":"macos","arch":"a","user":"u","home":"h","shell":"s","vars":{"k":"v"}},"files":[]})"},
  };
  // Repeated keys follow two rules in this table. In a record the second one is an error, as with
  // the doubled "kind"; in a map of variables the last value wins, so "a" given as "1" and then as
  // "3" is written as "3". Map keys come out sorted: the id behind "$B" starts with 0b and the one
  // behind "$A" with 67, so "$B" goes first although both orders would be valid JSON. The
  // uppercase id in braces is the same id as "$A" and is written in that plain lowercase form.
  expect_marked(read_and_write, marks(), cases);
}

// Unknown keys are passed over without a check of their values. The providers reply loses its
// "node_id", and a top-level "kind" of "team" does not fail a pruning reply although no scope has
// that name. In return, the scope is not pieced together from such keys: with "kind" and
// "project_id" at the top level and no "scope", the reply is refused. When several required fields
// are missing, the error names the first in field order, so a users reply with the type alone
// reports "node_id" and not "users".
TEST(AgentDocMessages, UsersProvidersAndAssets) {
  // Two of the array cases show how defaults move the reported length past the elements given.
  // ["c","C",null,"AGENTS.md"] fills positions 0 to 3, position 4 may be left off and position 5
  // may not, so the error says 5. The asset record with six elements ends before its filter at 6,
  // which has a default, and fails at "created_at", position 7. Where only defaulted fields are
  // left over, the array is read: ["rev.md",null,"t"] gets false for its three flags, and its null
  // content is left out in writing.
  const MessageCase cases[] = {
      {R"({"type":"agent_users","node_id":"n","users":[["root","/root",false],{"user":"ann","home":"/home/ann","is_default":true}]})",
       R"({"type":"agent_users","node_id":"n","users":[{"user":"root","home":"/root","is_default":false},{"user":"ann","home":"/home/ann","is_default":true}]})"},
      {R"({"type":"agent_users","node_id":"n"})", "error: missing field `users`"},
      {R"({"type":"agent_users"})", "error: missing field `node_id`"},
      {R"({"type":"agent_providers","node_id":"n","providers":[{"key":"claude","label":"Claude","user_kinds":["skill","agent"],"project_kinds":[]}]})",
       R"({"type":"agent_providers","providers":[{"key":"claude","label":"Claude","user_kinds":["skill","agent"],"project_kinds":[]}]})"},
      {R"({"type":"agent_providers","providers":[{"key":"c","label":"C","user_kinds":["plugin"]}]})",
       "error: unknown variant `plugin`, expected one of `skill`, `agent`, `command`"},
      {R"({"type":"agent_providers","providers":[["c","C",null,"AGENTS.md"]]})",
       "error: invalid length 5, expected struct AgentProviderInfo with 7 elements"},
      // Pruning: the scope is the message's own field; top-level "kind" and "project_id" are
      // unknown keys.
      {R"({"type":"agent_pruned","node_id":"n","user":"u","scope":{"kind":"user"},"applied":false,"files":[]})",
       R"({"type":"agent_pruned","node_id":"n","user":"u","scope":{"kind":"user"},"applied":false,"files":[]})"},
      {R"({"type":"agent_pruned","node_id":"n","user":"u","kind":"project","project_id":"$B","applied":true,"files":["a"]})",
       "error: missing field `scope`"},
      {R"({"type":"agent_pruned","node_id":"n","user":"u","kind":"team","scope":{"kind":"project","project_id":"$B"},"applied":true,"files":["a"]})",
       R"({"type":"agent_pruned","node_id":"n","user":"u","scope":{"kind":"project","project_id":"$B"},"applied":true,"files":["a"]})"},
      {R"({"type":"agent_pruned","node_id":"n","user":"u","scope":{"kind":"user"},"files":[]})",
       "error: missing field `applied`"},
      // Asset records: the filter defaults to empty and is written as {}, "deleted" to false.
      {R"({"type":"agent_asset_saved","asset":{"id":"$A","scope":{"kind":"user"},"kind":"skill","name":"s",)"
       R"("files":[["SKILL.md","x"]],"providers":["claude"],"created_at":"$T","updated_at":"$T"}})",
       R"({"type":"agent_asset_saved","asset":{"id":"$A","scope":{"kind":"user"},"kind":"skill","name":"s",)"
       R"("files":[{"path":"SKILL.md","content":"x","executable":false,"binary":false}],"providers":["claude"],"applies_to":{},)"
       R"("created_at":"$T","updated_at":"$T","deleted":false}})"},
      {R"({"type":"agent_assets","assets":[["$A",["user"],"command","c",[],[]]]})",
       "error: invalid length 7, expected struct AgentAssetRecord with 10 elements"},
      {R"({"type":"agent_assets","assets":{}})", "error: invalid type: map, expected a sequence"},
      {R"({"type":"agent_asset_deleted","id":"x"})",
       "error: UUID parsing failed: invalid character: found `x` at 0"},
      {R"({"type":"agent_asset_deleted"})", "error: missing field `id`"},
      {R"({"type":"agent_assets_discovered","node_id":"n","user":"u","scope":["user"],"assets":[)"
       R"({"kind":"agent","name":"rev","provider":"claude","provider_label":"Claude","abs_path":"/a","files":[["rev.md",null,"t"]]}]})",
       R"({"type":"agent_assets_discovered","node_id":"n","user":"u","scope":{"kind":"user"},"assets":[)"
       R"({"kind":"agent","name":"rev","provider":"claude","provider_label":"Claude","abs_path":"/a",)"
       R"("files":[{"path":"rev.md","templated":"t","executable":false,"binary":false,"too_large":false}],"legacy":false}]})"},
      // Asset status: "preview" defaults to false, refuses null, and in the array form leaves
      // the missing context at position 4.
      {R"({"type":"agent_asset_status","node_id":"n","user":"u","scope":{"kind":"user"},"context":$CTX,"items":[)"
       R"({"id":"$A","kind":"skill","name":"s","provider":"claude","abs_path":"/s","state":"outdated",)"
       R"("files":[["SKILL.md","/s/SKILL.md","local_edit"]],"detail":"d"}]})",
       R"({"type":"agent_asset_status","node_id":"n","user":"u","scope":{"kind":"user"},"preview":false,"context":$CTXOUT,"items":[)"
       R"({"id":"$A","kind":"skill","name":"s","provider":"claude","abs_path":"/s","state":"outdated",)"
       R"("files":[{"path":"SKILL.md","abs_path":"/s/SKILL.md","state":"local_edit","executable":false}],"detail":"d"}]})"},
      {R"({"type":"agent_asset_status","preview":null})",
       "error: invalid type: null, expected a boolean"},
      {R"(["agent_asset_status","n","u",["user"]])",
       "error: invalid length 4, expected struct variant ServerMessage::AgentAssetStatus with 6 "
       "elements"},
      {R"(["agent_asset_status","n","u",["user"],true])",
       "error: invalid length 4, expected struct variant ServerMessage::AgentAssetStatus with 6 "
       "elements"},
      {R"(["agent_asset_status","n","u",["user"],true,$CTX])",
       "error: invalid length 5, expected struct variant ServerMessage::AgentAssetStatus with 6 "
       "elements"},
      {R"(["agent_asset_status","n","u",["user"],true,$CTX,[]])",
       R"({"type":"agent_asset_status","node_id":"n","user":"u","scope":{"kind":"user"},"preview":true,"context":$CTXOUT,"items":[]})"},
      {R"(["agent_asset_status","n","u",["user"],true,$CTX,[],1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"agent_assets_applied","node_id":"n","user":"u","results":[],"results":[]})",
       "error: duplicate field `results`"},
      {R"(["agent_asset_error","no such asset"])",
       R"({"type":"agent_asset_error","message":"no such asset"})"},
  };
  // The array forms of "agent_asset_status" grow step by step through its fields: "node_id" at 0,
  // "user" at 1, "scope" at 2, "preview" at 3, "context" at 4 and "items" at 5. Three elements and
  // four both report 4, since "preview" can be filled in and "context" cannot. Five elements
  // report 5, six are read, and seven are refused with the full count of 7. A field added or moved
  // in this message changes these numbers as well as the order of the written keys.
  expect_marked(read_and_write, marks(), cases);
}

// An unset field is treated in one of three ways, depending on the field. A missing "node_id" is
// written as null, a missing "user" is left out, and the missing parts of the variables record are
// written with their defaults. A case that leaves a field out therefore pins down which of the
// three applies, and a change from one to another shows up here even though the value that was
// read stays the same.
TEST(AgentDocMessages, RequestsWrittenAsSent) {
  // The requests are written from the fields that were read, not copied from the input. So
  // "list_agent_providers" drops the "node_id" it was given, because that request has no such
  // field, while "list_agent_users" gains one as null. Filled-in keys go to their place in the
  // field order and not to the end: in "prune_agent_files" the null "node_id" lands between
  // "scope" and "user". A filter that names only nodes is written with that one key, and a
  // "deleted" of true is kept.
  const MessageCase cases[] = {
      {R"({"type":"discover_agent_docs","scope":{"kind":"user"}})",
       R"({"type":"discover_agent_docs","scope":{"kind":"user"},"node_id":null})"},
      {R"({"type":"discover_agent_assets","scope":{"kind":"project","project_id":"$A"},"node_id":"$B","user":"ann"})",
       R"({"type":"discover_agent_assets","scope":{"kind":"project","project_id":"$A"},"node_id":"$B","user":"ann"})"},
      // No target list leaves the key out; an empty one is written as [].
      {R"({"type":"apply_agent_doc","doc_id":"$A","overwrite":false,"bulk":true})",
       R"({"type":"apply_agent_doc","doc_id":"$A","node_id":null,"overwrite":false,"bulk":true})"},
      {R"({"type":"apply_agent_doc","doc_id":"$A","targets":[],"overwrite":false,"bulk":true})",
       R"({"type":"apply_agent_doc","doc_id":"$A","targets":[],"node_id":null,"overwrite":false,"bulk":true})"},
      {R"({"type":"apply_agent_assets","ids":[],"overwrite":true,"bulk":false})",
       R"({"type":"apply_agent_assets","ids":[],"node_id":null,"overwrite":true,"bulk":false})"},
      {R"({"type":"prune_agent_files","scope":{"kind":"user"},"user":"u","apply":true})",
       R"({"type":"prune_agent_files","scope":{"kind":"user"},"node_id":null,"user":"u","apply":true})"},
      {R"({"type":"list_agent_users"})", R"({"type":"list_agent_users","node_id":null})"},
      {R"({"type":"list_agent_providers","node_id":"$A"})", R"({"type":"list_agent_providers"})"},
      {R"({"type":"save_agent_vars","vars":{"updated_at":"$T"}})",
       R"({"type":"save_agent_vars","vars":{"defaults":{},"nodes":{},"title_instructions":"","project_title_instructions":{},"updated_at":"$T"}})"},
      {R"({"type":"preview_agent_asset","asset":{"id":"$A","scope":{"kind":"user"},"kind":"command","name":"c","files":[],)"
       R"("providers":[],"applies_to":{"nodes":["$B"]},"created_at":"$T","updated_at":"$T","deleted":true}})",
       R"({"type":"preview_agent_asset","asset":{"id":"$A","scope":{"kind":"user"},"kind":"command","name":"c","files":[],)"
       R"("providers":[],"applies_to":{"nodes":["$B"]},"created_at":"$T","updated_at":"$T","deleted":true},"node_id":null})"},
  };
  // Requests have their own function here; the tables of replies above pass read_and_write
  // instead. Some records travel both ways, and the variables record is one of them: given only
  // "updated_at", it is written with the same empty maps and texts in "save_agent_vars" as in the
  // "agent_vars" reply. A change to its defaults or its field order has to be carried into both
  // tables.
  expect_marked(read_and_write_client, marks(), cases);
}

// Every other request of the family, its keys given in reverse: written back in the order of
// its fields.
TEST(AgentDocMessages, FieldOrderOfTheOtherRequests) {
  // In each of these requests that has fields, "type" is the last key, so the kind of message is
  // known only after its values have gone by. The reader has to hold on to those values until
  // then; one that needed the tag first would fail here while still passing cases that begin with
  // "type". The requests without fields consist of the tag alone and come back unchanged.
  const MessageCase cases[] = {
      {R"({"type":"list_agent_docs"})", R"({"type":"list_agent_docs"})"},
      {R"({"doc":{"id":"$A","scope":{"kind":"user"},"shared":"","targets":[],"created_at":"$T","updated_at":"$T"},"type":"save_agent_doc"})",
       R"({"type":"save_agent_doc","doc":{"id":"$A","scope":{"kind":"user"},"shared":"","targets":[],"created_at":"$T","updated_at":"$T"}})"},
      {R"({"id":"$A","type":"delete_agent_doc"})", R"({"type":"delete_agent_doc","id":"$A"})"},
      {R"({"user":"u","node_id":"$B","doc_id":"$A","type":"get_agent_doc_status"})",
       R"({"type":"get_agent_doc_status","doc_id":"$A","node_id":"$B","user":"u"})"},
      {R"({"node_id":null,"doc":{"id":"$A","scope":{"kind":"project","project_id":"$B"},"shared":"s","targets":[],"created_at":"$T","updated_at":"$T"},"type":"preview_agent_doc"})",
       R"({"type":"preview_agent_doc","doc":{"id":"$A","scope":{"kind":"project","project_id":"$B"},"shared":"s","targets":[],"created_at":"$T","updated_at":"$T"},"node_id":null})"},
      {R"({"type":"list_agent_assets"})", R"({"type":"list_agent_assets"})"},
      {R"({"asset":{"id":"$A","scope":{"kind":"user"},"kind":"skill","name":"s","files":[],"providers":[],"applies_to":{},"created_at":"$T","updated_at":"$T","deleted":false},"type":"save_agent_asset"})",
       R"({"type":"save_agent_asset","asset":{"id":"$A","scope":{"kind":"user"},"kind":"skill","name":"s","files":[],"providers":[],"applies_to":{},"created_at":"$T","updated_at":"$T","deleted":false}})"},
      {R"({"id":"$A","type":"delete_agent_asset"})", R"({"type":"delete_agent_asset","id":"$A"})"},
      {R"({"node_id":null,"scope":{"kind":"user"},"type":"get_agent_asset_status"})",
       R"({"type":"get_agent_asset_status","scope":{"kind":"user"},"node_id":null})"},
      {R"({"type":"get_agent_vars"})", R"({"type":"get_agent_vars"})"},
  };
  // Only the outer keys are reversed in this table. The nested "doc" and "asset" records are
  // already in their written order and with their defaulted fields spelled out, so a difference
  // here points to the request and not to the record inside it. The null "node_id" of
  // "preview_agent_doc" stays in the text, and "get_agent_asset_status" shows that a missing
  // "user" adds no key.
  expect_marked(read_and_write_client, marks(), cases);
}

}  // namespace
}  // namespace korvel::testing
