#include "core/files/owner_only_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "temp_config_home.h"

namespace korvel::settings {
namespace {

using testing::folder_entries;
using testing::mode_bits;
using testing::read_file;
using testing::starts_with;
using testing::TempConfigHome;
using testing::write_file;

class OwnerOnlyFile : public TempConfigHome {
 protected:
  std::filesystem::path folder() const { return root() / "files"; }
  std::filesystem::path target() const { return folder() / "secret.toml"; }
  std::filesystem::path temporary() const {
    return files::temporary_path_for(target(), files::this_run());
  }
};

// Whatever the umask and whatever the old file allowed, the new file is 0600.
TEST_F(OwnerOnlyFile, ReplacedFileIsOwnerOnly) {
  write_file(target(), "old");
  std::filesystem::permissions(target(), std::filesystem::perms::all);
  const mode_t old_mask = ::umask(0);
  const auto replaced = files::replace_owner_only_file(target(), "new", files::TempOnFailure::keep);
  ::umask(old_mask);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(read_file(target()), "new");
  EXPECT_EQ(mode_bits(target()), 0600u);
  EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"secret.toml"});
}

TEST_F(OwnerOnlyFile, StaleTemporaryFileIsRestrictedBeforeItIsWritten) {
  write_file(temporary(), "a stale and much longer content");
  std::filesystem::permissions(temporary(), std::filesystem::perms::all);
  ASSERT_TRUE(files::write_owner_only_file(temporary(), "short"));
  EXPECT_EQ(read_file(temporary()), "short");
  EXPECT_EQ(mode_bits(temporary()), 0600u);
}

// The old file is never written in place: a second name of the old file keeps the old bytes,
// which only holds when the new content went to a new file that was renamed over it.
TEST_F(OwnerOnlyFile, ReplacementIsARenameOfANewFile) {
  write_file(target(), "old content");
  const auto second_name = folder() / "second-name";
  std::filesystem::create_hard_link(target(), second_name);
  ASSERT_TRUE(files::replace_owner_only_file(target(), "new content", files::TempOnFailure::keep));
  EXPECT_EQ(read_file(target()), "new content");
  EXPECT_EQ(read_file(second_name), "old content");
}

// A symbolic link in the temporary file's place is a leftover at best: it is replaced, never
// written through.
TEST_F(OwnerOnlyFile, NeverWritesThroughASymbolicLink) {
  const auto elsewhere = root() / "elsewhere";
  write_file(elsewhere, "keep me");
  std::filesystem::create_directories(folder());
  std::filesystem::create_symlink(elsewhere, temporary());
  ASSERT_TRUE(files::replace_owner_only_file(target(), "new", files::TempOnFailure::remove));
  EXPECT_EQ(read_file(elsewhere), "keep me");
  EXPECT_EQ(read_file(target()), "new");
  EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"secret.toml"});

  std::filesystem::create_symlink(elsewhere, temporary());
  EXPECT_FALSE(files::write_owner_only_file(temporary(), "new"));
  EXPECT_EQ(read_file(elsewhere), "keep me");
}

TEST_F(OwnerOnlyFile, FailedRenameLeavesTheOldFileAndReportsTheTarget) {
  // A folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directories(target() / "inside");
  for (const auto policy : {files::TempOnFailure::keep, files::TempOnFailure::remove}) {
    const auto replaced = files::replace_owner_only_file(target(), "new", policy);
    ASSERT_FALSE(replaced);
    const std::string text = replaced.error().to_error().full_text();
    EXPECT_TRUE(starts_with(text, "replacing " + target().string() + ": ")) << text;
    EXPECT_TRUE(std::filesystem::is_directory(target() / "inside"));
    EXPECT_EQ(std::filesystem::exists(temporary()), policy == files::TempOnFailure::keep);
  }
}

TEST_F(OwnerOnlyFile, WritingErrorNamesTheTemporaryFile) {
  std::filesystem::create_directories(temporary());  // a folder where the temporary file goes
  const auto replaced = files::replace_owner_only_file(target(), "new", files::TempOnFailure::keep);
  ASSERT_FALSE(replaced);
  const std::string text = replaced.error().to_error().full_text();
  EXPECT_TRUE(starts_with(text, "writing " + temporary().string() + ": ")) << text;
  EXPECT_EQ(temporary().filename().string(),
            "secret.toml." + files::run_text(files::this_run()) + ".tmp");
}

// A later run knows a temporary for its run's own or an ended run's by its name alone: only the
// exact form "{target}.{pid}-{start}.tmp", or an earlier release's "{target}.{pid}.tmp", with a
// real process id names a run.
TEST(TemporaryOwner, ReadsTheRunOnlyFromTheExactForm) {
  const files::RunIdentity run{files::ProcessId(4321), 5678};
  const std::string made = files::temporary_path_for("secret.toml", run).filename().string();
  EXPECT_EQ(made, "secret.toml.4321-5678.tmp");
  EXPECT_EQ(files::temporary_owner(made, "secret.toml"), run);
  const struct {
    const char* name;
    std::optional<std::int64_t> pid;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {"secret.toml.17.tmp", 17, std::nullopt},
      {"secret.toml.17-90.tmp", 17, 90},
      {"secret.toml.0.tmp", std::nullopt, std::nullopt},
      {"secret.toml.0-90.tmp", std::nullopt, std::nullopt},
      {"secret.toml.17-.tmp", std::nullopt, std::nullopt},
      {"secret.toml.17--90.tmp", std::nullopt, std::nullopt},
      {"secret.toml.-3.tmp", std::nullopt, std::nullopt},
      {"secret.toml..tmp", std::nullopt, std::nullopt},
      {"secret.toml.tmp", std::nullopt, std::nullopt},
      {"secret.toml.17x.tmp", std::nullopt, std::nullopt},
      {"secret.toml17.tmp", std::nullopt, std::nullopt},
      {"secret.toml.17.tmp.tmp", std::nullopt, std::nullopt},
      {"other.toml.17.tmp", std::nullopt, std::nullopt},
      {"secret.toml.99999999999999999999.tmp", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto owner = files::temporary_owner(c.name, "secret.toml");
    EXPECT_EQ(owner ? std::optional(owner->pid.number()) : std::nullopt, c.pid) << c.name;
    if (owner) EXPECT_EQ(owner->start, c.start) << c.name;
  }
}

// The file's own folder is the owner's alone; the folders above it are made as a store's are,
// readable by all and written by the owner alone (one rule for both).
TEST_F(OwnerOnlyFile, CreatesTheFileFolderForTheOwnerOnlyAndItsAncestorsAsStoresDo) {
  const auto file = root() / "a" / "b" / "c" / "file";
  ASSERT_TRUE(files::create_parent_folders(file));
  EXPECT_EQ(mode_bits(root() / "a"), 0755u);
  EXPECT_EQ(mode_bits(root() / "a" / "b"), 0755u);
  EXPECT_EQ(mode_bits(root() / "a" / "b" / "c"), 0700u);
  EXPECT_TRUE(files::create_parent_folders(file));  // already there

  write_file(root() / "plain", "x");
  const auto blocked = files::create_parent_folders(root() / "plain" / "sub" / "file");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(starts_with(blocked.error().full_text(),
                          "creating " + (root() / "plain" / "sub").string() + ": "))
      << blocked.error().full_text();
}

}  // namespace
}  // namespace korvel::settings
