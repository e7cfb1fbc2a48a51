// Project file messages: listings, whole files, chunks, writes, actions and change pushes, with
// the folder entry and change batch records.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$P", "$U": ids of a project and an upload.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$P", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$U", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
};

// A case is an input text and the text it must be written as. The input may be an object with
// named keys or an array whose first element is the tag and whose others are the fields in their
// fixed order; either way an object is written. Marks such as "$P" stand in both columns for the
// texts in kMarks.
TEST(ProjectFileMessages, NodeMessagesReadAndWrittenAgain) {
  // An entry given as an array may stop after its first four elements: ["a","src/a","file",3] is
  // written without "modified", and a null time is left out too, while -5 is kept. In an array the
  // position alone decides the field: "a/b" becomes the request id and "r1" the path. The offset
  // 18446744073709551615 is the largest u64 and is read beside a total size of 0, so the two are
  // not weighed against each other here.
  const MessageCase cases[] = {
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[]})",
       R"({"type":"project_file_list","project_id":"$P","path":"","entries":[]})"},
      {R"({"type":"project_file_list","project_id":"$P","path":"src","entries":[)"
       R"(["a","src/a","file",3],{"name":"d","path":"src/d","kind":{"symlink":null},"size":0,)"
       R"("modified":-5,"is_symlink_dir":true},{"name":"e","path":"src/e","kind":"dir","size":0,"modified":null}]})",
       R"({"type":"project_file_list","project_id":"$P","path":"src","entries":[)"
       R"({"name":"a","path":"src/a","kind":"file","size":3},{"name":"d","path":"src/d","kind":"symlink",)"
       R"("size":0,"modified":-5,"is_symlink_dir":true},{"name":"e","path":"src/e","kind":"dir","size":0}]})"},
      // Bytes are base64 both ways; the digest is any text; extra keys are skipped.
      {R"(["project_file_binary","$P","img.png","AAEC","image/png","not hex"])",
       R"({"type":"project_file_binary","project_id":"$P","path":"img.png","data":"AAEC","mime":"image/png","sha256":"not hex"})"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":18446744073709551615,)"
       R"("total_size":0,"eof":true,"len":{"x":[]}})",
       R"({"type":"project_file_chunk","request_id":"r","data":"","offset":18446744073709551615,"total_size":0,"eof":true})"},
      {R"({"type":"project_file_content","project_id":"$P","path":"a","content":"x\n","sha256":""})",
       R"({"type":"project_file_content","project_id":"$P","path":"a","content":"x\n","sha256":""})"},
      {R"(["project_fs_action_result","$P","a/b","r1"])",
       R"({"type":"project_fs_action_result","project_id":"$P","request_id":"a/b","path":"r1"})"},
      {R"({"type":"project_files_changed","project_id":"$P","changes":{"paths":[],"truncated":false}})",
       R"({"type":"project_files_changed","project_id":"$P","changes":{"paths":[],"truncated":false}})"},
      {R"({"type":"project_files_changed","project_id":"$P","changes":[["a","b"],true]})",
       R"({"type":"project_files_changed","project_id":"$P","changes":{"paths":["a","b"],"truncated":true}})"},
  };
  // read_and_write serves the messages whose type the errors name ServerMessage; requests go
  // through read_and_write_client instead.
  expect_marked(read_and_write, kMarks, cases);
}

