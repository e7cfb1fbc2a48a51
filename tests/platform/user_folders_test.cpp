// The resolver of the user's folders: what it answers for each way another account can own, write
// or enter a folder the environment names, and for the user-dirs file and the folders it names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/user_folders.h"
#include "tests/support/root_needs.h"

namespace fs = std::filesystem;
using korvel::platform::UserFolder;

namespace {

// The refusals expected below spell this number out as "(uid 65534)", so the two change together.
// It is used as a group's number as well.
constexpr uid_t kOther = 65534;

// A variable set for the scope of a case, as it was afterwards.
class SetVariable {
 public:
  // The old value is copied before anything is set, because setenv and unsetenv may invalidate
  // what getenv returned. A nullopt unsets the variable, while an empty string leaves it set and
  // empty; the cases below use both.
  SetVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Two of these on one name must end in the reverse of their making, as nested scopes do: the
  // inner one gives back the outer one's value, and the outer one what stood before the case.
  ~SetVariable() {
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, at a moment of its own.
  SetVariable(const SetVariable&) = delete;
  SetVariable& operator=(const SetVariable&) = delete;

 private:
  // Only the pointer is kept, so the name has to outlive the object; the cases pass string
  // literals.
  const char* name_;
  std::optional<std::string> was_;
};

// The members are public because the table of cases below calls folder() and reads root_ from
// lambdas outside the class.
class UserFolders : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char made[] = "/tmp/korvel-user-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    root_ = made;
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Makes a folder below root_ and gives it its owner and mode. The mode is set by chmod after the
  // making, so the umask takes nothing from it. The owner's number is used for the group too; a
  // case that needs another group changes it afterwards. Giving a folder to another account takes
  // root, so the cases that pass kOther ask for root first.
  fs::path folder(const std::string& name, uid_t owner, mode_t mode) const {
    const fs::path path = root_ / name;
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  fs::path root_;
};

// A row's folder is made only when its turn comes, by calling make with the running test.
struct Case {
  const char* what;
  std::function<fs::path(const UserFolders&)> make;  // the folder XDG_CONFIG_HOME names
  const char* refusal;                               // after the path; none: answered as named
};

}  // namespace

TEST_F(UserFolders, AFolderAnotherAccountOwnsOrMayWriteIsRefusedInWords) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  // The rows take the running account to be uid 0. Owner and mode are varied apart: 0775 is
  // answered with group 0 and refused with group 65534, and 01777 is refused in spite of its
  // sticky bit. A folder that does not exist yet is answered as named.
  const std::vector<Case> cases = {
      {"this account's", [](const auto& t) { return t.folder("own", 0, 0700); }, nullptr},
      {"root's, open to read", [](const auto& t) { return t.folder("shared", 0, 0755); }, nullptr},
      {"not there yet", [](const auto& t) { return t.root_ / "missing"; }, nullptr},
      {"another account's", [](const auto& t) { return t.folder("theirs", kOther, 0755); },
       " was not used: it belongs to another account (uid 65534)"},
      {"open to all", [](const auto& t) { return t.folder("open", 0, 0777); },
       " was not used: another account may write it (mode 0777)"},
      // A group of the account's own (named as it is, with no other member) is the account's.
      {"its own group may write", [](const auto& t) { return t.folder("own-group", 0, 0775); },
       nullptr},
      {"another group may write",
       [](const auto& t) {
         // folder() gave the group number 0. Only the group changes here and the owner stays 0, so
         // the refusal can come only from the group's right to write.
         const fs::path path = t.folder("their-group", 0, 0775);
         EXPECT_EQ(::chown(path.c_str(), 0, kOther), 0);
         return path;
       },
       " was not used: another account may write it (mode 0775)"},
      {"sticky and open to all", [](const auto& t) { return t.folder("sticky", 0, 01777); },
       " was not used: another account may write it (mode 1777)"},
      {"a link to another account's",
       [](const auto& t) {
         // The link is made by the running account and the folder behind it belongs to kOther. The
         // refusal with uid 65534 therefore shows that the folder reached through the link is
         // judged, while the message still names the link.
         const fs::path link = t.root_ / "link";
         fs::create_directory_symlink(t.folder("behind", kOther, 0700), link);
         return link;
       },
       " was not used: it belongs to another account (uid 65534)"},
      {"a file",
       [](const auto& t) {
         const fs::path file = t.root_ / "file";
         std::ofstream(file) << "x";
         return file;
       },
       " was not used: it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path named = c.make(*this);
    // Set anew for each row and given back at the end of the pass, so no row sees the folder of
    // the one before.
    const SetVariable config("XDG_CONFIG_HOME", named.string());
    auto answer = korvel::platform::user_folder(UserFolder::config);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(answer) << answer.error().full_text();
      EXPECT_EQ(*answer, named);
    } else {
      ASSERT_FALSE(answer);
      // The whole text is compared, so a change of wording in the resolver has to be made here as
      // well.
      EXPECT_EQ(answer.error().full_text(),
                "the configuration folder " + named.string() + c.refusal);
    }
  }
}

