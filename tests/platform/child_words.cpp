// A child for the start's contract test: it says what it was given. "--words W...": each word on
// a line of its own in brackets, then it ends with status 7; "--env NAME...": each variable as
// "NAME=value" or "NAME unset"; "--wait": it waits until it is ended. Copied as the node's
// program, it is a terminal holder too: "pty-hold" first, and the words after it are taken as
// above; "--inherited [--again]": SIGXFSZ's action and the soft stack limit it runs with, then
// (with --again) those a shell started as its child has; "--answer" listens on a loopback port
// it prints ("port N"), answers "alive" to each line a connection sends, and ends with status 0
// at a line "end" (or after two minutes).

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment_variables.h"
#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/program.h"
#include "platform/program_arguments.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) {
  ::closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) {
  ::close(s);
}
#endif

namespace {

// Answers each line of each connection on a loopback port of its own until one says "end".
int answer_on_a_port() {
#ifdef _WIN32
  WSADATA started{};
  if (::WSAStartup(MAKEWORD(2, 2), &started) != 0) return 3;
#endif
  const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener == kNoSocket) return 3;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 3;
  }
  std::printf("port %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval pause{1, 0};
    if (::select(static_cast<int>(listener) + 1, &ready, nullptr, nullptr, &pause) <= 0) continue;
    const Socket peer = ::accept(listener, nullptr, nullptr);
    if (peer == kNoSocket) continue;
    std::string line;
    char c = 0;
    bool end = false;
    while (::recv(peer, &c, 1, 0) == 1 && line.size() < 64) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "end") {
        end = true;
        break;
      }
      ::send(peer, "alive\n", 6, 0);
      line.clear();
    }
    close_socket(peer);
    if (end) break;
  }
  close_socket(listener);
  return 0;
}

}  // namespace

int korvel::platform::program_main(std::vector<std::string> words) {
  // A terminal holder's first word.
  if (words.size() >= 2 && words[1] == "pty-hold") words.erase(words.begin() + 1);
  if (words.size() < 2) return 2;
  if (words[1] == "--answer") return answer_on_a_port();
  if (words[1] == "--words") {
    for (std::size_t i = 2; i < words.size(); ++i) std::printf("[%s]\n", words[i].c_str());
    return 7;
  }
  if (words[1] == "--env") {
    for (std::size_t i = 2; i < words.size(); ++i) {
      const auto value = korvel::platform::environment_value(words[i]);
      if (value) {
        std::printf("%s=%s\n", words[i].c_str(), value->c_str());
      } else {
        std::printf("%s unset\n", words[i].c_str());
      }
    }
    return 0;
  }
#ifndef _WIN32
  if (words[1] == "--inherited") {
    // What its start left of SIGXFSZ's action and of the soft stack limit.
    struct sigaction action {};
    ::sigaction(SIGXFSZ, nullptr, &action);
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    std::printf(
        "xfsz %s\nstack %s\n", action.sa_handler == SIG_IGN ? "ignored" : "default",
        stack.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(stack.rlim_cur).c_str());
    std::fflush(stdout);
    if (words.size() < 3 || words[2] != "--again") return 0;
    // Then the shell says the same of its start as this program's child: its soft stack limit
    // in KiB, and the signals it was started with ignored (the kernel's mask, "SigIgn:\t...").
    const auto failure = korvel::platform::local_boundary::run_in_this_programs_place(
        korvel::platform::local_boundary::Program::own("/bin/sh"),
        {"-c", "echo child stack $(ulimit -Ss); grep SigIgn /proc/$$/status"}, {});
    std::printf("not started: %s\n", failure.reason().c_str());
    return 1;
  }
#endif
  if (words[1] == "--wait") {
    // Bounded, so that a start that fails to end it still ends.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  return 2;
}
