/*
 * Takes a file being received through its whole life: created or resumed under a path of its own,
 * appended to, then committed to its final name, given back as unfinished, or dropped. Each case
 * works in a fresh folder that the fixture makes and removes. The folder's full listing is the
 * evidence, so a leftover file fails a case just as a missing one does.
 */
#include "core/received_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/secure_random.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class ReceivedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("received-" + crypto::random_uuid_text());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      out.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order; sorting lets a case compare the whole listing.
    std::sort(out.begin(), out.end());
    return out;
  }

  // A file that cannot be opened reads as an empty string, so comparing it with expected bytes
  // fails instead of throwing.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next call looks.
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path folder_;
  const std::string signed_ = "the signed bytes";
  // Must stay declared after signed_: members are initialised in that order and this one hashes
  // it.
  const std::string sha_ = crypto::sha256_hex(signed_);
};

TEST_F(ReceivedFileTest, TwoCallsForOneNameEachWriteTheirOwnAndOnlyTheCheckedOneIsPlaced) {
  const fs::path final_path = folder_ / "setup.exe";
  auto honest = ReceivedFile::create(final_path);
  auto foreign = ReceivedFile::create(final_path);
  ASSERT_TRUE(honest && foreign);
  EXPECT_NE(honest->path(), foreign->path());
  struct stat info {};
  ASSERT_EQ(::stat(honest->path().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(honest->append(signed_.substr(0, 4)));
  // As long as the signed bytes, 16, so the size check passes and only the digest can refuse it.
  ASSERT_TRUE(foreign->append(std::string(signed_.size(), 'x')));
  ASSERT_TRUE(honest->append(signed_.substr(4)));

  auto refused = foreign->commit(signed_.size(), sha_);
  // A refusal is a value too: the result holds, and its kind tells why nothing was placed.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ReceivedFile::Commit::Kind::wrong_digest);
  EXPECT_FALSE(fs::exists(final_path));
  auto placed = honest->commit(signed_.size(), sha_);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->kind, ReceivedFile::Commit::Kind::moved);
  EXPECT_EQ(read(final_path), signed_);
  // The refused file's object is still alive here, so its bytes went with the commit, not with its
  // destructor.
  EXPECT_EQ(names(), std::vector<std::string>{"setup.exe"});
}

TEST_F(ReceivedFileTest, ACommitChecksTheSizeOfTheFileItself) {
  const fs::path final_path = folder_ / "setup.exe";
  // One byte too many, 17, and one too few, 15, against the 16 expected.
  for (const std::string& got : {signed_ + "!", signed_.substr(1)}) {
    auto file = ReceivedFile::create(final_path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(got));
    auto refused = file->commit(signed_.size(), sha_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ReceivedFile::Commit::Kind::wrong_size) << got;
    EXPECT_EQ(refused->size, got.size());
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(ReceivedFileTest, AnUnfinishedFileIsResumedByOneCallAndGivenBackNeverOverAnother) {
  const fs::path final_path = folder_ / "setup.exe";
  const fs::path unfinished = folder_ / "setup.exe.partial";
  write(unfinished, signed_.substr(0, 5));
  // The first call takes the 5 bytes and their name with them; the second finds nothing there and
  // starts empty.
  auto first = ReceivedFile::resume(final_path, unfinished);
  auto second = ReceivedFile::resume(final_path, unfinished);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 5u);
  EXPECT_EQ(second->size(), 0u);
  EXPECT_FALSE(fs::exists(unfinished));

  first->keep_unfinished(unfinished);
  EXPECT_EQ(read(unfinished), signed_.substr(0, 5));
  ASSERT_TRUE(second->append("other"));
  second->keep_unfinished(unfinished);  // there is one: this one goes
  EXPECT_EQ(read(unfinished), signed_.substr(0, 5));
  EXPECT_EQ(names(), std::vector<std::string>{"setup.exe.partial"});

  // A link left at the name is never followed nor taken over.
  fs::remove(unfinished);
  // The link's target does not exist, so a file at the final path afterwards could only have been
  // made through the link.
  fs::create_symlink(final_path, unfinished);
  auto linked = ReceivedFile::resume(final_path, unfinished);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->size(), 0u);
  EXPECT_FALSE(fs::exists(final_path));
}

TEST_F(ReceivedFileTest, WhatIsNeitherPlacedNorKeptGoesWithTheCall) {
  {
    auto file = ReceivedFile::create(folder_ / "setup.exe");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(signed_));
  }
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace korvel
