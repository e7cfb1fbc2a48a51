// The rules a child's environment and a program's lookup follow, on each system's names: written
// once, they hold for a system that spells its names otherwise. No system header here: these are
// the doors' headers alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/program_lookup.h"
#include "platform/local_boundary/system_names.h"

namespace korvel::platform::local_boundary {
namespace {

const SystemNames kWindows{.variable_names_ignore_case = true,
                           .search_path_variable = "PATH",
                           .search_path_separator = ';',
                           .default_search_path = "",
                           .path_separators = "\\/",
                           .absolute_entry = absolute_windows_entry};
const SystemNames kLinux{.variable_names_ignore_case = false,
                         .search_path_variable = "PATH",
                         .search_path_separator = ':',
                         .default_search_path = "/bin:/usr/bin",
                         .path_separators = "/",
                         .absolute_entry = absolute_posix_entry};
// The names of the system this test runs on, as its body must give them.
#ifdef _WIN32
const SystemNames& kThisSystem = kWindows;
#else
const SystemNames& kThisSystem = kLinux;
#endif

TEST(SystemNames, AVariableSpeltInAnotherCaseIsTheSameOneOnlyWhereTheSystemSaysSo) {
  const std::vector<std::string> given{"Path=C:\\a;;b;.;C:rel;\\rooted;\\\\srv\\share\\bin;D:/c",
                                       "korvel_token=typed-lower",
                                       "Olmet_Password=p",
                                       "KORVEL_Profile=work",
                                       "invocation_id=abc",
                                       "HOME=h"};
  struct Case {
    const char* what;
    const SystemNames& names;
    ChildEnvironment declared;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"Windows: its secrets withheld whatever their case, its Path split on ';' and kept as "
       "spelt",
       kWindows,
       {.also_withheld = {"INVOCATION_ID"}},
       {"Path=C:\\a;\\\\srv\\share\\bin;D:/c", "KORVEL_Profile=work", "HOME=h"}},
      {"Windows: a secret declared in one case is received in another",
       kWindows,
       {.secrets_received = {"KORVEL_TOKEN"}},
       {"Path=C:\\a;\\\\srv\\share\\bin;D:/c", "korvel_token=typed-lower", "KORVEL_Profile=work",
        "invocation_id=abc", "HOME=h"}},
      {"Linux: names of another case are other variables, handed on as they are",
       kLinux,
       {.also_withheld = {"INVOCATION_ID"}},
       {"Path=C:\\a;;b;.;C:rel;\\rooted;\\\\srv\\share\\bin;D:/c", "korvel_token=typed-lower",
        "Olmet_Password=p", "KORVEL_Profile=work", "invocation_id=abc", "HOME=h"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_environment(c.declared, given, c.names), c.expected) << c.what;
  }
  EXPECT_TRUE(is_product_secret("korvel_update_token", kWindows));
  EXPECT_FALSE(is_product_secret("korvel_update_token", kLinux));
  // This system's body spells its names as its system does.
  const SystemNames& here = this_systems_names();
  EXPECT_EQ(here.variable_names_ignore_case, kThisSystem.variable_names_ignore_case);
  EXPECT_EQ(here.search_path_separator, kThisSystem.search_path_separator);
  EXPECT_EQ(here.path_separators, kThisSystem.path_separators);
  EXPECT_EQ(here.absolute_entry, kThisSystem.absolute_entry);
  EXPECT_EQ(is_product_secret("korvel_update_token"), kThisSystem.variable_names_ignore_case);
}

TEST(SystemNames, AnEntryIsAbsoluteOnlyFromARootOrAShare) {
  struct Case {
    const char* entry;
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      {"/usr/bin", true, false},
      {"", false, false},
      {".", false, false},
      {"bin", false, false},
      {"C:\\Tools", false, true},
      {"c:/tools", false, true},
      {"C:Tools", false, false},
      {"\\Tools", false, false},
      {"\\\\server\\share", false, true},
      {"//server/share", true, true},
      {"C:", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absolute_posix_entry(c.entry), c.posix) << '"' << c.entry << '"';
    EXPECT_EQ(absolute_windows_entry(c.entry), c.windows) << '"' << c.entry << '"';
  }
}

TEST(SystemNames, ASearchPathSplitsAndKeepsWhereItsSystemDoes) {
  EXPECT_EQ(search_path_entries("C:\\a;;b", kWindows),
            (std::vector<std::filesystem::path>{"C:\\a", "", "b"}));
  EXPECT_EQ(search_path_without_relative_entries("C:\\a;.;x:y;D:\\b;", kWindows), "C:\\a;D:\\b");
  // A name holding either of Windows' separators is never looked up there.
  EXPECT_FALSE(find_program_in("sub\\tool", "C:\\a", kWindows).found);
  EXPECT_TRUE(find_program_in("sub\\tool", "C:\\a", kWindows).refused.empty());
}

// The names a lookup tries in each entry: the program endings a system names programs by, in
// order and in any case, never a batch file's; the name alone where there are none.
TEST(SystemNames, AProgramIsLookedForByEachOfItsSystemsEndings) {
  const struct {
    const char* name;
    const char* endings;
    std::vector<std::string> tried;
  } cases[] = {
      {"git", ".COM;.EXE;.BAT;.CMD;.VBS", {"git.COM", "git.EXE", "git.VBS"}},
      {"git", ";.exe;;", {"git.exe"}},
      {"git.exe", ".COM;.EXE", {"git.exe"}},
      {"git.EXE", ".com;.exe", {"git.EXE"}},
      {"git.old", ".COM;.EXE", {"git.old.COM", "git.old.EXE"}},
      {"git", "", {"git"}},
      {".exe", ".EXE", {".exe.EXE"}},
      {"tool", ".BAT;.CMD", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_names(c.name, c.endings, kWindows), c.tried) << c.name << " " << c.endings;
  }
}

}  // namespace
}  // namespace korvel::platform::local_boundary
