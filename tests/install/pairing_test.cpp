// Pairing secrets as the installer writes them: the verifier really is PBKDF2 of the normalised
// secret, and code files are deleted whatever they held.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "client/install/pairing.h"
#include "core/cryptography/crypto_primitives.h"
#include "core/text/base64.h"
#include "tests/support/kernel_mounts.h"
#include "tests/support/root_needs.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/words_of_child.h"

namespace korvel::install {
namespace {

// Works out the expected verifier apart from the code under test. The 600000 rounds must equal the
// iterations value in the pairing section, or the comparisons fail. The salt is taken from the
// verifier being checked, since its maker returns it and takes none from the caller.
std::array<std::uint8_t, 32> derive(std::string_view secret,
                                    const std::array<std::uint8_t, 16>& salt) {
  std::array<std::uint8_t, 32> out{};
  crypto::pbkdf2_hmac_sha256(crypto::bytes_of(secret), salt, 600000, out);
  return out;
}

// Gives each case a folder of its own and a stream for warnings. Most cases end by checking that
// the stream stayed empty, so a warning nobody expected fails them too.
class CodeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ =
        std::filesystem::temp_directory_path() / ("korvel-pairing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the path is handed out.
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::filesystem::path dir_;
  std::ostringstream err_;
  // A run nobody raised to root, unless a case says otherwise.
  korvel::testing::ScopedVariable pkexec_{"PKEXEC_UID", nullptr};
  korvel::testing::ScopedVariable sudo_{"SUDO_UID", nullptr};
};

TEST_F(CodeFile, LowerCaseDashedCodeIsAcceptedAndTheFileDeleted) {
  auto path = write("code", "abcde-fghjk-mnpqr-stvwx\n");
  auto verifier = read_pairing_code_file(path, 1000, err_);
  ASSERT_TRUE(verifier) << verifier.error().full_text();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(verifier->from_file);
  // The lower-case input is raised to upper case and its newline dropped. The display form keeps
  // the dashes, but the verifier is derived from the 20 characters without them.
  EXPECT_EQ(verifier->display_code, "ABCDE-FGHJK-MNPQR-STVWX");
  EXPECT_EQ(verifier->verifier, derive("ABCDEFGHJKMNPQRSTVWX", verifier->salt));
  // Times are in milliseconds: a code read at 1000 runs out one day later, at 86401000.
  EXPECT_EQ(verifier->expires_at, 1000 + 86400000);
  EXPECT_TRUE(verifier->single_use);
  EXPECT_EQ(err_.str(), "");
}

// The content is judged before anything is removed: a file that holds no pairing code (one
// character short, or a file of the system's the caller pointed at, which root may read) is
// refused and left as it was.
TEST_F(CodeFile, AFileThatHoldsNoCodeIsRefusedAndKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"19 characters", "ABCDEFGHJKMNPQRSTVW"},
      {"a shadow file's line", "root:$y$j9T$cS2cV7Gh1F0KoFGbRJn3W/:19000:0:99999:7:::\n"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    auto path = write("code", content);
    // With 0640 the group may read but not write, so the check on who may write passes and the
    // content decides.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    auto verifier = read_pairing_code_file(path, 0, err_);
    ASSERT_FALSE(verifier);
    // The words differ from the "reading the pairing code from" of the other refusals: here the
    // file was read and its content was at fault.
    EXPECT_EQ(verifier.error().message, "the pairing code in " + path.string());
    ASSERT_TRUE(std::filesystem::exists(path));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  }
  EXPECT_EQ(err_.str(), "");
}

// Whoever may write the file or its folder could choose the node's pairing secret: such a file is
// refused unread and left where it was, as is a link (which could lead anywhere).
TEST_F(CodeFile, FileAnotherAccountCouldHaveWrittenIsRefusedAndKept) {
  // An account other than the one running the test; only root can give files to it, so the rows
  // that do so are marked.
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    // Takes the good code file, spoils one thing about it or its folder, and returns the path to
    // read. That path is a different one for the FIFO and the link.
    std::function<std::filesystem::path(const std::filesystem::path&)> plant;
    const char* words;
    bool another_account = false;  // gives the file or folder to another account
  };
  const std::vector<Case> cases{
      {"file of another account",
       [&](const std::filesystem::path& code) {
         EXPECT_EQ(::chown(code.c_str(), kOther, kOther), 0);
         return code;
       },
       "belongs to another user (uid 65534)", true},
      {"file others may write",
       [&](const std::filesystem::path& code) {
         std::filesystem::permissions(code, std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::add);
         return code;
       },
       "is writable by group or others"},
      {"folder of another account",
       [&](const std::filesystem::path& code) {
         EXPECT_EQ(::chown(code.parent_path().c_str(), kOther, kOther), 0);
         return code;
       },
       "belongs to another user (uid 65534)", true},
      {"folder others may write",
       [&](const std::filesystem::path& code) {
         std::filesystem::permissions(code.parent_path(), std::filesystem::perms::all);
         return code;
       },
       "is writable by group or others"},
      {"FIFO, which is not waited on",
       [&](const std::filesystem::path& code) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so
         // a reader that waited would hang the test. The good code file stays beside it.
         const std::filesystem::path fifo = code.parent_path() / "fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       "is not a regular file: it is a FIFO"},
      {"symbolic link to this account's file",
       [&](const std::filesystem::path& code) {
         // The link's target is a regular file that would be accepted by its own path, so the link
         // itself is the only ground for refusal.
         std::filesystem::create_symlink(code, code.parent_path() / "link");
         return code.parent_path() / "link";
       },
       "it is a symbolic link, which is not followed: whoever may change the link could have "
       "chosen the pairing code"},
  };
  // Without root, the rows that need another account are left out one by one while the others
  // still run; the skip is reported after the loop, once those have been checked.
  korvel::testing::RowsNeedingRoot as_another(korvel::testing::RootNeed::another_account);
  for (const auto& c : cases) {
    if (c.another_account && as_another.leave_out(c.name)) continue;
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_ / "box";
    // The folder is built anew for each row, since the row before may have changed its owner or
    // mode. Modes are set outright so that the umask has no say, and each row starts from a file
    // that would be taken.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::filesystem::path code = folder / "code";
    std::ofstream(code) << "ABCDEFGHJKMNPQRSTVWX";
    std::filesystem::permissions(
        code, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::filesystem::path given = c.plant(code);
    auto verifier = read_pairing_code_file(given, 0, err_);
    ASSERT_FALSE(verifier);
    EXPECT_EQ(verifier.error().message, "reading the pairing code from " + given.string());
    EXPECT_NE(verifier.error().full_text().find(c.words), std::string::npos)
        << verifier.error().full_text();
    // symlink_status looks at the link itself, where a plain exists would follow it and check the
    // target instead. The line after checks the code file, so a link's target must survive as
    // well.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(given)));
    EXPECT_TRUE(std::filesystem::exists(code));
  }
  EXPECT_EQ(err_.str(), "");
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(as_another);
}

// A file of the kernel's own file systems holds its answer, not a code someone wrote: refused by
// what holds it, before it is read.
TEST_F(CodeFile, AFileOfTheKernelsOwnFileSystemsIsRefusedUnread) {
  // This process's own entry in proc, so the path exists for as long as the test runs.
  const std::filesystem::path own_name =
      std::filesystem::path("/proc") / std::to_string(::getpid()) / "comm";
  std::vector<std::pair<std::string, std::filesystem::path>> cases{{"proc", own_name}};
  // A container may have no sysfs mounted, so this row is added only where one is found.
  if (auto point = korvel::testing::mount_of_type("sysfs")) {
    cases.emplace_back("sysfs", *point / "kernel" / "uevent_seqnum");
  }
  for (const auto& [type, given] : cases) {
    SCOPED_TRACE(given.string());
    auto verifier = read_pairing_code_file(given, 0, err_);
    ASSERT_FALSE(verifier);
    // The whole text is compared: the refusal names the folder and the type of its file system,
    // which shows that the place was judged and not the content.
    EXPECT_EQ(verifier.error().full_text(),
              "reading the pairing code from " + given.string() + ": the folder " +
                  given.parent_path().string() + " is on " + type +
                  ", a file system of the kernel's own whose files are its settings and views, "
                  "not on one that stores files; nothing was read, removed or written");
  }
  EXPECT_EQ(err_.str(), "");
}

// Whose code file a run takes, and removes once its code was taken: with nobody raising it, this
// account's (root's, as these tests run); raised to root for an account (pkexec, sudo), that
// account's own file in a folder of its own alone, never root's or a third account's.
TEST_F(CodeFile, ARunRaisedForAnAccountTakesOnlyThatAccountsOwnFile) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  constexpr uid_t kRaiser = 65534;
  struct Case {
    const char* name;
    const char* variable;  // none: nobody raised the run
    uid_t folder_owner;
    uid_t file_owner;
    const char* words;  // none: taken and removed
  };
  // The mark {file} or {folder} stands for a path known only at run time and is filled in before
  // the comparison. Owners are written as folder first, then file, so "SUDO_UID", kRaiser, 0 is
  // root's file inside the raiser's folder.
  const Case cases[] = {
      {"root's own file, nobody raising the run", nullptr, 0, 0, nullptr},
      {"the raiser's file in its folder, by sudo", "SUDO_UID", kRaiser, kRaiser, nullptr},
      {"the raiser's file in its folder, by pkexec", "PKEXEC_UID", kRaiser, kRaiser, nullptr},
      {"root's file in the raiser's folder", "SUDO_UID", kRaiser, 0,
       "the file {file} belongs to uid 0, not to uid 65534, the account that ran this program as "
       "root, and only that account's own file in a folder of its own is taken; nothing was "
       "read, removed or written"},
      {"the raiser's file in root's folder", "PKEXEC_UID", 0, kRaiser,
       "the folder {folder} belongs to uid 0, not to uid 65534"},
      {"a third account's file in the raiser's folder", "SUDO_UID", kRaiser, kRaiser - 1,
       "the file {file} belongs to uid 65533, not to uid 65534"},
      {"another account's file, nobody raising the run", nullptr, 0, kRaiser,
       "the file {file} belongs to another user (uid 65534), so that user could have chosen the "
       "pairing code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_ / "box";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::filesystem::path code = folder / "code";
    std::ofstream(code) << "ABCDEFGHJKMNPQRSTVWX\n";
    std::filesystem::permissions(
        code, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Owners are set last, after the file was written and its mode fixed. A failed chown ends the
    // test, because the row would otherwise check a different owner than it names.
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chown(code.c_str(), c.file_owner, c.file_owner), 0);
    // A row without a variable still needs a name here, so it unsets SUDO_UID, which the fixture
    // has already unset; the run then counts as raised by nobody.
    const korvel::testing::ScopedVariable raised(
        c.variable ? c.variable : "SUDO_UID",
        c.variable ? std::to_string(kRaiser).c_str() : nullptr);
    auto verifier = read_pairing_code_file(code, 0, err_);
    if (c.words == nullptr) {
      ASSERT_TRUE(verifier) << verifier.error().full_text();
      EXPECT_FALSE(std::filesystem::exists(code)) << "removed once its code was taken";
      continue;
    }
    ASSERT_FALSE(verifier);
    std::string words = c.words;
    // Each mark is replaced at its first place, if it is there at all: "the folder {folder}
    // belongs" becomes "the folder", the path ending in box, then "belongs". A row's words may be
    // only part of the message, hence the search below.
    for (const auto& [mark, path] : {std::pair{"{file}", code}, std::pair{"{folder}", folder}}) {
      if (auto at = words.find(mark); at != std::string::npos) {
        words.replace(at, std::string_view(mark).size(), path.string());
      }
    }
    EXPECT_NE(verifier.error().full_text().find(words), std::string::npos)
        << verifier.error().full_text();
    EXPECT_TRUE(std::filesystem::exists(code));
  }
  EXPECT_EQ(err_.str(), "");
}

// Root's code file, which an account may read, is not that account's to remove: its code is
// taken, and the file is left with a warning. Played as another account in a child.
TEST_F(CodeFile, RootsFileReadByAnotherAccountIsTakenAndLeft) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::another_account);
  // The other account must be able to pass through the folder and read the file but write neither,
  // or the read would fail for a different reason. Both modes are set outright, whatever the
  // umask.
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  const std::filesystem::path code = dir_ / "code";
  std::ofstream(code) << "ABCDEFGHJKMNPQRSTVWX";
  std::filesystem::permissions(code, std::filesystem::perms(0644));
  const auto child = korvel::testing::words_of_child([&](bool& failed) {
    // The order matters: groups and gid go first, because after setuid the process no longer has
    // root's right to change them. The change cannot be undone, which is why a child makes it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      failed = true;
      return std::string("could not become uid 65534");
    }
    std::ostringstream err;
    const auto verifier = read_pairing_code_file(code, 0, err);
    // Taking the code counts as success even though the file stays. The child then says only its
    // warnings, or the full error if the code was refused.
    failed = !verifier;
    return verifier ? err.str() : verifier.error().full_text();
  });
  EXPECT_EQ(child.end.status, std::optional(0)) << korvel::testing::describe(child.end);
  const std::string& said = child.said;
  EXPECT_EQ(said, "warning: could not delete the pairing code file " + code.string() +
                      ": it belongs to uid 0, not to this account, so it is left where it is\n");
  EXPECT_TRUE(std::filesystem::exists(code));
}

