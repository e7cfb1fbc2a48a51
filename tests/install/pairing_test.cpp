// Pairing secrets as the installer writes them: the verifier really is PBKDF2 of the normalised
// secret, and code files are deleted whatever they held.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "client/install/pairing.h"
#include "core/cryptography/crypto_primitives.h"
#include "core/text/base64.h"
#include "tests/support/root_needs.h"

namespace korvel::install {
namespace {

std::array<std::uint8_t, 32> derive(std::string_view secret,
                                    const std::array<std::uint8_t, 16>& salt) {
  std::array<std::uint8_t, 32> out{};
  crypto::pbkdf2_hmac_sha256(crypto::bytes_of(secret), salt, 600000, out);
  return out;
}

class CodeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("korvel-pairing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::filesystem::path dir_;
  std::ostringstream err_;
};

TEST_F(CodeFile, LowerCaseDashedCodeIsAcceptedAndTheFileDeleted) {
  auto path = write("code", "abcde-fghjk-mnpqr-stvwx\n");
  auto verifier = read_pairing_code_file(path, 1000, err_);
  ASSERT_TRUE(verifier) << verifier.error().full_text();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(verifier->from_file);
  EXPECT_EQ(verifier->display_code, "ABCDE-FGHJK-MNPQR-STVWX");
  EXPECT_EQ(verifier->verifier, derive("ABCDEFGHJKMNPQRSTVWX", verifier->salt));
  EXPECT_EQ(verifier->expires_at, 1000 + 86400000);
  EXPECT_TRUE(verifier->single_use);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CodeFile, ShortCodeIsDeletedThenRefused) {
  auto path = write("code", "ABCDEFGHJKMNPQRSTVW");
  auto verifier = read_pairing_code_file(path, 0, err_);
  ASSERT_FALSE(verifier);
  EXPECT_EQ(verifier.error().message, "the pairing code in " + path.string());
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Whoever may write the file or its folder could choose the node's pairing secret: such a file is
// refused unread and left where it was, as is a link (which could lead anywhere).
TEST_F(CodeFile, FileAnotherAccountCouldHaveWrittenIsRefusedAndKept) {
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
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
         const std::filesystem::path fifo = code.parent_path() / "fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       "is not a regular file: it is a FIFO"},
      {"symbolic link to this account's file",
       [&](const std::filesystem::path& code) {
         std::filesystem::create_symlink(code, code.parent_path() / "link");
         return code.parent_path() / "link";
       },
       "symbolic link"},
  };
  korvel::testing::RowsNeedingRoot as_another(korvel::testing::RootNeed::another_account);
  for (const auto& c : cases) {
    if (c.another_account && as_another.leave_out(c.name)) continue;
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_ / "box";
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
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(given)));
    EXPECT_TRUE(std::filesystem::exists(code));
  }
  EXPECT_EQ(err_.str(), "");
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(as_another);
}

TEST_F(CodeFile, MissingFileNamesThePath) {
  auto verifier = read_pairing_code_file(dir_ / "none", 0, err_);
  ASSERT_FALSE(verifier);
  EXPECT_EQ(verifier.error().message, "reading the pairing code from " + (dir_ / "none").string());
}

TEST(Pairing, CustomPasswordsAreTrimmedAndBounded) {
  auto ok = make_pairing_verifier(PairingKind::custom, "  0123456789abcdef  ", 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->verifier, derive("0123456789abcdef", ok->salt));
  EXPECT_FALSE(make_pairing_verifier(PairingKind::custom, "0123456789abcde", 5));
  std::string section = pairing_section_toml(*ok);
  EXPECT_EQ(section.find("expires_at"), std::string::npos);
  EXPECT_NE(section.find("kind = \"custom\"\n"), std::string::npos);
  EXPECT_NE(section.find("single_use = false\nweak = false\n"), std::string::npos);
}

TEST(Pairing, SectionShape) {
  auto code = make_pairing_code_verifier("ABCDEFGHJKMNPQRSTVWX", 1700000000000);
  ASSERT_TRUE(code);
  std::string expected =
      "[pairing]\nverifier = \"" + base64_encode(code->verifier) + "\"\nsalt = \"" +
      base64_encode(code->salt) +
      "\"\niterations = 600000\nkind = \"generated\"\ncreated_at = 1700000000000\n"
      "expires_at = 1700086400000\nsingle_use = true\nweak = false\n";
  EXPECT_EQ(pairing_section_toml(*code), expected);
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
  ASSERT_EQ(code->size(), 23u);
  for (std::size_t i : {5u, 11u, 17u}) EXPECT_EQ((*code)[i], '-');
  EXPECT_TRUE(make_pairing_code_verifier(*code, 0));
}

}  // namespace
}  // namespace korvel::install
