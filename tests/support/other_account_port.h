#pragma once

// A loopback port held by another account of the machine (uid 65534, in a child process that
// drops to it): what a squatter on a node's port sees. It takes connections for as long as it
// runs and keeps every byte they send it; `finish()` ends it and gives those bytes. Needs root,
// which can play another account; `error()` says why it could not be set up.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/child_end.h"
#include "tests/support/loopback_listen.h"
#include "tests/support/root_needs.h"

namespace korvel::testing {

inline constexpr std::uint32_t kOtherAccountUid = 65534;

class OtherAccountPort {
 public:
  OtherAccountPort() {
    if (const auto unmet = unmet_root_need(RootNeed::another_account)) {
      error_ = std::string(*unmet);
      return;
    }
    int ready[2];
    int bytes[2];
    int end[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(bytes, O_CLOEXEC) != 0 ||
        ::pipe2(end, O_CLOEXEC) != 0) {
      error_ = "no pipes";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(bytes[0]);
      ::close(end[1]);
      serve(ready[1], bytes[1], end[0]);
    }
    ::close(ready[1]);
    ::close(bytes[1]);
    ::close(end[0]);
    bytes_ = bytes[0];
    end_ = end[1];
    pollfd wait{ready[0], POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1 || ::read(ready[0], &port_, sizeof port_) != sizeof port_) {
      port_ = 0;
      error_ = "the other account's listener did not start";
    }
    ::close(ready[0]);
  }
  ~OtherAccountPort() {
    if (pid_ > 0) finish();
  }
  OtherAccountPort(const OtherAccountPort&) = delete;
  OtherAccountPort& operator=(const OtherAccountPort&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }

  // Stops the listener, expects it to have ended with status 0, and gives every byte its
  // connections sent.
  std::string finish() {
    if (pid_ <= 0) return {};
    ::close(end_);
    std::string received;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{bytes_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t got = ::read(bytes_, buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(bytes_);
    expect_exit(reap_within(pid_, std::chrono::seconds(10)), 0, "the other account's listener");
    pid_ = 0;
    return received;
  }

 private:
  // The child: drops to the other account, listens, and passes on what each connection sends
  // until the parent closes `end`; at most 30 seconds in all.
  [[noreturn]] static void serve(int ready, int bytes, int end) {
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(kOtherAccountUid, kOtherAccountUid, kOtherAccountUid) != 0 ||
        ::setresuid(kOtherAccountUid, kOtherAccountUid, kOtherAccountUid) != 0) {
      ::_exit(2);
    }
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    if (listener < 0) ::_exit(3);
    if (::write(ready, &port, sizeof port) != sizeof port) ::_exit(4);
    ::close(ready);
    pollfd watched[9] = {{end, POLLIN, 0}, {listener, POLLIN, 0}};
    nfds_t count = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::poll(watched, count, 100) < 0) continue;
      if (watched[0].revents != 0) break;  // the parent is done
      if ((watched[1].revents & POLLIN) != 0 && count < 9) {
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) watched[count++] = pollfd{accepted, POLLIN, 0};
      }
      for (nfds_t i = 2; i < count; ++i) {
        if (watched[i].fd < 0 || watched[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
        if (got > 0 && ::write(bytes, buffer, static_cast<std::size_t>(got)) != got) ::_exit(5);
        if (got <= 0) {
          ::close(watched[i].fd);
          watched[i].fd = -1;
        }
      }
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  int bytes_ = -1;
  int end_ = -1;
  std::string error_;
};

}  // namespace korvel::testing