// A kernel's file mounted over a file of a folder that stores files is asked of by what holds
// the file itself, not its folder: refused unread and left mounted as it was. In a mount
// namespace of a child's own.
TEST_F(CodeFile, AKernelsFileMountedOverACodeFileIsRefusedUnread) {
  KORVEL_TEST_NEEDS_ROOT(korvel::testing::RootNeed::mount);
  const std::filesystem::path code = write("code", "ABCDEFGHJKMNPQRSTVWX");
  const auto child = korvel::testing::words_of_child([&](bool& failed) {
    // The new namespace still shares mount events with its parent until the tree is made private;
    // without that step the bind mount could show up outside the child. The private step therefore
    // comes before the bind.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/proc/self/comm", code.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      failed = true;
      return std::string("could not mount over the file");
    }
    std::ostringstream err;
    const auto verifier = read_pairing_code_file(code, 0, err);
    // Here the refusal is the success. The warnings are appended to the error text, so the exact
    // comparison below also proves that none were given.
    failed = verifier.ok();
    return verifier ? std::string("taken") : verifier.error().full_text() + err.str();
  });
  EXPECT_EQ(child.end.status, std::optional(0)) << korvel::testing::describe(child.end);
  EXPECT_EQ(child.said, "reading the pairing code from " + code.string() + ": the file " +
                            code.string() +
                            " is on proc, a file system of the kernel's own whose files are its "
                            "settings and views, not on one that stores files; nothing was read, "
                            "removed or written");
  // The mount was seen only in the child, so this looks at the code file underneath, which must
  // not have been removed.
  EXPECT_TRUE(std::filesystem::exists(code));
}

