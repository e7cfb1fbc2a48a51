// Loading the TLS module: the one built beside the test program works, and a module that cannot
// be loaded is refused with a message that says what and why.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "net/tls_module.h"
#include "tests/net/support.h"
#include "tests/support/root_needs.h"

namespace korvel::net {
namespace {

TEST(TlsModule, TheModuleBesideTheProgramLoadsAndWorks) {
  const auto path = default_tls_module_path();
  ASSERT_TRUE(path.ok()) << path.error().full_text();
  EXPECT_EQ(path->filename(), kTlsModuleFileName);
  const auto module = tls_module();
  ASSERT_TRUE(module.ok()) << module.error().full_text();
  // Loading the same file again gives the same module.
  const auto again = load_tls_module(*path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *module);
  // Calls through the table reach GnuTLS.
  const auto key = Ed25519KeyPair::generate();
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  const auto pem = key->to_pem();
  ASSERT_TRUE(pem.ok());
  EXPECT_TRUE(pem->starts_with("-----BEGIN PRIVATE KEY-----"));
}

TEST(TlsModule, AModuleThatCannotBeLoadedIsRefusedClearly) {
  testing::TempDir dir;
  const auto not_elf = dir.path() / "libkorvel_tls.so";
  std::ofstream(not_elf) << std::string(256, 'x');  // long enough to have its header read
  struct Case {
    std::filesystem::path path;
    std::string cause_part;
  };
  const Case cases[] = {
      {dir.path() / "absent" / "libkorvel_tls.so", "No such file or directory"},
      {not_elf, "invalid ELF header"},
      {"libkorvel_tls.so", "the path is not absolute"},
  };
  for (const Case& c : cases) {
    const auto loaded = load_tls_module(c.path);
    ASSERT_FALSE(loaded.ok()) << c.path;
    EXPECT_EQ(loaded.error().message,
              "TLS is not available: cannot load the TLS module " + c.path.string());
    EXPECT_NE(loaded.error().cause_text().find(c.cause_part), std::string::npos)
        << loaded.error().cause_text();
  }
}

TEST(TlsModule, ASharedObjectWithoutTheEntryIsNotTakenForTheModule) {
  // Any shared object without the entry function, such as the C library.
  const auto loaded = load_tls_module("/lib/x86_64-linux-gnu/libc.so.6");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().cause_text(), "the file is not a TLS module of this program");
}

TEST(TlsModule, AModuleAnotherAccountCouldHavePlantedIsNeverLoaded) {
  const auto real = default_tls_module_path();
  ASSERT_TRUE(real.ok());
  testing::TempDir dir;
  const auto planted = dir.path() / "libkorvel_tls.so";
  const auto elsewhere = dir.path() / "elsewhere.so";
  std::filesystem::copy_file(*real, planted);
  struct Case {
    std::string what;
    std::function<bool()> plant;  // false: the case could not be set up
    std::string cause_part;
    bool another_account = false;  // gives the module to another account
  };
  const Case cases[] = {
      {"another owner", [&] { return ::chown(planted.c_str(), 65534, 65534) == 0; },  // nobody
       "it belongs to another account (uid 65534)", true},
      {"writable by the group",
       [&] {
         std::filesystem::permissions(planted, std::filesystem::perms::group_write,
                                      std::filesystem::perm_options::add);
         return true;
       },
       "another account may write it (mode 0"},
      {"a folder others may write to",
       [&] {
         std::filesystem::permissions(dir.path(), std::filesystem::perms::others_write,
                                      std::filesystem::perm_options::add);
         return true;
       },
       "another account may write its folder " + dir.path().string() + " (mode 0"},
      {"a symbolic link to a module the group may write",
       [&] {
         std::filesystem::remove(elsewhere);
         std::filesystem::copy_file(*real, elsewhere);
         std::filesystem::permissions(elsewhere, std::filesystem::perms::group_write,
                                      std::filesystem::perm_options::add);
         std::filesystem::remove(planted);
         std::filesystem::create_symlink(elsewhere, planted);
         return true;
       },
       "another account may write it (mode 0"},
  };
  korvel::testing::RowsNeedingRoot as_another(korvel::testing::RootNeed::another_account);
  for (const Case& c : cases) {
    if (c.another_account && as_another.leave_out(c.what)) continue;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::remove(planted);
    std::filesystem::copy_file(*real, planted);
    if (!c.plant()) {
      ADD_FAILURE() << "cannot set up: " << c.what;
      continue;
    }
    const auto loaded = load_tls_module(planted);
    ASSERT_FALSE(loaded.ok()) << c.what;
    EXPECT_NE(loaded.error().cause_text().find(c.cause_part), std::string::npos)
        << c.what << ": " << loaded.error().cause_text();
  }
  KORVEL_TEST_SKIP_ROWS_LEFT_OUT(as_another);
}

TEST(TlsModule, ALinkIsFollowedToTheCheckedModuleItLeadsTo) {
  const auto real = default_tls_module_path();
  ASSERT_TRUE(real.ok());
  const auto module = tls_module();
  ASSERT_TRUE(module.ok()) << module.error().full_text();
  testing::TempDir dir;
  const auto link = dir.path() / "libkorvel_tls.so";
  std::filesystem::create_symlink(*real, link);
  // The file it leads to passes the checks, as a program's would: that file is what loads.
  const auto loaded = load_tls_module(link);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_EQ(*loaded, *module);
}

}  // namespace
}  // namespace korvel::net