TEST_F(UserFolders, TheRuntimeFolderIsThisAccountsAlone) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path own = folder("run", 0, 0700);
  // The group is the account's own, number 0, and may only read and enter. The configuration
  // folder is answered even when that group may write (0775), so the rule for the runtime folder
  // is the stricter one.
  const fs::path readable = folder("run-read", 0, 0750);
  // The mode 0700 shuts out everyone but the owner, so what is wrong with this folder is whose it
  // is.
  const fs::path theirs = folder("run-theirs", kOther, 0700);
  {
    const SetVariable runtime("XDG_RUNTIME_DIR", own.string());
    auto answer = korvel::platform::user_folder(UserFolder::runtime);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, own);
  }
  {
    const SetVariable runtime("XDG_RUNTIME_DIR", readable.string());
    auto answer = korvel::platform::user_folder(UserFolder::runtime);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().full_text(),
              "the runtime folder " + readable.string() +
                  " was not used: another account may enter it (mode 0750)");
  }
  {
    const SetVariable runtime("XDG_RUNTIME_DIR", theirs.string());
    EXPECT_FALSE(korvel::platform::user_folder(UserFolder::runtime));
    // The hand-over checks the folder itself, in its own words: it is given the name as it is.
    auto named = korvel::platform::user_folder_as_named(UserFolder::runtime);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, theirs);
  }
  {
    // A relative name counts as none, and no folder under HOME takes its place, unlike the data,
    // state and cache folders in the next case.
    const SetVariable runtime("XDG_RUNTIME_DIR", std::string("relative/run"));
    auto answer = korvel::platform::user_folder(UserFolder::runtime);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().full_text(),
              "no runtime folder is known (XDG_RUNTIME_DIR names none)");
  }
}

TEST_F(UserFolders, ARelativeVariableLeavesTheFolderUnderHome) {
  // Made for whichever account runs the tests, so this case does not ask for root.
  const fs::path home = folder("home", ::geteuid(), 0700);
  const SetVariable set_home("HOME", home.string());
  for (const auto& [variable, which, under] :
       {std::tuple{"XDG_DATA_HOME", UserFolder::data, ".local/share"},
        std::tuple{"XDG_STATE_HOME", UserFolder::state, ".local/state"},
        std::tuple{"XDG_CACHE_HOME", UserFolder::cache, ".cache"}}) {
    SCOPED_TRACE(variable);
    // Unset, empty and relative are three ways of naming no folder, and each must lead to the same
    // place under HOME.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("not/absolute")}) {
      const SetVariable set(variable, value);
      auto answer = korvel::platform::user_folder(which);
      ASSERT_TRUE(answer) << answer.error().full_text();
      // Only the home folder was made: the folder below it is answered without being there.
      EXPECT_EQ(*answer, home / under);
    }
  }
}

// A home folder that is not there (a link to nowhere alike) holds no folder: each one taken from
// it is none, so that nobody makes the home folder and those above it; one an XDG variable names
// as a whole path is answered still.
TEST_F(UserFolders, AHomeFolderThatIsNotThereNamesNoFolder) {
  const fs::path gone = root_ / "gone";
  const fs::path dangling = root_ / "to-nowhere";
  // The link itself exists and only its target is missing, so a check that did not follow links
  // would take this home for one that is there.
  fs::create_symlink(root_ / "nowhere", dangling);
  for (const fs::path& home : {gone, dangling}) {
    SCOPED_TRACE(home.string());
    const SetVariable set_home("HOME", home.string());
    const SetVariable config("XDG_CONFIG_HOME", std::nullopt);
    // The five variables are set so that none names a folder, by being unset, relative or empty.
    // This also keeps the settings of the machine running the tests out of the answers.
    const SetVariable data("XDG_DATA_HOME", std::string("not/absolute"));
    const SetVariable state("XDG_STATE_HOME", std::nullopt);
    const SetVariable cache("XDG_CACHE_HOME", std::string(""));
    const SetVariable bin("XDG_BIN_HOME", std::nullopt);
    // The shared end of every message, closing bracket included: for the first home it reads
    // "<root_>/gone, which is not there)".
    const std::string named = home.string() + ", which is not there)";
    // The pairs must all have one type for the loop to take them, so each message is built with
    // the std::string above and none is a bare literal.
    for (const auto& [which, words] :
         {std::pair{UserFolder::home, "no home folder is known (HOME names " + named},
          std::pair{UserFolder::config,
                    "no configuration folder is known (XDG_CONFIG_HOME names none, and HOME "
                    "names " +
                        named},
          std::pair{UserFolder::data,
                    "no data folder is known (XDG_DATA_HOME names none, and HOME names " + named},
          std::pair{UserFolder::state,
                    "no state folder is known (XDG_STATE_HOME names none, and HOME names " + named},
          std::pair{UserFolder::cache,
                    "no cache folder is known (XDG_CACHE_HOME names none, and HOME names " + named},
          std::pair{UserFolder::bin,
                    "no folder of the user's programs is known (XDG_BIN_HOME names none, and "
                    "HOME names " +
                        named}}) {
      SCOPED_TRACE(words);
      // Both ways of asking must fail in the same words: a missing home is not among the checks
      // that user_folder_as_named leaves out.
      for (const auto& answer :
           {korvel::platform::user_folder(which), korvel::platform::user_folder_as_named(which)}) {
        ASSERT_FALSE(answer) << *answer;
        EXPECT_EQ(answer.error().full_text(), words);
      }
    }
    EXPECT_FALSE(korvel::platform::home_folder());
    // This covers the empty value set above for the same variable. It ends first and puts the
    // empty value back, and the outer one then restores what stood before.
    const SetVariable whole_cache("XDG_CACHE_HOME", (home / "cache").string());
    auto answer = korvel::platform::user_folder(UserFolder::cache);
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, home / "cache");
    // Asking must not have made the missing home folder, not even for the cache folder answered
    // below it.
    EXPECT_FALSE(fs::exists(gone));
  }
  // A home folder that is there, with nothing beneath it yet, names its folders as ever.
  const fs::path home = folder("home", ::geteuid(), 0700);
  const SetVariable set_home("HOME", home.string());
  const SetVariable cache("XDG_CACHE_HOME", std::nullopt);
  auto answer = korvel::platform::user_folder(UserFolder::cache);
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(*answer, home / ".cache");
}

