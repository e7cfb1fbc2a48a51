// What the loads of code into this process promise on every system, met through their header
// alone: a module's file is named by the system's rule and found beside the running program; a
// library of the system's is taken by its bare file name from the system's folder, checked, and
// its symbols found; a path that is not absolute, a missing file, a name with a folder in it and
// a file another account may write (by its mode on Linux, its access list on Windows) are never
// loaded.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// The access lists' calls; they need windows.h's types first.
#include <aclapi.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program_module.h"
#include "platform/temporary_folder.h"

namespace korvel::platform::local_boundary {
namespace {

namespace fs = std::filesystem;

// What load_module_table answers for.
struct Table {
  static constexpr int kAbi = 1;
  int abi;
  std::size_t table_size;
};

TEST(ProgramModuleContract, AModulesFileIsNamedByTheSystemsRuleBesideTheProgram) {
#ifdef _WIN32
  EXPECT_EQ(module_file_name("korvel_tls"), "korvel_tls.dll");
#else
  EXPECT_EQ(module_file_name("korvel_tls"), "libkorvel_tls.so");
#endif
  EXPECT_EQ(windows_module_file_name("korvel_tls"), "korvel_tls.dll");
  const std::string_view curl = system_library_file_name(KnownSystemLibrary::curl);
  EXPECT_FALSE(curl.empty());
  EXPECT_FALSE(fs::path(curl).has_parent_path()) << "a bare file name: " << curl;
  const std::string_view sqlite = system_library_file_name(KnownSystemLibrary::sqlite);
#ifdef _WIN32
  EXPECT_EQ(sqlite, "") << "the Windows build links SQLite in";
#else
  EXPECT_EQ(sqlite, "libsqlite3.so.0") << "Debian's libsqlite3-0, by its soname";
#endif

  const auto beside = beside_running_program("korvel_module.bin");
  ASSERT_TRUE(beside.ok()) << beside.error().full_text();
  const auto program = running_program_path();
  ASSERT_TRUE(program.ok()) << program.error().message();
  EXPECT_EQ(*beside, program->parent_path() / "korvel_module.bin");
  EXPECT_TRUE(beside->is_absolute());
}

TEST(ProgramModuleContract, ALibraryOfTheSystemsIsLoadedByItsFileNameAndItsSymbolsFound) {
  const auto curl = load_system_library(system_library_file_name(KnownSystemLibrary::curl));
  ASSERT_TRUE(curl.ok()) << curl.error().full_text();
  EXPECT_NE(curl->symbol("curl_easy_init"), nullptr);
  EXPECT_EQ(curl->symbol("korvel_no_such_symbol"), nullptr);
#ifndef _WIN32
  const auto sqlite = load_system_library(system_library_file_name(KnownSystemLibrary::sqlite));
  ASSERT_TRUE(sqlite.ok()) << sqlite.error().full_text();
  EXPECT_NE(sqlite->symbol("sqlite3_open_v2"), nullptr);
#endif

  for (const char* refused : {"", "korvel-no-such-library.so.1", "../libc.so.6", "sub/libx.so"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(load_system_library(refused).ok());
  }
}

// A folder of the test's own, only this account's, removed at its end.
class ModuleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = temporary_folder() / ("korvel-module-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(folder_));
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(ModuleFolder, NoPathButAWholeOneToACheckedFileIsLoaded) {
  const auto relative = load_program_module("korvel_module.bin", "entry");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().full_text(), "the path is not absolute");
  EXPECT_FALSE(load_program_module(folder_ / "missing.bin", "entry").ok());

  const fs::path not_code = folder_ / "not_code.bin";
  std::ofstream(not_code, std::ios::binary) << "no module at all";
  EXPECT_FALSE(load_program_module(not_code, "entry").ok()) << "the loader refuses it";

  const auto table = load_module_table<Table>(folder_ / "missing.bin", "entry", "loading the table",
                                              "it is no module");
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().message, "loading the table");
}

// Lets every account write `file`: its mode on Linux; on Windows a grant of write to Everyone
// added to its access list.
bool open_to_everyone(const fs::path& file) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  PACL granted = nullptr;
  bool made = false;
  if (::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) {
    EXPLICIT_ACCESS_W grant{};
    grant.grfAccessPermissions = FILE_GENERIC_WRITE;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    made = ::SetEntriesInAclW(1, &grant, list, &granted) == ERROR_SUCCESS &&
           ::SetNamedSecurityInfoW(const_cast<LPWSTR>(file.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr, granted,
                                   nullptr) == ERROR_SUCCESS;
  }
  if (granted != nullptr) ::LocalFree(granted);
  ::LocalFree(descriptor);
  return made;
#else
  std::error_code failed;
  fs::permissions(file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write,
                  fs::perm_options::replace, failed);
  return !failed;
#endif
}

TEST_F(ModuleFolder, AFileAnotherAccountMayWriteIsNeverLoaded) {
  const fs::path open_to_all = folder_ / "open.bin";
  std::ofstream(open_to_all, std::ios::binary) << "no module at all";
  ASSERT_TRUE(open_to_everyone(open_to_all));
  const auto loaded = load_program_module(open_to_all, "entry");
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().full_text().find("another account may write it"), std::string::npos)
      << loaded.error().full_text();
#ifndef _WIN32
  EXPECT_NE(loaded.error().full_text().find("(mode 0666)"), std::string::npos)
      << loaded.error().full_text();
#endif
}

}  // namespace
}  // namespace korvel::platform::local_boundary
