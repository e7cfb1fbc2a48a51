// The pairing notice and the identify probe, against a loopback listener that answers badly.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "client/install/pairing_notice.h"

namespace korvel::install {
namespace {

// Sixty-four lower-case hex digits, which percent encoding leaves as they are, so the expected
// links can hold them unchanged.
const std::string kId(64, 'a');

// Each refused row breaks one thing: the status, the case of the digits, the JSON type, the JSON
// itself, or the blank line that ends the headers, which the sixth row lacks although its body is
// good. The last answer is empty.
TEST(IdentifyAnswer, OnlyA200WithLowerHexIdentity) {
  struct Case {
    std::string answer;
    bool ok;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"identity\":\"" + kId + "\"}",
       true},
      {"HTTP/1.1 503 Busy\r\n\r\n{\"identity\":\"" + kId + "\"}", false},
      {"HTTP/1.1 200 OK\r\n\r\n{\"identity\":\"" + std::string(64, 'A') + "\"}", false},
      {"HTTP/1.1 200 OK\r\n\r\n{\"identity\":5}", false},
      {"HTTP/1.1 200 OK\r\n\r\nnot json", false},
      {"HTTP/1.1 200 OK\r\n{\"identity\":\"" + kId + "\"}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identify_answer_identity(c.answer).has_value(), c.ok) << c.answer;
  }
}

TEST(PairingLink, EncodesEveryValue) {
  // The é is two bytes in UTF-8, C3 and A9, and each is encoded by itself. The slash is encoded
  // too, while ~ - _ and the dot pass through.
  EXPECT_EQ(percent_encode_component("my box~-_.x/é"), "my%20box~-_.x%2F%C3%A9");
  EXPECT_EQ(
      pairing_link(kId, "my box", "h:9178", std::string_view("ABCDEFGHJKMNPQRSTVWX")),
      "korvel://pair?v=1&id=" + kId + "&name=my%20box&addr=h%3A9178&code=ABCDEFGHJKMNPQRSTVWX");
  // A wildcard bind address names no single host to connect to, so the probe goes to loopback of
  // the same family: [::] gives ::1. A blank host is treated like the IPv4 wildcard, and brackets
  // are stripped.
  EXPECT_EQ(local_probe_host("0.0.0.0"), "127.0.0.1");
  EXPECT_EQ(local_probe_host(" "), "127.0.0.1");
  EXPECT_EQ(local_probe_host("[::]"), "::1");
  EXPECT_EQ(local_probe_host("[fe80::1]"), "fe80::1");
  EXPECT_EQ(local_probe_host("10.0.0.2"), "10.0.0.2");
}

TEST(PairingNotice, CodeWithAndWithoutIdentity) {
  PairingVerifier code;
  code.display_code = "ABCDE-FGHJK-MNPQR-STVWX";
  std::ostringstream with;
  // The link takes its address from the host name and port, not from the bind address, and its
  // code loses the dashes that the printed one keeps.
  print_pairing_notice(code, kId, "node", "0.0.0.0", 9178, "hostname", with);
  EXPECT_EQ(with.str(),
            "Pairing code: ABCDE-FGHJK-MNPQR-STVWX\n"
            "Pairing link: korvel://pair?v=1&id=" +
                kId +
                "&name=node&addr=hostname%3A9178&code=ABCDEFGHJKMNPQRSTVWX\n"
                "Whoever uses this code gets full control of this node and the cluster.\n");
  PairingVerifier custom;
  custom.kind = PairingKind::custom;
  std::ostringstream without;
  print_pairing_notice(custom, std::nullopt, "node", "::1", 9178, "hostname", without);
  EXPECT_EQ(without.str(),
            "Pairing: custom password set (reusable, no expiry).\n"
            "Whoever knows the password gets full control of this node and the cluster.\n"
            "No pairing link: the daemon did not report its identity yet. `korvel pairing "
            "generate` on this node prints a new code with a link.\n");
}

// A listener on loopback that answers every connection with `answer` after `delay`.
class BadNode {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname reads back. Listening starts before
  // the thread does, so a client may connect as soon as the constructor returns.
  BadNode(std::string answer, std::chrono::milliseconds delay)
      : answer_(std::move(answer)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        // The request is read whole first: closing with it unread would reset the connection.
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          request.append(buffer, static_cast<std::size_t>(got));
        }
        std::this_thread::sleep_for(delay_);
        std::size_t sent = 0;
        while (sent < answer_.size()) {
          // A probe that gave up may have closed its end; MSG_NOSIGNAL makes that a failed send
          // instead of a SIGPIPE, which would end the test process.
          ssize_t n = ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(client);
      }
    });
  }
  // The shutdown makes a waiting accept fail, which ends the thread's loop and lets the join
  // return. If an answer is still being delayed, the join waits for the rest of that delay.
  ~BadNode() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::string answer_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(IdentifyProbe, ReadsAGoodAnswer) {
  BadNode node("HTTP/1.1 200 OK\r\n\r\n{\"identity\":\"" + kId + "\",\"version\":\"1\"}",
               std::chrono::milliseconds(0));
  for (const char* host : {"127.0.0.1", "localhost", "LocalHost"}) {
    EXPECT_EQ(wait_for_node_identity(host, node.port(), std::chrono::seconds(3)), kId) << host;
  }
}

TEST(IdentifyProbe, OversizeAndSlowAnswersGiveNone) {
  // The JSON is whole and its identity good, so only the size can refuse it: the padding alone is
  // 70 * 1024 = 71680 bytes.
  std::string padded = "HTTP/1.1 200 OK\r\n\r\n{\"identity\":\"" + kId + "\",\"pad\":\"" +
                       std::string(70 * 1024, 'x') + "\"}";
  BadNode oversize(padded, std::chrono::milliseconds(0));
  EXPECT_EQ(read_identify_answer("127.0.0.1", oversize.port(),
                                 std::chrono::steady_clock::now() + std::chrono::seconds(3)),
            std::nullopt);
  // A good answer that comes after 4 seconds, against a wait of 600 milliseconds, so only the
  // deadline refuses it.
  BadNode slow("HTTP/1.1 200 OK\r\n\r\n{\"identity\":\"" + kId + "\"}", std::chrono::seconds(4));
  EXPECT_EQ(wait_for_node_identity("127.0.0.1", slow.port(), std::chrono::milliseconds(600)),
            std::nullopt);
}

}  // namespace
}  // namespace korvel::install
