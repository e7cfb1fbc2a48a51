// The names of the files of programs and libraries, as each system gives them: a path to one of
// the product's programs or modules is the file that system has there.

#include <gtest/gtest.h>

#include <string>

#include "platform/local_boundary/program_module.h"
#include "platform/program_file_name.h"

namespace korvel::platform {
namespace {

TEST(ProgramNames, EachSystemNamesAProgramsFileByItsOwnRule) {
  struct Case {
    const char* program;
    const char* linux_file;
    const char* windows_file;
  };
  const Case cases[] = {
      {"korveld", "korveld", "korveld.exe"},
      {"korvel", "korvel", "korvel.exe"},
      {"korvel_app", "korvel_app", "korvel_app.exe"},
      {"olmetd", "olmetd", "olmetd.exe"},
      // A name that is a program's file on Windows already stays one file.
      {"korveld.exe", "korveld.exe", "korveld.exe"},
      {"SETUP.EXE", "SETUP.EXE", "SETUP.EXE"},
      {"korvel.exe.bak", "korvel.exe.bak", "korvel.exe.bak.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_file_name(c.program), c.linux_file) << c.program;
    EXPECT_EQ(windows_program_file_name(c.program), c.windows_file) << c.program;
  }
}

TEST(ProgramNames, EachSystemTellsTheProgramOfAFileByItsOwnRule) {
  struct Case {
    const char* file;
    const char* linux_program;
    const char* windows_program;
  };
  const Case cases[] = {
      {"korvel", "korvel", "korvel"},
      {"korvel.exe", "korvel.exe", "korvel"},
      {"KORVEL.EXE", "KORVEL.EXE", "KORVEL"},
      {"korvel.exe.bak", "korvel.exe.bak", "korvel.exe.bak"},
      // A file named by the suffix alone keeps it: no program has an empty name.
      {".exe", ".exe", ".exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program_of_file_name(c.file), c.linux_program) << c.file;
    EXPECT_EQ(windows_program_of_file_name(c.file), c.windows_program) << c.file;
  }
}

TEST(ProgramNames, EachSystemNamesAModulesFileByItsOwnRule) {
  using local_boundary::module_file_name;
  using local_boundary::windows_module_file_name;
  struct Case {
    const char* module;
    const char* linux_file;
    const char* windows_file;
  };
  const Case cases[] = {
      {"korvel_tls", "libkorvel_tls.so", "korvel_tls.dll"},
      {"korvel_window_shell", "libkorvel_window_shell.so", "korvel_window_shell.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(module_file_name(c.module), c.linux_file) << c.module;
    EXPECT_EQ(windows_module_file_name(c.module), c.windows_file) << c.module;
  }
}

TEST(ProgramNames, ASystemLibraryIsKnownByTheNameThisSystemGivesIt) {
  using local_boundary::KnownSystemLibrary;
  const std::string_view curl = local_boundary::system_library_file_name(KnownSystemLibrary::curl);
  EXPECT_EQ(curl, "libcurl-gnutls.so.4");
  const auto loaded = local_boundary::load_system_library(curl);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_NE(loaded->symbol("curl_easy_perform"), nullptr);
}

}  // namespace
}  // namespace korvel::platform