// A folder no place names says which would have: one name "names none", two "name one".
TEST_F(UserFolders, AFolderNothingNamesSaysWhatWouldHaveNamedIt) {
  // A relative HOME names nothing and gets other words than an absolute one that is missing, as in
  // the case above. The unset and the relative XDG variable are worded alike.
  const SetVariable home("HOME", std::string("not/absolute"));
  const SetVariable config("XDG_CONFIG_HOME", std::nullopt);
  const SetVariable bin("XDG_BIN_HOME", std::string("relative/bin"));
  for (const auto& [which, words] :
       {std::pair{UserFolder::home, "no home folder is known (HOME names none)"},
        std::pair{UserFolder::config,
                  "no configuration folder is known (neither XDG_CONFIG_HOME nor HOME names one)"},
        std::pair{UserFolder::bin,
                  "no folder of the user's programs is known (neither "
                  "XDG_BIN_HOME nor HOME names one)"}}) {
    SCOPED_TRACE(words);
    auto answer = korvel::platform::user_folder(which);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().full_text(), words);
    EXPECT_FALSE(korvel::platform::user_folder_as_named(which));
  }
  EXPECT_FALSE(korvel::platform::home_folder());
}

TEST_F(UserFolders, TheUserDirsFileAndTheFolderItNamesAreTheUsersOwn) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  const fs::path config = folder("config", 0, 0700);
  const fs::path file = config / "user-dirs.dirs";
  const SetVariable set_config("XDG_CONFIG_HOME", config.string());
  // The old file is removed first, so each call starts from a new one, and removing a file that is
  // not there yet is no error. The stream is a temporary that closes at the end of its statement,
  // so the text is written out before the resolver reads it. ASSERT_EQ leaves only this lambda,
  // not the test.
  const auto write = [&](const fs::path& downloads, uid_t owner) {
    fs::remove(file);
    std::ofstream(file) << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
  };
  const fs::path own = folder("Downloads", 0, 0755);
  const fs::path theirs = folder("loot", kOther, 0755);

  write(own, 0);
  auto answer = korvel::platform::downloads_folder();
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(*answer, std::optional<fs::path>(own));

  // The file is the account's own and the folder it names is not, so the message is about the
  // folder.
  write(theirs, 0);
  answer = korvel::platform::downloads_folder();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full_text(), "the Downloads folder " + theirs.string() +
                                            " was not used: it belongs to another account "
                                            "(uid 65534)");

  // Now the other way round: the folder is a good one, so only the file's owner can cause the
  // refusal.
  write(own, kOther);
  answer = korvel::platform::downloads_folder();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full_text(), "the file of the user's folders " + file.string() +
                                            " was not used: it belongs to another account "
                                            "(uid 65534)");

  // A FIFO in its place names no folder, and is not waited on.
  fs::remove(file);
  // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does here:
  // a resolver that waited would hang the test. The FIFO belongs to the running account, so its
  // owner is no ground for a refusal.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  answer = korvel::platform::downloads_folder();
  ASSERT_TRUE(answer) << answer.error().full_text();
  // The answer is a success that holds no folder, which callers must tell apart from the refusals
  // above.
  EXPECT_EQ(*answer, std::nullopt);
}