// The second column holds "error: " and the exact text, so a reworded error fails as surely as a
// message that is wrongly accepted and written again.
TEST(ProjectFileMessages, RefusedMessagesNameTheirFault) {
  // Lengths count the fields without the tag: ["project_file_error","$P","a"] has length 2. Too
  // short an array names the struct, too long a one only the number of elements. Defaults serve
  // absent values, not null ones: an entry may omit its last flag, yet null there is refused
  // because a boolean is wanted. Nothing is converted: 0.0 is no u64, 1 is no boolean, and `File`
  // is not `file`. "AA" is refused since base64 text must be padded to a multiple of four
  // characters.
  const MessageCase cases[] = {
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[{"name":"a","path":"a","kind":"file"}]})",
       "error: missing field `size`"},
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[["a","a","File",1]]})",
       "error: unknown variant `File`, expected one of `dir`, `file`, `symlink`"},
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[["a","a","file"]]})",
       "error: invalid length 3, expected struct FsEntry with 6 elements"},
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[["a","a","file",1,null,false,0]]})",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[["a","a","file",-1]]})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[["a","a","file",1,null,null]]})",
       "error: invalid type: null, expected a boolean"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"AA","offset":0,"total_size":1,"eof":true})",
       "error: Invalid padding"},
      {R"({"type":"project_file_chunk","request_id":"r","data":[0],"offset":0,"total_size":1,"eof":true})",
       "error: invalid type: sequence, expected a string"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":-1,"total_size":1,"eof":true})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0.0,"total_size":1,"eof":true})",
       "error: invalid type: floating point `0.0`, expected u64"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":1,"eof":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"","offset":0,"total_size":1})",
       "error: missing field `eof`"},
      {R"({"type":"project_file_chunk_error","request_id":null,"message":"m"})",
       "error: invalid type: null, expected a string"},
      {R"(["project_file_error","$P","a"])",
       "error: invalid length 2, expected struct variant ServerMessage::ProjectFileError with 3 "
       "elements"},
      {R"(["project_file_error","$P","a","m","x"])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"project_file_write_conflict","project_id":"$P","path":"a"})",
       "error: missing field `current_sha256`"},
      {R"({"type":"project_file_saved","project_id":"p","path":"a","sha256":"s"})",
       "error: UUID parsing failed: invalid character: found `p` at 0"},
      {R"({"type":"project_files_changed","project_id":"$P","changes":{"paths":[]}})",
       "error: missing field `truncated`"},
      {R"({"type":"project_files_changed","project_id":"$P","changes":{"paths":[],"truncated":0}})",
       "error: invalid type: integer `0`, expected a boolean"},
  };
  // The same reader and writer as for the accepted messages, so both tables describe one path and
  // differ only in where it ends.
  expect_marked(read_and_write, kMarks, cases);
}

// An absent optional key is treated in one of two ways when a request is written, depending on the
// field: written as null, or left out. A change from one to the other alters the text that is
// sent, which is what these cases pin down.
TEST(ProjectFileMessages, RequestsWriteTheirPresenceRules) {
  // Without a path, list_project_files still writes "path":null, but write_project_file without
  // "base_sha256" writes no such key. The order of keys is the writer's own: a move given as
  // request_id, to, from, project_id comes out as project_id, from, to, request_id.
  const MessageCase cases[] = {
      {R"({"type":"list_project_files","project_id":"$P"})",
       R"({"type":"list_project_files","project_id":"$P","path":null})"},
      {R"({"type":"write_project_file","project_id":"$P","path":"a","content":"c"})",
       R"({"type":"write_project_file","project_id":"$P","path":"a","content":"c"})"},
      {R"({"type":"write_project_file","project_id":"$P","path":"a","content":"c","base_sha256":"s"})",
       R"({"type":"write_project_file","project_id":"$P","path":"a","content":"c","base_sha256":"s"})"},
      {R"({"type":"upload_project_file_chunk","request_id":"r","project_id":"$P","upload_id":"$U",)"
       R"("path":"a","offset":0,"data":"","last":true})",
       R"({"type":"upload_project_file_chunk","request_id":"r","project_id":"$P","upload_id":"$U",)"
       R"("path":"a","offset":0,"data":"","last":true})"},
      {R"({"type":"move_project_entry","request_id":"r","to":"b","from":"a","project_id":"$P"})",
       R"({"type":"move_project_entry","project_id":"$P","from":"a","to":"b","request_id":"r"})"},
      {R"({"type":"watch_cluster_metrics","enabled":false})",
       R"({"type":"watch_cluster_metrics","enabled":false})"},
  };
  // Requests are a separate set of messages from those the node sends, hence the client form of
  // the reader and writer.
  expect_marked(read_and_write_client, kMarks, cases);
}

// The front end gets the same keys as the text form: an entry without a time or a symlinked
// folder has four.
TEST(ProjectFileMessages, HandedOnAsJsonValues) {
  // Keys come out in alphabetical order here, so "type" is last rather than first. In the first
  // entry null and false are both dropped, leaving kind, name, path and size; in the second, 5 and
  // true are kept, making six. The chunk's "AAE=" stays base64 text and is not turned into an
  // array of numbers.
  const MessageCase cases[] = {
      {R"({"type":"project_file_list","project_id":"$P","path":"","entries":[["a","a","file",3,null,false],["d","d","dir",0,5,true]]})",
       R"({"entries":[{"kind":"file","name":"a","path":"a","size":3},{"is_symlink_dir":true,"kind":"dir","modified":5,"name":"d","path":"d","size":0}],"path":"","project_id":"$P","type":"project_file_list"})"},
      {R"({"type":"project_file_chunk","request_id":"r","data":"AAE=","offset":0,"total_size":2,"eof":true})",
       R"({"data":"AAE=","eof":true,"offset":0,"request_id":"r","total_size":2,"type":"project_file_chunk"})"},
  };
  // The value form has its own writer, so a presence rule changed in the text form must be changed
  // there as well to keep the two alike.
  expect_marked(read_and_write_value, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
