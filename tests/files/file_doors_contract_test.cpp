// What the smaller doors of the files promise on every system, met through their headers alone:
// an output file starts empty or at its end and takes every byte; a file recorded for removal at
// the process's end is removed by its name, and a name past the bound is not recorded; a chain of
// links is cut at its bound before anything is read; a system error means its condition and is
// told in the system's words; this process and its standard streams are known; the fix for a
// folder others may write is this system's command; a store's text is written and read back, a
// missing one is none, and only a folder is a store's folder; the temporary folder lies on a file
// system that stores files. The same cases run on Linux and, in
// the Windows build, under Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "core/files/file_systems.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/handle.h"
#include "core/files/link_hops.h"
#include "core/files/os_error.h"
#include "core/files/output_file.h"
#include "core/files/own_folders.h"
#include "core/files/process_id.h"
#include "core/files/removal_at_signal.h"
#include "core/files/set_aside.h"
#include "core/files/standard_descriptors.h"
#include "core/files/store.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A folder of the programs' own, made fresh under the system's temporary folder for each case
// and removed with what it holds at the end.
class FileDoorsContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    place_ = fs::temp_directory_path() /
             ("korvel-file-doors-" + std::to_string(random()) + std::to_string(random()));
    auto opened = Folder::open(place_, uses::kPrivateTempFolder);
    ASSERT_TRUE(opened) << opened.error().full_text();
    folder_.emplace(std::move(*opened));
  }
  void TearDown() override {
    folder_.reset();
    std::error_code ignored;
    fs::remove_all(place_, ignored);
  }
  std::string content(const char* entry) const {
    std::ifstream in(place_ / entry, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  void put(const char* entry, const char* bytes) const {
    std::ofstream(place_ / entry, std::ios::binary) << bytes;
  }

  fs::path place_;
  std::optional<Folder> folder_;
};

TEST_F(FileDoorsContract, AnOutputFileStartsEmptyOrAtItsEndAndTakesEveryByte) {
  struct Case {
    const char* name;
    OutputStart start;
    std::optional<const char*> before;  // none: no file there
    const char* after;
  };
  const Case cases[] = {
      {"made", OutputStart::at_end, std::nullopt, "new"},
      {"appended to", OutputStart::at_end, "old\n", "old\nnew"},
      {"emptied", OutputStart::empty, "old\n", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) put(c.name, *c.before);
    {
      auto file = open_output_file(place_ / c.name, c.start);
      ASSERT_TRUE(file.ok()) << file.error().message();
      ASSERT_TRUE(write_all(file->get(), "n").ok());
      ASSERT_TRUE(write_all(file->get(), "ew", StopToken{}).ok());
      ASSERT_TRUE(write_all(file->get(), "").ok());
    }
    EXPECT_EQ(content(c.name), c.after);
  }
  // Much more than one piece, whole and in order.
  std::string large;
  for (int i = 0; large.size() < (std::size_t{1} << 20); ++i) large += std::to_string(i) + "\n";
  {
    auto file = open_output_file(place_ / "large", OutputStart::empty, FileAccess::owner_only);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE(write_all(file->get(), large, StopToken{}).ok());
  }
  EXPECT_EQ(content("large"), large);

  // Its folder missing: the system's error, nothing made.
  const auto nowhere = open_output_file(place_ / "missing" / "out", OutputStart::at_end);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), SystemCondition::not_found);
}

TEST_F(FileDoorsContract, AnOwnedHandleIsClosedOnceAndReleasedToItsTaker) {
  auto opened = open_output_file(place_ / "held", OutputStart::empty);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  UniqueFd held = std::move(*opened);
  ASSERT_TRUE(held.valid());
  EXPECT_FALSE(opened->valid()) << "the one moved from holds none";
  const NativeHandle native = held.get();
  UniqueFd taken(held.release());
  EXPECT_FALSE(held.valid());
  EXPECT_EQ(taken.get(), native);
  ASSERT_TRUE(write_all(taken.get(), "still open").ok());
  EXPECT_FALSE(taken.close()) << "a close that went well has no error";
  EXPECT_FALSE(taken.valid());
  EXPECT_FALSE(taken.close()) << "nothing to close";
  EXPECT_EQ(content("held"), "still open");
}