TEST_F(CodeFile, MissingFileNamesThePath) {
  auto verifier = read_pairing_code_file(dir_ / "none", 0, err_);
  ASSERT_FALSE(verifier);
  // A missing file gives the same message as a refused one, with the path in it.
  EXPECT_EQ(verifier.error().message, "reading the pairing code from " + (dir_ / "none").string());
}

TEST(Pairing, CustomPasswordsAreTrimmedAndBounded) {
  // Without its four spaces the password has 16 characters, which is enough; the 15 below are
  // refused. The verifier is derived from the trimmed text, so spaces around a password do not
  // change it.
  auto ok = make_pairing_verifier(PairingKind::custom, "  0123456789abcdef  ", 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->verifier, derive("0123456789abcdef", ok->salt));
  EXPECT_FALSE(make_pairing_verifier(PairingKind::custom, "0123456789abcde", 5));
  std::string section = pairing_section_toml(*ok);
  // A custom password does not run out, so the key is absent altogether and not written as zero.
  EXPECT_EQ(section.find("expires_at"), std::string::npos);
  EXPECT_NE(section.find("kind = \"custom\"\n"), std::string::npos);
  EXPECT_NE(section.find("single_use = false\nweak = false\n"), std::string::npos);
}

TEST(Pairing, SectionShape) {
  auto code = make_pairing_code_verifier("ABCDEFGHJKMNPQRSTVWX", 1700000000000);
  ASSERT_TRUE(code);
  // The salt differs from run to run, so it and the verifier are taken from the result, while the
  // rest is fixed text. The expiry is the creation time plus one day: 1700000000000 + 86400000 =
  // 1700086400000.
  std::string expected =
      "[pairing]\nverifier = \"" + base64_encode(code->verifier) + "\"\nsalt = \"" +
      base64_encode(code->salt) +
      "\"\niterations = 600000\nkind = \"generated\"\ncreated_at = 1700000000000\n"
      "expires_at = 1700086400000\nsingle_use = true\nweak = false\n";
  EXPECT_EQ(pairing_section_toml(*code), expected);
  // Base64 writes 4 characters for every 3 bytes begun: 32 bytes make 11 groups, 44 characters,
  // and 16 bytes make 6 groups, 24 characters.
  EXPECT_EQ(base64_encode(code->verifier).size(), 44u);
  EXPECT_EQ(base64_encode(code->salt).size(), 24u);
}

TEST(Pairing, GeneratedSecretsHaveTheirForms) {
  auto token = generate_node_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  auto code = generate_pairing_code();
  ASSERT_TRUE(code);
  // Twenty characters in four groups of five, with three dashes between them, make 23; the dashes
  // stand at 5, 11 and 17.
  ASSERT_EQ(code->size(), 23u);
  for (std::size_t i : {5u, 11u, 17u}) EXPECT_EQ((*code)[i], '-');
  // The generated code goes back through the maker of verifiers, so the generator and the check on
  // codes must agree on the alphabet and the length.
  EXPECT_TRUE(make_pairing_code_verifier(*code, 0));
}

}  // namespace
}  // namespace korvel::install
