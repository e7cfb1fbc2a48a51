#pragma once

// korvel-testnode as a child process on loopback for one test: started with the given options,
// its address read from its first line, stopped (and reaped) at the end, when it must have ended
// with status 0.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_end.h"

namespace korvel::testing {

class ChildNode {
 public:
  // `program`: the stand-in node's program, or a copy of it placed where a test needs it.
  explicit ChildNode(std::vector<std::string> args, std::string program = KORVEL_TESTNODE) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[256];
    // The first line names the address, the second (with TLS) the identity.
    if (stdout_ && fgets(line, sizeof line, stdout_)) {
      std::string text(line);
      const auto colon = text.rfind(':');
      if (text.starts_with("listening on ") && colon != std::string::npos) {
        port_ = std::stoi(text.substr(colon + 1));
      }
    }
    for (const auto& a : args) {
      if (a == "--tls" && stdout_ && fgets(line, sizeof line, stdout_)) {
        std::string text(line);
        if (text.starts_with("identity ")) identity_ = text.substr(9, 64);
      }
    }
  }
  // SIGTERM is the node's orderly stop; it must then end with status 0.
  ~ChildNode() {
    stop_and_expect_exit(pid_, 0, "korvel-testnode", SIGTERM, std::chrono::seconds(2));
    if (stdout_) fclose(stdout_);
  }
  ChildNode(const ChildNode&) = delete;
  ChildNode& operator=(const ChildNode&) = delete;

  int port() const { return port_; }
  const std::string& identity() const { return identity_; }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
  std::string identity_;
};

// A port that is free now (bound, then released), for a node that must keep its address when it
// restarts.
int free_loopback_port();

}  // namespace korvel::testing