TEST_F(FileDoorsContract, AWalkReachesOrMakesTheFolderItsUseNamesAndStopsAtWhatIsMissing) {
  // The folder made for the case: reached as it is, the same folder.
  auto reached = detail::walk_to_folder(place_, uses::kPrivateTempFolder);
  ASSERT_TRUE(reached.ok()) << reached.error().error.full_text();
  EXPECT_EQ(reached->folder.status().identity, folder_->status().identity);
  EXPECT_TRUE(fs::equivalent(reached->reached, place_));
  EXPECT_TRUE(reached->only_mine);
  EXPECT_FALSE(reached->loose.has_value());

  // A use that makes what is missing makes it, the folders above it too.
  const fs::path deeper = place_ / "made" / "deeper";
  auto made = detail::walk_to_folder(deeper, uses::kPrivateTempFolder);
  ASSERT_TRUE(made.ok()) << made.error().error.full_text();
  EXPECT_TRUE(fs::is_directory(deeper));
  EXPECT_EQ(made->folder.status().kind, FileKind::folder);

  // A use that refuses what is missing names where it stopped, in the system's words.
  const fs::path missing = place_ / "missing" / "below";
  auto refused = detail::walk_to_folder(missing, uses::kPrivateTempBase);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(condition_of_system_code(refused.error().system_error), SystemCondition::not_found)
      << refused.error().error.full_text();
  EXPECT_FALSE(fs::exists(place_ / "missing"));

  // A file on the way is no folder.
  put("file", "x");
  auto through = detail::walk_to_folder(place_ / "file" / "below", uses::kPrivateTempBase);
  ASSERT_FALSE(through.ok());
  EXPECT_TRUE(through.error().no_folder || through.error().above_is_no_folder)
      << through.error().error.full_text();

  auto named = detail::named_place(fs::path("folder") / "name");
  ASSERT_TRUE(named.ok()) << named.error().full_text();
  EXPECT_EQ(named->folder, fs::path("folder"));
  EXPECT_EQ(named->name.text(), "name");
  auto bare = detail::named_place("name");
  ASSERT_TRUE(bare.ok()) << bare.error().full_text();
  EXPECT_EQ(bare->folder, fs::path("."));
}

TEST_F(FileDoorsContract, AFileRecordedForRemovalAtTheEndIsRemovedByItsName) {
  put("pid", "1234");
  RemovalAtSignal removal;
  ASSERT_TRUE(removal.set(*folder_, *Name::of("pid")));
  EXPECT_TRUE(fs::exists(place_ / "pid")) << "set removes nothing";
  removal.remove_now();
  EXPECT_FALSE(fs::exists(place_ / "pid"));
  removal.remove_now();  // nothing there any more: ignored

  put("kept", "x");
  const auto longest = Name::of(std::string(RemovalAtSignal::kNameUnits, 'n'));
  const auto too_long = Name::of(std::string(RemovalAtSignal::kNameUnits + 1, 'n'));
  RemovalAtSignal unset;
  if (too_long) {
    EXPECT_FALSE(unset.set(*folder_, *too_long));
  }
  unset.remove_now();  // nothing recorded: removes nothing
  EXPECT_TRUE(fs::exists(place_ / "kept"));
  if (longest) {
    RemovalAtSignal at_the_bound;
    EXPECT_TRUE(at_the_bound.set(*folder_, *longest));
  }
}

// A store of the test's own: a text file only this account reads and writes.
constexpr StoreEntry kNotes{
    .file = "notes.txt",
    .format = StoreFormat::text,
    .read_bound = 1024,
    .file_access = FileAccess::owner_only,
    .folder_access = FileAccess::owner_only,
    .trust = StoreTrust::owner_only,
    .sealing = StoreSealing::none,
};

