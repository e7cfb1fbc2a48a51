// Project messages and the records they carry: the project, its repository link, its
// workspace settings and layouts, and the import records.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$P", "$N", "$R": ids of a project, a node and a request; "$MIN" the four keys a project
// cannot do without and "$OUT" that project written again.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$MIN", R"("id":"$P","name":"n","working_dir":"/w","created_at":"2025-01-15T10:30:00Z")"},
    {"$OUT", R"({"id":"$P","name":"n","description":null,"working_dir":"/w",)"
             R"("created_at":"2025-01-15T10:30:00Z","last_active":null,)"
             R"("updated_at":"1970-01-01T00:00:00Z","node_id":null})"},
    {"$P", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$N", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
    {"$R", "5a0c8e3b-6d2f-4e11-9a7b-3c4d5e6f7a8b"},
};

// The cases share two large marks: "$MIN" is put inside braces, so that a case can add keys after
// it, while "$OUT" is a whole object. Both contain "$P" themselves, so a replacement that goes
// through kMarks in order needs them ahead of "$P", as they are.
TEST(ProjectMessages, NodeMessagesReadAndWrittenAgain) {
  // Worked values: 12:00 at +02:00 is written as 10:00Z, and 10:30 at -01:00 as 11:30Z. In the
  // run-as map "*" sorts before "b", and the second "*" wins, giving "svc". An empty workspace
  // equals the defaults and is not written, but once one flag differs the other is written too, as
  // "sync":false. A project array may stop after five elements, the creation time being the last
  // it needs; the longer one has an empty map and a null shell, and neither is written.
  const MessageCase cases[] = {
      // The minimal project: the epoch for "updated_at", no run-as map, shell, link or
      // workspace written, and nulls for the other absent optional keys.
      {R"({"type":"project_created","project":{$MIN}})",
       R"({"type":"project_created","project":$OUT})"},
      {R"({"type":"project_updated","project":{$MIN,"description":null,"repo_link":null,"workspace":{}}})",
       R"({"type":"project_updated","project":$OUT})"},
      // Everything set: times in UTC, the run-as map in key order with the later of a repeated
      // key, a workspace that differs from the defaults in one flag only.
      {R"({"type":"project_updated","project":{$MIN,"description":"d","last_active":"2025-01-15T12:00:00+02:00",)"
       R"("updated_at":"2025-02-01T00:00:00.250Z","node_id":"$N","run_as_users":{"b":"x","*":"old","*":"svc"},)"
       R"("default_shell":"bash","repo_link":{"host":"azure_devops","repo":"o/p/r"},"workspace":{"start_on_open":true}}})",
       R"({"type":"project_updated","project":{"id":"$P","name":"n","description":"d","working_dir":"/w",)"
       R"("created_at":"2025-01-15T10:30:00Z","last_active":"2025-01-15T10:00:00Z",)"
       R"("updated_at":"2025-02-01T00:00:00.250Z","node_id":"$N","run_as_users":{"*":"svc","b":"x"},)"
       R"("default_shell":"bash","repo_link":{"host":"azure_devops","repo":"o/p/r"},)"
       R"("workspace":{"sync":false,"start_on_open":true}}})"},
      // The array forms: a project of five elements, a link of two.
      {R"(["project_list",[["$P","n",null,"/w","2025-01-15T10:30:00Z"]]])",
       R"({"type":"project_list","projects":[$OUT]})"},
      {R"({"type":"project_list","projects":[["$P","n",null,"/w","2025-01-15T10:30:00Z",null,)"
       R"("2025-01-15T10:30:00Z",null,{},null,["github","o/n"]]]})",
       R"({"type":"project_list","projects":[{"id":"$P","name":"n","description":null,"working_dir":"/w",)"
       R"("created_at":"2025-01-15T10:30:00Z","last_active":null,"updated_at":"2025-01-15T10:30:00Z",)"
       R"("node_id":null,"repo_link":{"host":"github","repo":"o/n"}}]})"},
      {R"({"type":"project_list","projects":[]})", R"({"type":"project_list","projects":[]})"},
      // Every text form of a UUID is read; unknown and wrongly cased keys are skipped.
      {R"(["project_deleted","{67E55044-10B1-426F-9247-BB680E5FE0C8}"])",
       R"({"type":"project_deleted","project_id":"$P"})"},
      {R"({"type":"project_deleted","name":{"a":[1]},"project_id":"urn:uuid:$P"})",
       R"({"type":"project_deleted","project_id":"$P"})"},
      {R"({"type":"projects_imported","node_id":"$N","created":[],"skipped":[]})",
       R"({"type":"projects_imported","node_id":"$N","created":[],"skipped":[]})"},
      {R"({"type":"projects_imported","node_id":"$N","created":[{$MIN}],"skipped":[["app","invalid_path"],)"
       R"({"path":"/x","reason":{"already_project":null}}]})",
       R"({"type":"projects_imported","node_id":"$N","created":[$OUT],)"
       R"("skipped":[{"path":"app","reason":"invalid_path"},{"path":"/x","reason":"already_project"}]})"},
      // A candidate without project and last use leaves both out; "sources" is written empty.
      {R"({"type":"project_import_candidates","node_id":"$N","candidates":[)"
       R"({"path":"/home/me/app","name":"app","sources":["claude","codex"],"exists":true},)"
       R"(["/a","a",[],false,null,"2025-01-15T10:30:00-01:00"],)"
       R"({"path":"/b","name":"b","sources":[],"exists":false,"project_id":"$P","last_used":null}]})",
       R"({"type":"project_import_candidates","node_id":"$N","candidates":[)"
       R"({"path":"/home/me/app","name":"app","sources":["claude","codex"],"exists":true},)"
       R"({"path":"/a","name":"a","sources":[],"exists":false,"last_used":"2025-01-15T11:30:00Z"},)"
       R"({"path":"/b","name":"b","sources":[],"exists":false,"project_id":"$P"}]})"},
      {R"({"type":"project_cloned","request_id":"$R","node_id":"$N","project":{$MIN}})",
       R"({"type":"project_cloned","request_id":"$R","node_id":"$N","project":$OUT})"},
      {R"({"type":"workspace_project_error","message":"no","request_id":"$R"})",
       R"({"type":"workspace_project_error","request_id":"$R","message":"no"})"},
  };
  // Projects occur here alone, in lists and inside clone and import results, and "$OUT" is
  // expected in all of those places, so a change to how a project is written shows up in several
  // cases at once.
  expect_marked(read_and_write, kMarks, cases);
}

