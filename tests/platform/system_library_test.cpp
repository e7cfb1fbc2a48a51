// The system's libraries are loaded from the folder the C library came from, checked by the
// program door, and never by a name the loader would look for on its search path.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program_module.h"

namespace korvel::platform::local_boundary {
namespace {

TEST(SystemLibrary, LibcurlIsLoadedFromTheSystemsFolderWithItsSymbols) {
  const auto loaded = load_system_library("libcurl-gnutls.so.4");
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_NE(loaded->symbol("curl_easy_init"), nullptr);
  EXPECT_EQ(loaded->symbol("korvel_no_such_symbol"), nullptr);
}

TEST(SystemLibrary, ANameThatIsNotABareFileNameOrIsNotThereIsRefused) {
  struct Case {
    std::string name;
    std::string cause_part;
  };
  const Case cases[] = {
      {"", "the name is not a file name"},
      {"../lib/libc.so.6", "the name is not a file name"},
      {"/lib/x86_64-linux-gnu/libc.so.6", "the name is not a file name"},
      {"libkorvel-none.so.0", "No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto loaded = load_system_library(c.name);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(loaded.error().full_text().find(c.cause_part), std::string::npos)
        << c.name << ": " << loaded.error().full_text();
  }
}

TEST(OwnProgram, TheRunningProgramIsThisTestsFile) {
  const auto self = running_program_path();
  ASSERT_TRUE(self.ok()) << self.error().message();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->filename(), "platform_test");
}

}  // namespace
}  // namespace korvel::platform::local_boundary