TEST_F(FileDoorsContract, AStoresTextIsReadBackAsWrittenAndAMissingStoreIsNone) {
  const fs::path path = place_ / "made" / "notes.txt";
  const auto missing = read_store_text(kNotes, path);
  ASSERT_TRUE(missing.ok()) << missing.error().error.full_text();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(write_store_text(kNotes, path, "first\n").ok());
  EXPECT_TRUE(detail::is_store_folder(place_ / "made")) << "its folder is made";
  ASSERT_TRUE(write_store_text(kNotes, path, "second, whole\n").ok());
  const auto read = read_store_text(kNotes, path);
  ASSERT_TRUE(read.ok()) << read.error().error.full_text();
  EXPECT_EQ(*read, "second, whole\n");

  const auto past = write_store_text(kNotes, path, std::string(1025, 'x'));
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(past.error().is_past_bound());
  EXPECT_EQ(read_store_text(kNotes, path).value(), "second, whole\n") << "nothing was written";
}

// A damaged file is kept aside under "{name}.unreadable-{seconds}", and a second one in the same
// second under a name of its own beside it: the save is never refused for the first one's name.
// The names of the seconds that may come are taken before the second file is damaged, so the
// second falls in a second whose name is held, whenever it runs.
TEST_F(FileDoorsContract, ASecondDamagedFileInTheSameSecondIsKeptAsideUnderANameOfItsOwn) {
  const auto held_seconds = [](const fs::path& aside, const std::string& prefix) {
    const std::string name = aside.filename().string();
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    return std::stoll(name.substr(prefix.size()));
  };
  const auto hold_from = [&](long long first, const std::string& prefix) {
    for (long long second = first; second < first + 300; ++second) {
      put((prefix + std::to_string(second)).c_str(), "held");
    }
  };
  const auto second_aside_of = [&](const fs::path& first, const fs::path& second) {
    const std::string name = second.filename().string();
    EXPECT_TRUE(name.ends_with("-2")) << name;
    EXPECT_NE(first, second);
  };
  {
    // The store's save.
    const std::string prefix = "notes.txt.unreadable-";
    const fs::path path = place_ / "notes.txt";
    put("notes.txt", "damaged once");
    ASSERT_TRUE(write_store_text(kNotes, path, "first\n", StoreFound::unreadable).ok());
    std::optional<fs::path> first;
    for (const auto& entry : fs::directory_iterator(place_)) {
      if (entry.path().filename().string().starts_with(prefix)) first = entry.path();
    }
    ASSERT_TRUE(first);
    hold_from(held_seconds(*first, prefix) + 1, prefix);
    put("notes.txt", "damaged twice");
    const auto saved = write_store_text(kNotes, path, "second\n", StoreFound::unreadable);
    ASSERT_TRUE(saved.ok()) << saved.error().error.full_text();
    EXPECT_EQ(read_store_text(kNotes, path).value(), "second\n");
    EXPECT_EQ(content(first->filename().string().c_str()), "damaged once");
    std::optional<fs::path> second;
    for (const auto& entry : fs::directory_iterator(place_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with("-2")) second = entry.path();
    }
    ASSERT_TRUE(second) << "the second damaged file is nowhere";
    second_aside_of(*first, *second);
    EXPECT_EQ(content(second->filename().string().c_str()), "damaged twice");
  }
  {
    // A damaged file set aside by name in its folder.
    const std::string prefix = "kept.txt.unreadable-";
    const auto name = Name::of("kept.txt");
    ASSERT_TRUE(name);
    put("kept.txt", "damaged once");
    const auto first = set_aside_unreadable(*folder_, *name);
    ASSERT_TRUE(first) << first.error().full_text();
    hold_from(held_seconds(*first, prefix) + 1, prefix);
    put("kept.txt", "damaged twice");
    const auto second = set_aside_unreadable(*folder_, *name);
    ASSERT_TRUE(second) << second.error().full_text();
    second_aside_of(*first, *second);
    EXPECT_EQ(content(first->filename().string().c_str()), "damaged once");
    EXPECT_EQ(content(second->filename().string().c_str()), "damaged twice");
  }
}