// When several fields are absent, the error names the first in the record's own order, whatever
// order the text has. An import result without "created" and "skipped" reports `created`; a clone
// error holding only its message reports `request_id`, not `node_id`.
TEST(ProjectMessages, RefusedMessagesNameTheirFault) {
  // "Project_id" is skipped as an unknown key, so the fault reported is the missing `project_id`.
  // A field given twice is refused even when both values are the same empty list, unlike a
  // repeated key in the run-as map, where the later one wins. The tag is not counted in a length:
  // ["project_deleted","$P","x"] has length 2 where 1 is expected.
  const MessageCase cases[] = {
      {R"({"type":"projects_imported","node_id":"$N","created":[]})",
       "error: missing field `skipped`"},
      {R"({"type":"projects_imported","node_id":"$N"})", "error: missing field `created`"},
      {R"({"type":"project_clone_error","request_id":"$R","message":"m"})",
       "error: missing field `node_id`"},
      {R"({"type":"project_clone_error","message":"m"})", "error: missing field `request_id`"},
      {R"({"type":"project_clone_error","request_id":"$R","node_id":"$N","message":null})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"project_cloned","request_id":"r1","node_id":"$N","project":{$MIN}})",
       "error: UUID parsing failed: invalid character: found `r` at 0"},
      {R"({"type":"project_list","projects":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"project_deleted","Project_id":"$P"})", "error: missing field `project_id`"},
      {R"(["project_deleted","$P","x"])",
       "error: invalid length 2, expected 1 element in sequence"},
      {R"(["project_cloned","$R","$N"])",
       "error: invalid length 2, expected struct variant ServerMessage::ProjectCloned with 3 "
       "elements"},
      {R"(["projects_imported","$N",[]])",
       "error: invalid length 2, expected struct variant ServerMessage::ProjectsImported with 3 "
       "elements"},
      {R"({"type":"projects_imported","node_id":"$N","created":[],"created":[],"skipped":[]})",
       "error: duplicate field `created`"},
  };
  // These messages fail in the message's own fields or in an id; faults inside a project record
  // are covered by the test that reads the record alone.
  expect_marked(read_and_write, kMarks, cases);
}

