// Node file-system messages: listings, trees, searches, reads, chunks, archives, writes and
// actions anywhere on a node, with the search and tree records.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// "$A", "$N": ids of an archive and a node.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$A", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$N", "0b1c2d3e-4f50-4617-8899-aabbccddeeff"},
};

TEST(NodeFileMessages, NodeMessagesReadAndWrittenAgain) {
  const MessageCase cases[] = {
      // At a root with a whole listing: neither "parent" nor "truncated" is written.
      {R"({"type":"fs_list_result","node_id":"","path":"/","parent":null,"entries":[]})",
       R"({"type":"fs_list_result","node_id":"","path":"/","entries":[]})"},
      {R"(["fs_list_result","n1","/home","/",[["a","/home/a","dir",0]]])",
       R"({"type":"fs_list_result","node_id":"n1","path":"/home","parent":"/","entries":[)"
       R"({"name":"a","path":"/home/a","kind":"dir","size":0}]})"},
      {R"({"type":"fs_list_result","node_id":"n1","path":"/","entries":[],"truncated":true})",
       R"({"type":"fs_list_result","node_id":"n1","path":"/","entries":[],"truncated":true})"},
      {R"(["fs_tree_result","n1","/w",[["/w/a",1],{"path":"/w/b","size":2}]])",
       R"({"type":"fs_tree_result","node_id":"n1","path":"/w","files":[{"path":"/w/a","size":1},{"path":"/w/b","size":2}]})"},
      // "error" is written as null and "truncated" also when false; six elements read.
      {R"({"type":"fs_search_result","request_id":"r","node_id":"n1","path":"/w","hits":[],"files_searched":4294967295,"truncated":false})",
       R"({"type":"fs_search_result","request_id":"r","node_id":"n1","path":"/w","hits":[],)"
       R"("files_searched":4294967295,"truncated":false,"error":null})"},
      {R"(["fs_search_result","r","n1","/w",[["/w/a",3,1,"let x",[[4,5]],[],["}"]]],1,true])",
       R"({"type":"fs_search_result","request_id":"r","node_id":"n1","path":"/w","hits":[{"path":"/w/a",)"
       R"("line":3,"column":1,"line_text":"let x","matches":[{"start":4,"end":5}],"before":[],"after":["}"]}],)"
       R"("files_searched":1,"truncated":true,"error":null})"},
      {R"({"type":"fs_chunk","request_id":"7","node_id":"n1","data":"","offset":0,"total_size":0,"eof":true})",
       R"({"type":"fs_chunk","request_id":"7","node_id":"n1","data":"","offset":0,"total_size":0,"eof":true})"},
      {R"(["archive_ready","r","n1","$A",10,2])",
       R"({"type":"archive_ready","request_id":"r","node_id":"n1","archive_id":"$A","total_size":10,"file_count":2})"},
      // A refused archive names no node; a "node_id" beside it is skipped, whatever it holds.
      {R"({"type":"archive_error","message":"too big","node_id":5,"request_id":"r"})",
       R"({"type":"archive_error","request_id":"r","message":"too big"})"},
      {R"(["fs_error","n1","/x","denied"])",
       R"({"type":"fs_error","node_id":"n1","path":"/x","message":"denied"})"},
      {R"({"type":"fs_action_result","node_id":"n1","request_id":"7","path":"/x","other":[1]})",
       R"({"type":"fs_action_result","node_id":"n1","request_id":"7","path":"/x"})"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(NodeFileMessages, RefusedMessagesNameTheirFault) {
  const MessageCase cases[] = {
      {R"({"type":"fs_list_result","node_id":"n1","path":"/","entries":[],"truncated":null})",
       "error: invalid type: null, expected a boolean"},
      {R"(["fs_list_result","n1","/"])",
       "error: invalid length 3, expected struct variant ServerMessage::FsListResult with 5 "
       "elements"},
      {R"({"type":"fs_tree_result","node_id":"n1","path":"/","files":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"type":"fs_search_result","request_id":"r","node_id":"n1","path":"/w","hits":[],"files_searched":1})",
       "error: missing field `truncated`"},
      {R"({"type":"fs_search_result","request_id":"r","node_id":"n1","path":"/w","hits":[],"files_searched":4294967296,"truncated":false})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"fs_search_result","request_id":"r","node_id":"n1","path":"/w","files_searched":1,"truncated":false,)"
       R"("hits":[{"path":"a","line":1,"column":1,"line_text":"t","matches":[],"after":[]}]})",
       "error: missing field `before`"},
      {R"({"type":"fs_chunk","request_id":"7","node_id":"n1","data":"","offset":0,"total_size":0})",
       "error: missing field `eof`"},
      {R"({"type":"fs_binary_content","node_id":"n1","path":"a","data":"AAE\nC","mime":"m","sha256":"s"})",
       "error: Invalid symbol 10, offset 3."},
      {R"({"type":"archive_ready","request_id":"r","node_id":"n1","archive_id":"$A","total_size":1})",
       "error: missing field `file_count`"},
      {R"({"type":"archive_ready","request_id":"r","node_id":"n1","archive_id":"$A","total_size":1,"file_count":"2"})",
       R"(error: invalid type: string "2", expected u64)"},
      {R"(["archive_ready","r","n1","$A",1])",
       "error: invalid length 4, expected struct variant ServerMessage::ArchiveReady with 5 "
       "elements"},
      {R"(["archive_ready","r","n1","$A",1,2,3])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"(["archive_error","r","n1","m"])",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"archive_error","request_id":"r","message":null})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"fs_saved","path":"a"})", "error: missing field `node_id`"},
      {R"({"type":"fs_action_result","node_id":"n1","request_id":7,"path":"/x"})",
       "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"fs_error","node_id":null,"path":"/x","message":"m"})",
       "error: invalid type: null, expected a string"},
      {R"({"type":"fs_write_conflict","node_id":"n","path":"a","path":"b","current_sha256":"s"})",
       "error: duplicate field `path`"},
      {R"(["fs_action_error","n","r","m","x"])",
       "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["fs_saved","n","a"])",
       "error: invalid length 2, expected struct variant ServerMessage::FsSaved with 3 elements"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

// The older directory browsing of new sessions: "parent" may be left off only at the end, which
// "entries" never allows.
TEST(NodeFileMessages, DirectoryBrowsing) {
  const MessageCase cases[] = {
      {R"(["directory_listing","/home",null,[]])",
       R"({"type":"directory_listing","path":"/home","parent":null,"entries":[]})"},
      {R"(["directory_listing","/home"])",
       "error: invalid length 2, expected struct variant ServerMessage::DirectoryListing with 3 "
       "elements"},
      {R"(["directory_listing"])",
       "error: invalid length 0, expected struct variant ServerMessage::DirectoryListing with 3 "
       "elements"},
      {R"({"type":"directory_listing","path":"/","entries":["a",1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"type":"directory_listing","path":"/","parent":null,"parent":"/","entries":[]})",
       "error: duplicate field `parent`"},
      {R"({"type":"directory_created","path":"/x","mode":7})",
       R"({"type":"directory_created","path":"/x"})"},
      {R"(["directory_created","/x","/y"])",
       "error: invalid length 2, expected 1 element in sequence"},
  };
  expect_marked(read_and_write, kMarks, cases);
}

TEST(NodeFileMessages, SearchRecords) {
  const MessageCase cases[] = {
      {R"(["a",3,1,"t",[],[],[]])",
       R"({"path":"a","line":3,"column":1,"line_text":"t","matches":[],"before":[],"after":[]})"},
      {R"(["a",3,1,"t",[],[]])",
       "error: invalid length 6, expected struct TextSearchHit with 7 elements"},
      {R"(["a",4294967296,1,"t",[],[],[]])",
       "error: invalid value: integer `4294967296`, expected u32"},
      {R"(["a",3,1,"t",[[2]],[],[]])",
       "error: invalid length 1, expected struct TextSearchSpan with 2 elements"},
  };
  expect_type_cases("TextSearchHit", kMarks, cases);
}

TEST(NodeFileMessages, RequestsWriteTheirPresenceRules) {
  const MessageCase cases[] = {
      {R"({"type":"fs_list"})", R"({"type":"fs_list","path":null,"node_id":null})"},
      {R"({"type":"fs_search","request_id":"r","path":"/","query":"q","case_sensitive":false,)"
       R"("whole_word":false,"regex":false})",
       R"({"type":"fs_search","request_id":"r","path":"/","query":"q","case_sensitive":false,)"
       R"("whole_word":false,"regex":false,"file_mask":null,"node_id":null})"},
      {R"({"type":"fs_write_text","path":"a","content":"c","node_id":"$N"})",
       R"({"type":"fs_write_text","path":"a","content":"c","node_id":"$N"})"},
      {R"({"type":"prepare_project_archive","request_id":"r","project_id":"$A","paths":[]})",
       R"({"type":"prepare_project_archive","request_id":"r","project_id":"$A","paths":[]})"},
      {R"({"type":"fs_upload_chunk","request_id":"r","upload_id":"$A","path":"a","offset":1,"data":"AA==","last":false})",
       R"({"type":"fs_upload_chunk","request_id":"r","upload_id":"$A","path":"a","offset":1,"data":"AA==","last":false,"node_id":null})"},
  };
  expect_marked(read_and_write_client, kMarks, cases);
}

// The front end gets the same keys as the text form: "parent" and "truncated" only when there is
// something to say, a search's "error" and "truncated" always.
TEST(NodeFileMessages, HandedOnAsJsonValues) {
  const MessageCase cases[] = {
      {R"({"type":"fs_list_result","node_id":"n1","path":"/","entries":[]})",
       R"({"entries":[],"node_id":"n1","path":"/","type":"fs_list_result"})"},
      {R"(["fs_search_result","r","n1","/w",[["/w/a",3,1,"let x",[[4,5]],[],["}"]]],1,false])",
       R"({"error":null,"files_searched":1,"hits":[{"after":["}"],"before":[],"column":1,"line":3,"line_text":"let x",)"
       R"("matches":[{"end":5,"start":4}],"path":"/w/a"}],"node_id":"n1","path":"/w","request_id":"r","truncated":false,"type":"fs_search_result"})"},
  };
  expect_marked(read_and_write_value, kMarks, cases);
}

}  // namespace
}  // namespace korvel::testing
