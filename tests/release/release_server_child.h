#pragma once

// tests/support/release_server.py as a child process for one test: serving a folder on loopback,
// its request log (one JSON line per request) in a file; stopped and reaped at the end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child_end.h"

namespace korvel::release {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ReleaseServer {
 public:
  ReleaseServer(const std::filesystem::path& dir, const std::string& extra,
                const std::filesystem::path& log)
      : log_(log) {
    const std::string command = "exec " + std::string(KORVEL_PYTHON) + " " + KORVEL_RELEASE_SERVER +
                                " --dir " + dir.string() + " " + extra + " > " + log.string();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1500 && port_.empty(); ++i) {
      const std::string text = read_file(log);
      if (text.starts_with("listening on 127.0.0.1:") && text.find('\n') != std::string::npos) {
        port_ = text.substr(23, text.find('\n') - 23);
      } else {
        usleep(20000);
      }
    }
  }
  // SIGINT is the server's orderly stop; it must then end with status 0.
  ~ReleaseServer() { korvel::testing::stop_and_expect_exit(pid_, 0, "the release server", SIGINT); }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + port_; }
  // The request lines logged so far.
  std::string requests() const {
    const std::string text = read_file(log_);
    const auto first = text.find('\n');
    return first == std::string::npos ? "" : text.substr(first + 1);
  }

 private:
  pid_t pid_ = -1;
  std::string port_;
  std::filesystem::path log_;
};

}  // namespace korvel::release