// A damaged file that cannot be moved aside is never written over: the save is refused for it, in
// the system's words alone. Its name is as long as leaves room for the save's temporary name, and
// none for the aside name.
TEST_F(FileDoorsContract, ADamagedFileThatCannotBeMovedAsideIsLeftAsItWas) {
  if (kWindows) GTEST_SKIP() << "a name this long passes the length of a Windows path";
  const std::string pid = std::to_string(this_process().number());
  const std::string name(255 - pid.size() - std::string(".").size() - std::string(".tmp").size(),
                         'n');
  put(name.c_str(), "damaged");
  const auto saved = write_store_text(kNotes, place_ / name, "new\n", StoreFound::unreadable);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, StoreWriteError::Kind::moving_aside)
      << saved.error().error.full_text();
  EXPECT_EQ(saved.error().error.full_text(),
            os_error_text(system_error_of(SystemCondition::name_too_long)));
  EXPECT_EQ(content(name.c_str()), "damaged");
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(place_)) ++names;
  EXPECT_EQ(names, 1u) << "nothing beside it";
}

TEST_F(FileDoorsContract, OnlyAFolderIsAStoresFolder) {
  std::ofstream(place_ / "plain") << "a file";
  EXPECT_TRUE(detail::is_store_folder(place_));
  EXPECT_FALSE(detail::is_store_folder(place_ / "plain"));
  EXPECT_FALSE(detail::is_store_folder(place_ / "missing"));
  // A link to a folder: on Windows a reparse point, which is no store's folder; on Linux the
  // folder it leads to.
  fs::create_directory(place_ / "real");
  std::error_code ignored;
  fs::create_directory_symlink(place_ / "real", place_ / "linked", ignored);
  const bool links_made = fs::is_symlink(fs::symlink_status(place_ / "linked"));
  if (!kWindows) {
    EXPECT_TRUE(links_made);
  }
  if (links_made) {
    EXPECT_EQ(detail::is_store_folder(place_ / "linked"), !kWindows);
  }
  // A store whose folder is a file is refused, read or written, and the file is left as it was.
  const auto read = read_store_text(kNotes, place_ / "plain" / "notes.txt");
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().is_content()) << read.error().error.full_text();
  const auto written = write_store_text(kNotes, place_ / "plain" / "notes.txt", "text");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, StoreWriteError::Kind::folder);
  EXPECT_EQ(content("plain"), "a file");
}

// The temporary folder and a file made in it lie on a file system that stores files, which the
// door names as the system does ("ext4", "tmpfs", "NTFS" …), and both pass its check.
TEST_F(FileDoorsContract, AFolderAndAFileOfTheTemporaryFolderAreOnAFileSystemThatStoresFiles) {
  put("kept", "bytes");
  auto file = folder_->open_file(*Name::of("kept"), uses::kPairingCodeTaken);
  ASSERT_TRUE(file) << file.error().full_text();
  for (const auto& found : {file_system_of(*folder_), file_system_of(*file)}) {
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->kind, FileSystemClass::stores_files) << found->name;
    EXPECT_FALSE(found->name.empty());
  }
  EXPECT_TRUE(check_stores_files(*folder_, "the folder"));
  EXPECT_TRUE(check_stores_files(*file, "the file"));
}

