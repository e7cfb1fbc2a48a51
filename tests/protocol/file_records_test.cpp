// Search hits, changed files and paths, directory entries and worktrees: short arrays whose
// defaulted fields are passed over to the first field without one, fields left out when empty.
#include "tests/protocol/type_table.h"

namespace korvel::testing {
namespace {

// In this table "$P" is a project id and "$T" a time; the meaning of a mark is local to each file.
const std::pair<std::string_view, std::string_view> kMarks[] = {
    {"$P", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
    {"$T", "2025-01-15T10:30:00Z"},
};

TEST(FileRecords, SearchHitsHaveNoDefaults) {
  const MessageCase hit[] = {
      {R"(["a",3,1,"l",[[2,5]],[],[]])",
       R"({"path":"a","line":3,"column":1,"line_text":"l","matches":[{"start":2,"end":5}],)"
       R"("before":[],"after":[]})"},
      {R"(["a",3,1,"l",[],[]])",
       "error: invalid length 6, expected struct TextSearchHit with 7 elements"},
      {R"({"path":"a","line":4294967295,"column":1,"line_text":"l","matches":[],"after":[]})",
       "error: missing field `before`"},
      {R"({"path":"a","line":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
  };
  expect_type_cases("TextSearchHit", kMarks, hit);
}

TEST(FileRecords, ChangedPaths) {
  const MessageCase batch[] = {
      {R"({"paths":[],"truncated":false})", R"({"paths":[],"truncated":false})"},
      {R"({"paths":[]})", "error: missing field `truncated`"},
      {R"({"paths":[],"truncated":0})", "error: invalid type: integer `0`, expected a boolean"},
  };
  expect_type_cases("FileChangeBatch", kMarks, batch);
  // Two elements are enough because the third, the old path, may be absent; with one, reading
  // stops at "status", position 1. The status is free text here, so "anything" passes.
  const MessageCase change[] = {
      {R"(["a","M"])", R"({"path":"a","status":"M"})"},
      {R"({"path":"a","status":"anything","old_path":null})",
       R"({"path":"a","status":"anything"})"},
      {R"(["a"])", "error: invalid length 1, expected struct GitChange with 3 elements"},
  };
  expect_type_cases("GitChange", kMarks, change);
}

TEST(FileRecords, EntriesAndWorktrees) {
  // The last two of the six fields may be left off, so four elements read and three stop at the
  // size. "modified" accepts null, but "is_symlink_dir" is a plain boolean with a default: it may
  // be absent, not null.
  const MessageCase entry[] = {
      {R"(["n","p","file",0])", R"({"name":"n","path":"p","kind":"file","size":0})"},
      {R"({"name":"n","path":"p","kind":"symlink","size":1,"modified":-1,"is_symlink_dir":true})",
       R"({"name":"n","path":"p","kind":"symlink","size":1,"modified":-1,"is_symlink_dir":true})"},
      {R"(["n","p","dir"])", "error: invalid length 3, expected struct FsEntry with 6 elements"},
      {R"(["n","p","dir",0,null,false,1])",
       "error: invalid length 7, expected 6 elements in sequence"},
      {R"(["n","p","link",0])",
       "error: unknown variant `link`, expected one of `dir`, `file`, `symlink`"},
      {R"(["n","p","dir",-1])", "error: invalid value: integer `-1`, expected u64"},
      {R"({"name":"n","path":"p","kind":"dir","size":0,"is_symlink_dir":null})",
       "error: invalid type: null, expected a boolean"},
  };
  expect_type_cases("FsEntry", kMarks, entry);
  // 18446744073709551615 is the largest unsigned 64-bit number and must come back digit for digit.
  const MessageCase tree_file[] = {
      {R"(["p",18446744073709551615])", R"({"path":"p","size":18446744073709551615})"},
      {R"(["p"])", "error: invalid length 1, expected struct FsTreeFile with 2 elements"},
  };
  expect_type_cases("FsTreeFile", kMarks, tree_file);
  // Six elements are given, yet the error says 7: "team_id" at position 6 may be absent and is
  // passed over, and reading stops at "created_at", position 7. "dirty" has no default, so leaving
  // it out is an error and not false.
  const MessageCase worktree[] = {
      {R"(["/w","$P","b","1","2",true])",
       "error: invalid length 7, expected struct WorktreeInfo with 8 elements"},
      {R"(["/w","$P","b","1","2",true,null,"$T"])",
       R"({"path":"/w","project_id":"$P","branch":"b","base_sha":"1","head_sha":"2","dirty":true,)"
       R"("team_id":null,"created_at":"$T"})"},
      {R"({"path":"/w","project_id":"$P","branch":"b","base_sha":"1","head_sha":"2","created_at":"$T"})",
       "error: missing field `dirty`"},
  };
  expect_type_cases("WorktreeInfo", kMarks, worktree);
}

}  // namespace
}  // namespace korvel::testing
