// Finding a program on PATH where another account (uid 65534) owns a file or may write a folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/local_boundary/program_lookup.h"
#include "tests/platform/other_account_files.h"

namespace korvel::platform::local_boundary {
namespace {

namespace fs = std::filesystem;
using account_testing::kOther;

// Builds candidates whose owner and mode are set exactly, so a case can differ from a findable
// program in one respect.
class ProgramLookupTest : public account_testing::OtherAccountFilesTest {
 protected:
  fs::path program(const fs::path& at, uid_t owner = 0, mode_t mode = 0755) {
    const fs::path file = at / "tool";
    // The temporary stream closes at the end of this statement. It creates the file without
    // execute bits and under the umask, so the mode must be set afterwards for 0755 or 0777 to
    // hold exactly.
    std::ofstream(file) << "#!/bin/sh\n";
    ::chown(file.c_str(), owner, owner);
    ::chmod(file.c_str(), mode);
    return file;
  }
};

TEST_F(ProgramLookupTest, OnlyAProgramNoOtherAccountCouldHavePutThereIsFound) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path mine = folder(root_ / "mine", 0, 0755);
  const fs::path own = program(mine);
  const fs::path theirs = program(folder(root_ / "theirs", 0, 0755), kOther);
  const fs::path open = program(folder(root_ / "open", 0, 0777));
  const fs::path writable = program(folder(root_ / "writable", 0, 0755), 0, 0777);
  const fs::path under_open = program(folder(folder(root_ / "o", kOther, 0777) / "bin", 0, 0755));
  // Others may write `s`, but its sticky bit keeps them from renaming or deleting root's `bin`
  // inside it, so this candidate is found. `o` above has no such bit and belongs to uid 65534.
  const fs::path under_sticky = program(folder(folder(root_ / "s", 0, 01777) / "bin", 0, 0755));
  const fs::path linked = folder(root_ / "linked", 0, 0755) / "tool";
  // The link sits in a root-owned 0755 folder, so only the folder of its target can give the
  // refusal. The expected text still names the link as the candidate.
  fs::create_symlink(open, linked);
  struct Case {
    fs::path candidate;
    std::string reason;  // empty: found
  };
  const std::vector<Case> cases{
      {own, ""},
      {under_sticky, ""},
      {theirs, "it belongs to another account (uid 65534)"},
      {open, "another account may write its folder " + (root_ / "open").string() + " (mode 0777)"},
      {writable, "another account may write it (mode 0777)"},
      {under_open, "its folder " + (root_ / "o").string() +
                       " belongs to another account (uid "
                       "65534)"},
      {linked,
       "another account may write its folder " + (root_ / "open").string() + " (mode 0777)"},
  };
  for (const Case& c : cases) {
    // The candidate's folder comes before `mine`, so an accepted candidate wins by order, and a
    // refused one shows whether the search continues to `own`.
    const ProgramLookup lookup =
        find_program_in("tool", c.candidate.parent_path().string() + ":" + mine.string());
    if (c.reason.empty()) {
      EXPECT_EQ(lookup.found, c.candidate);
      EXPECT_TRUE(lookup.refused.empty()) << c.candidate;
      continue;
    }
    // Refused with its reason, and the search goes on to the user's own.
    EXPECT_EQ(lookup.found, own) << c.candidate;
    // This must stop the test on failure, because the next line indexes the first refusal.
    ASSERT_EQ(lookup.refused.size(), 1u) << c.candidate;
    EXPECT_EQ(lookup.refused[0].text(), "not using " + c.candidate.string() + ": " + c.reason);
  }
}

TEST_F(ProgramLookupTest, EmptyAndRelativeEntriesNameNoFolder) {
  const fs::path here = folder(root_ / "here", 0, 0755);
  program(here);
  program(folder(here / "bin", 0, 0755));
  const fs::path before = fs::current_path();
  // The current folder now holds both `tool` and `bin/tool`, so an empty, "." or "bin" entry
  // resolved against it would find a program and fail the test.
  fs::current_path(here);
  for (const char* path : {"", ":", "/nowhere:", ":/nowhere", "/nowhere::/nowhere", ".", "bin"}) {
    const ProgramLookup lookup = find_program_in("tool", path);
    EXPECT_FALSE(lookup.found) << '"' << path << '"';
    EXPECT_TRUE(lookup.refused.empty()) << path;
  }
  // The current folder is shared by the whole process, so it is restored.
  fs::current_path(before);
  EXPECT_EQ(search_path_without_relative_entries(":/a:.:bin::/b:"), "/a:/b");
  EXPECT_EQ(search_path_without_relative_entries("/usr/bin:/bin"), "/usr/bin:/bin");
}

TEST(SearchPathEntries, EverySeparatorEndsAnEntryAndEmptyOnesAreKept) {
  using Entries = std::vector<fs::path>;
  // Splitting gives one entry more than there are colons: ":/a::b:" has four colons and five
  // entries. Relative ones such as "b" stay, as dropping them is left to
  // search_path_without_relative_entries.
  const std::pair<const char*, Entries> cases[] = {
      {"", {""}},
      {"/usr/bin", {"/usr/bin"}},
      {"/a:/b", {"/a", "/b"}},
      {":/a::b:", {"", "/a", "", "b", ""}},
      {"/with space/x:.", {"/with space/x", "."}},
  };
  for (const auto& [search_path, entries] : cases) {
    EXPECT_EQ(search_path_entries(search_path), entries) << '"' << search_path << '"';
  }
}

}  // namespace
}  // namespace korvel::platform::local_boundary
