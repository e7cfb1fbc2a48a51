// What the program loads: the version and a plain connection on loopback neither GnuTLS nor the
// TLS module nor SQLite, nothing at all through the program door, and the libraries needed only
// some of the time are not among the program's own dependencies. The dynamic loader's trace
// (LD_DEBUG=files) shows each file it opens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/connect/child_node.h"
#include "tests/settings/temp_config_home.h"

namespace korvel::testing {
namespace {

class StartPath : public settings::testing::TempConfigHome {
 protected:
  // Standard error of korvel run with the loader's trace of opened files, and its exit status.
  std::pair<std::string, int> traced_korvel(const std::string& args) {
    const auto err = root() / "err";
    const std::string cmd = "LD_DEBUG=files KORVEL_LOG=warn " + std::string(KORVEL_BINARY) + " " +
                            args + " >/dev/null 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return {text.str(), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  }
};

TEST_F(StartPath, TheVersionAndAPlainConnectionLoadNoOptionalLibrary) {
  ChildNode node({"--port", "0", "--token", "tok"});
  ASSERT_NE(node.port(), 0);
  for (const std::string& args :
       {std::string("--version"),
        "--host 127.0.0.1 --port " + std::to_string(node.port()) + " --token tok ls"}) {
    SCOPED_TRACE(args);
    const auto [trace, status] = traced_korvel(args);
    EXPECT_EQ(status, 0) << trace;
    ASSERT_NE(trace.find("file=libc.so"), std::string::npos) << "no loader trace:\n" << trace;
    for (const char* library : {"libkorvel_tls", "libgnutls", "libicu", "libtomlplusplus", "libfmt",
                                "libcurl", "libsqlite3"}) {
      EXPECT_EQ(trace.find(library), std::string::npos) << library << " was loaded";
    }
    // The door loads a checked file through its descriptor, under that name alone: none here.
    EXPECT_EQ(trace.find("file=/proc/self/fd/"), std::string::npos) << trace;
  }
}

// SQLite is the system's, loaded when a restore folds a journal: none of it is linked into the
// program (a static copy with its full-text search was a megabyte of its text).
TEST_F(StartPath, TheProgramCarriesNoSqliteOfItsOwn) {
  const auto listed = root() / "symbols";
  const std::string cmd =
      "nm --defined-only '" + std::string(KORVEL_BINARY) + "' >'" + listed.string() + "'";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd;
  std::ifstream in(listed);
  std::string line;
  bool has_main = false;
  while (std::getline(in, line)) {
    const std::string name = line.substr(line.rfind(' ') + 1);
    has_main = has_main || name == "main";
    EXPECT_FALSE(name.starts_with("sqlite3_") || name.starts_with("sqlite3Fts") ||
                 name.starts_with("fts5"))
        << name << " is linked in";
  }
  EXPECT_TRUE(has_main) << "no symbols listed: " << cmd;
}

TEST_F(StartPath, TheFirstTlsConnectionLoadsTheModuleBesideTheProgram) {
  ChildNode node({"--port", "0", "--token", "tok", "--tls"});
  ASSERT_NE(node.port(), 0);
  const auto [trace, status] = traced_korvel("--host 127.0.0.1 --port " +
                                             std::to_string(node.port()) + " --token tok --tls ls");
  EXPECT_EQ(status, 0) << trace;
  // Loaded through the descriptor the program opened and checked beside itself, so the loader
  // names the descriptor, never a path it searched.
  EXPECT_NE(trace.find("file=/proc/self/fd/"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("file=libkorvel_tls"), std::string::npos) << trace;
}

}  // namespace
}  // namespace korvel::testing
