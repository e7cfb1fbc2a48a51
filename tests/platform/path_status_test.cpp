// What is at a path, its last link not followed: nothing, a file, the link itself, or the
// system's refusal; a file put in its place reads as another.
#include "platform/path_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new folder under /tmp, fills it with real files and links, and asks
// status_of_path about them. An answer has two layers: the outer result fails when the system
// refuses, and the optional inside is empty when nothing is at the path.
class PathStatus : public ::testing::Test {
 public:
  void SetUp() override {
    char made[] = "/tmp/korvel-path-status-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the array must be writable. On failure the
    // test body is skipped and root_ stays empty, which leaves TearDown nothing to remove.
    ASSERT_NE(::mkdtemp(made), nullptr);
    root_ = made;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path path = root_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a caller reads its size.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path root_;
};

TEST_F(PathStatus, WhatIsThereItsLastLinkNotFollowed) {
  const fs::path program = file("program", "twelve bytes");
  fs::create_symlink(program, root_ / "link");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  struct Case {
    fs::path path;
    std::optional<files::FileKind> kind;  // none: nothing there
  };
  const Case cases[] = {
      {program, files::FileKind::regular},         {root_ / "link", files::FileKind::link},
      {root_ / "dangling", files::FileKind::link}, {root_, files::FileKind::folder},
      {root_ / "missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = status_of_path(c.path);
    ASSERT_TRUE(found.ok()) << c.path << ": " << found.error().message();
    // "missing" must succeed with an empty optional, not fail.
    ASSERT_EQ(found->has_value(), c.kind.has_value()) << c.path;
    if (c.kind) {
      EXPECT_EQ((*found)->kind, *c.kind) << c.path;
    }
  }
  const auto seen = status_of_path(program);
  ASSERT_TRUE(seen.ok() && *seen);
  EXPECT_EQ((*seen)->size, 12u);
  const auto link = status_of_path(root_ / "link");
  ASSERT_TRUE(link.ok() && *link);
  EXPECT_NE((*link)->identity, (*seen)->identity);
}

TEST_F(PathStatus, APathThroughAFileIsTheSystemsRefusal) {
  const fs::path program = file("program", "x");
  // Unlike a missing name, a name below a regular file is an error.
  const auto found = status_of_path(program / "inside");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), std::errc::not_a_directory);
  EXPECT_EQ(found.error().message(), "Not a directory");
}

TEST_F(PathStatus, AFileRenamedIntoThePlaceIsAnother) {
  const fs::path program = file("program", "old");
  const auto before = status_of_path(program);
  ASSERT_TRUE(before.ok() && *before);
  // Both files exist until the rename, so they cannot share an inode; "old" and "new" are 3 bytes
  // each, so size would not tell them apart.
  fs::rename(file("staged", "new"), program);
  const auto after = status_of_path(program);
  ASSERT_TRUE(after.ok() && *after);
  EXPECT_NE((*after)->identity, (*before)->identity);
}

}  // namespace
}  // namespace korvel::platform