// The record is read by itself, without a message around it, so its array form starts with the id
// and not with a tag.
TEST(ProjectMessages, ProjectRecordRules) {
  // The length reported for a short array is the position of the first required element that is
  // lacking, not always the number given. ["$P","n"] has two elements, but the description at
  // position 2 may be absent, so the reader goes on to the working directory at position 3 and
  // reports 3. With four elements the creation time at position 4 is lacking, giving 4. Too long
  // an array reports its real length, 13. The update time, workspace and run-as map have defaults
  // for an absent key only and refuse null, whereas the link accepts it.
  const MessageCase cases[] = {
      {R"({"name":"n","working_dir":"/w","created_at":"2025-01-15T10:30:00Z"})",
       "error: missing field `id`"},
      {R"({"id":"$P","created_at":"2025-01-15T10:30:00Z"})", "error: missing field `name`"},
      {R"({"id":"$P","name":"n","created_at":"2025-01-15T10:30:00Z"})",
       "error: missing field `working_dir`"},
      {R"(["$P"])", "error: invalid length 1, expected struct Project with 12 elements"},
      {R"(["$P","n"])", "error: invalid length 3, expected struct Project with 12 elements"},
      {R"(["$P","n",null,"/w"])",
       "error: invalid length 4, expected struct Project with 12 elements"},
      {R"(["$P","n",null,"/w","2025-01-15T10:30:00Z",null,"2025-01-15T10:30:00Z",null,{},null,null,{},1])",
       "error: invalid length 13, expected 12 elements in sequence"},
      {R"({$MIN,"updated_at":null})",
       "error: invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"({$MIN,"workspace":null})", "error: invalid type: null, expected struct ProjectWorkspace"},
      {R"({$MIN,"run_as_users":null})", "error: invalid type: null, expected a map"},
      {R"({$MIN,"run_as_users":{"*":5}})", "error: invalid type: integer `5`, expected a string"},
      {R"({$MIN,"repo_link":{"host":"azure-devops","repo":"o/p/r"}})",
       "error: unknown variant `azure-devops`, expected `github` or `azure_devops`"},
      {R"({$MIN,"repo_link":{"host":"github"}})", "error: missing field `repo`"},
      {R"({$MIN,"repo_link":["github"]})",
       "error: invalid length 1, expected struct ProjectRepoLink with 2 elements"},
      {R"({$MIN,"repo_link":["github","o/n",1]})",
       "error: invalid length 3, expected 2 elements in sequence"},
  };
  // The name picks the record type to read and must match one that the table in type_table.h
  // knows.
  expect_type_cases("Project", kMarks, cases);
}

// Both import records are tested alone, each with its own table, because expect_type_cases takes
// one type at a time.
TEST(ProjectMessages, ImportRecordRules) {
  // One case here is accepted: four elements are enough for a candidate, and its project and last
  // use are then left out. With three, `exists` at position 3 is lacking. The text "true" is not
  // taken for the boolean, and the error quotes it to show the difference.
  const MessageCase candidates[] = {
      {R"({"path":"/a","name":"a","sources":["copilot"],"exists":true})",
       "error: unknown variant `copilot`, expected `claude` or `codex`"},
      {R"({"path":"/a","name":"a","sources":null,"exists":true})",
       "error: invalid type: null, expected a sequence"},
      {R"({"path":"/a","name":"a","sources":[]})", "error: missing field `exists`"},
      {R"({"path":"/a","name":"a","sources":[],"exists":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {R"(["/a","a",["codex"],true])",
       R"({"path":"/a","name":"a","sources":["codex"],"exists":true})"},
      {R"(["/a","a",[]])",
       "error: invalid length 3, expected struct ProjectImportCandidate with 6 elements"},
      {R"(["/a","a",[],true,null,null,1])",
       "error: invalid length 7, expected 6 elements in sequence"},
  };
  // Accepted and refused inputs can share a table, since an outcome is compared as text either way
  // and only refusals start with "error: ".
  expect_type_cases("ProjectImportCandidate", kMarks, candidates);
  // The reason is a closed set, so an unlisted word is refused rather than kept as text. The error
  // lists three choices after "expected one of", while a set of two, like the sources above, is
  // joined by "or".
  const MessageCase skips[] = {
      {R"({"path":"app"})", "error: missing field `reason`"},
      {R"({"path":"app","reason":"exists"})",
       "error: unknown variant `exists`, expected one of `invalid_path`, `missing`, "
       "`already_project`"},
      {R"(["app","missing","x"])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  // A skip has two required fields and no optional one, so exactly two elements make a valid
  // array.
  expect_type_cases("ProjectImportSkip", kMarks, skips);
}

// An update has to tell "leave as it is" from "remove" for the repository link, and does so by
// presence: an absent key is not written at all, null is written as null, and a link is written in
// full. The other keys, such as the name, write null when absent.
TEST(ProjectMessages, RequestsWriteTheirPresenceRules) {
  // An empty run-as map is written as {} in both requests, though a project record leaves it out.
  // In an update this matters: {} and an absent map come out differently, as {} and null.
  // "layouts" follows the link in being left out when absent, but {} is filled with its defaults,
  // an empty list and false.
  const MessageCase cases[] = {
      {R"({"type":"list_projects"})", R"({"type":"list_projects"})"},
      // No link: no "repo_link" key, but null description, node and shell and an empty map.
      {R"({"type":"create_project","name":"n","working_dir":"/w","run_as_users":{}})",
       R"({"type":"create_project","name":"n","description":null,"working_dir":"/w","node_id":null,)"
       R"("run_as_users":{},"default_shell":null})"},
      // A rename writes null for every other always-written key and neither link nor layouts;
      // removing the link writes it as null; an empty layouts update writes its two keys.
      {R"({"type":"update_project","project_id":"$P","name":"x"})",
       R"({"type":"update_project","project_id":"$P","name":"x","description":null,"working_dir":null,)"
       R"("node_id":null,"run_as_users":null,"default_shell":null})"},
      {R"({"type":"update_project","project_id":"$P","repo_link":null,"layouts":{}})",
       R"({"type":"update_project","project_id":"$P","name":null,"description":null,"working_dir":null,)"
       R"("node_id":null,"run_as_users":null,"default_shell":null,"repo_link":null,)"
       R"("layouts":{"layouts":[],"start_on_open":false}})"},
      {R"({"type":"update_project","project_id":"$P","run_as_users":{},"repo_link":{"host":"github","repo":"o/n"}})",
       R"({"type":"update_project","project_id":"$P","name":null,"description":null,"working_dir":null,)"
       R"("node_id":null,"run_as_users":{},"default_shell":null,"repo_link":{"host":"github","repo":"o/n"}})"},
      {R"({"type":"clone_project","request_id":"$R","node_id":"$N","url":"u","path":"/p"})",
       R"({"type":"clone_project","request_id":"$R","node_id":"$N","url":"u","path":"/p"})"},
      {R"({"type":"clone_factory_project","request_id":"$R","project_id":"$P"})",
       R"({"type":"clone_factory_project","request_id":"$R","project_id":"$P"})"},
      {R"({"type":"import_projects","node_id":"$N","paths":["/a","/b"]})",
       R"({"type":"import_projects","node_id":"$N","paths":["/a","/b"]})"},
  };
  // Comparing the whole text checks the absent keys as well: a "repo_link":null added to a plain
  // rename would fail here.
  expect_marked(read_and_write_client, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