TEST(LinkHopsContract, TheHopPastTheBoundStopsBeforeAnythingIsRead) {
  detail::LinkHops hops;
  for (int hop = 1; hop <= detail::kMostLinkHops; ++hop) {
    // No folder to read beneath: each hop within the bound is tried, and fails as a read.
    const auto read = hops.next(NativeHandle{}, "link");
    ASSERT_FALSE(read.ok()) << hop;
    EXPECT_NE(read.error().kind, detail::LinkStop::Kind::too_many) << hop;
  }
  const auto past = hops.next(NativeHandle{}, "link");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().kind, detail::LinkStop::Kind::too_many);
  EXPECT_EQ(hops.next(NativeHandle{}, "link").error().kind, detail::LinkStop::Kind::too_many);
}

TEST(LinkHopsContract, ARelativeTargetLeadsFromTheLinksFolderAndAnAbsoluteOneAsItIs) {
  const fs::path from = fs::temp_directory_path() / "links";
  EXPECT_EQ(detail::link_destination(from, "target"), from / "target");
  EXPECT_EQ(detail::link_destination(from, fs::path("..") / "up"), from / ".." / "up");
  const fs::path absolute = fs::temp_directory_path() / "elsewhere";
  EXPECT_EQ(detail::link_destination(from, absolute), absolute);
}

TEST(SystemErrorContract, EachConditionIsMeantByTheSystemsOwnErrorForItAndToldInItsWords) {
  for (int value = static_cast<int>(SystemCondition::not_found);
       value <= static_cast<int>(SystemCondition::invalid_argument); ++value) {
    const auto condition = static_cast<SystemCondition>(value);
    SCOPED_TRACE(value);
    const SystemError error = system_error_of(condition);
    EXPECT_TRUE(error) << "an error, not success";
    EXPECT_EQ(error, condition);
    EXPECT_EQ(condition_of_system_code(error.value()), condition);
    const std::string text = os_error_text(error);
    EXPECT_NE(text.find(" (os error " + std::to_string(error.value()) + ")"), std::string::npos)
        << text;
  }
  // A reader gone is told by one text, whichever of the system's codes said it.
  const SystemError closed = system_error_of(SystemCondition::closed_output);
  EXPECT_EQ(write_error_text(closed), os_error_text(closed));
  EXPECT_EQ(condition_of_system_code(0), std::nullopt) << "success means no condition";
}

TEST(ThisProcessContract, ItAndItsStandardStreamsAreKnownAndKept) {
  const ProcessId self = this_process();
  EXPECT_TRUE(self.valid());
  EXPECT_EQ(this_process(), self);
  EXPECT_FALSE(ProcessId().valid());

  const NativeHandle input = standard_input();
  const NativeHandle output = standard_output();
  const NativeHandle error = standard_error();
  // A test runs with every standard stream open: holding the closed ones changes none of them.
  ASSERT_TRUE(hold_closed_standard_descriptors().ok());
  EXPECT_EQ(standard_input(), input);
  EXPECT_EQ(standard_output(), output);
  EXPECT_EQ(standard_error(), error);
  EXPECT_TRUE(output.valid());
  EXPECT_TRUE(error.valid());
}

TEST(FolderWritersContract, TheFixForAFolderOthersMayWriteIsThisSystemsCommand) {
  const std::string path = kWindows ? "C:\\Users\\u\\.korvel" : "/home/u/.korvel";
  const std::string folder_removal = others_write_removal(path, FileKind::folder);
  const std::string file_removal = others_write_removal(path, FileKind::regular);
  if (kWindows) {
    EXPECT_EQ(folder_removal,
              "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:(OI)(CI)F\"");
    EXPECT_EQ(file_removal, "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\"");
  } else {
    EXPECT_EQ(folder_removal, "chmod go-w " + path);
    EXPECT_EQ(file_removal, "chmod go-w " + path);
  }
  const std::string fix = others_write_fix(path);
  EXPECT_NE(fix.find(folder_removal), std::string::npos) << fix;
  EXPECT_NE(fix.find("once you have checked what it holds"), std::string::npos) << fix;
}

}  // namespace
}  // namespace korvel::files
