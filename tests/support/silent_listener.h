#pragma once

// A loopback port that takes connections (the kernel completes them from its backlog) and never
// reads or answers: a peer that has gone quiet.

#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/support/loopback_listen.h"

namespace korvel::testing {

class SilentListener {
 public:
  SilentListener() {
    std::uint16_t port = 0;
    fd_ = listen_on_loopback(port);
    port_ = port;
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // 0 when no listener could be set up.
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace korvel::testing
