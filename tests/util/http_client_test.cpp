/*
 * Exercises the HTTP client used for updates: which URLs and redirects it accepts, how it names
 * itself, and where the bearer token goes. The network cases run against loopback ports set up by
 * the tests: a python redirect server in a child process, a counting proxy on a thread, and a port
 * held by another account. Each helper reports a failed start as port 0, which a test must look at
 * before it builds a URL. Environment variables belong to the whole process, so the proxy case
 * changes them through an object that puts them back.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "release/http/http_client.h"
#include "tests/support/child_end.h"
#include "tests/support/other_account_port.h"

namespace korvel::http {
namespace {

// The version and platform stand literally in these strings, so they must change together with the
// client's. The flag decides which program is named first.
TEST(HttpClient, UserAgents) {
  EXPECT_EQ(http_user_agent(false), "korvel-self-update/1.15.71 (windows-x86_64)");
  EXPECT_EQ(http_user_agent(true),
            "korvel-app/1.15.71 (windows-x86_64) korvel-self-update/1.15.71");
}

TEST(HttpClient, UpdateUrlRule) {
  const struct {
    const char* url;
    const char* error;  // empty: accepted
  } cases[] = {
      {"https://downloads.example/x", ""},
      {"http://localhost:8080/x", ""},
      {"http://LOCALHOST/x", ""},
      {"http://127.4.5.6/x", ""},
      {"http://[::1]:9/x", ""},
      {"http://[::ffff:127.0.0.1]:9/x", ""},
      {"http://127.0.0.1.evil.example/x",
       "refusing plain-http update URL http://127.0.0.1.evil.example/x: use https (plain http is "
       "allowed only for a loopback host)"},
      {"http://example.com/x",
       "refusing plain-http update URL http://example.com/x: use https (plain http is allowed only "
       "for a loopback host)"},
      {"http://128.0.0.1/x",
       "refusing plain-http update URL http://128.0.0.1/x: use https (plain http is allowed only "
       "for a loopback host)"},
      {"ftp://example.com/x",
       "refusing update URL ftp://example.com/x: unsupported scheme ftp, use https"},
      {"file:///etc/passwd",
       "refusing update URL file:///etc/passwd: unsupported scheme file, use https"},
      {"/srv/releases/manifest.json", "invalid update URL /srv/releases/manifest.json"},
      {"https://a b/x", "invalid update URL https://a b/x"},
  };
  for (const auto& c : cases) {
    auto r = check_update_url(c.url);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.url;
  }
  // The count includes the redirect being judged: the tenth passes and the eleventh does not. The
  // https URL keeps the scheme rule out of it.
  EXPECT_TRUE(update_redirect_policy("https://a/", 10));
  EXPECT_EQ(update_redirect_policy("https://a/", 11).error().message, "more than 10 redirects");
}

TEST(HttpClient, BearerTokenMustBeAHeaderValue) {
  // A line break would end the header line early, so no client is built from such a token.
  auto bad = http_client(std::string_view("line\nbreak"));
  ASSERT_FALSE(bad);
  // A search that starts at position 0 going backwards can match only there, so this tests the
  // prefix and leaves the reason after it open.
  EXPECT_EQ(bad.error().message.rfind("invalid bearer token (cannot encode as header): ", 0), 0u);
  auto none = http_client(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->authorization.has_value());
}

// A redirect server on loopback for the life of one test.
class RedirectServer {
 public:
  // Starts the child with its input and output on two pipes, then blocks until it prints its port.
  // If a pipe cannot be made or the child ends without printing, port_ stays 0.
  RedirectServer() {
    // The server stops when its standard input closes: we hold the write end of a pipe.
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // The child must give up its copy of the write end: while it held one, its own input would
      // never end and the stop signal would not arrive.
      close(to_child[1]);
      close(from_child[0]);
      // The -u option turns off python's output buffering, so the port line reaches the pipe at
      // once instead of waiting in a buffer while the parent blocks.
      execlp("python3", "python3", "-u", KORVEL_TEST_HTTP_SERVER, nullptr);
      // Reached only when execlp fails. _exit skips the exit handlers and buffered output copied
      // from the parent, and the closed pipe then ends the parent's read.
      _exit(127);
    }
    close(to_child[0]);
    // With this copy still open, the read below would wait forever on a child that died before
    // printing.
    close(from_child[1]);
    stdin_ = to_child[1];
    // Its standard output stays open while it runs: closing it early would kill the server on
    // the rest of its first line.
    stdout_ = from_child[0];
    // One byte is held back so the text always ends in a zero. stoi stops at the first character
    // after the digits, such as the line end.
    char buf[16] = {};
    const ssize_t n = read(stdout_, buf, sizeof buf - 1);
    if (n > 0) port_ = std::stoi(buf);
  }
  ~RedirectServer() {
    // Closed before the wait: the child runs until its input ends, so waiting first would only use
    // up the ten seconds.
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    // The end of its input is the server's orderly stop; it must then end with status 0.
    korvel::testing::expect_exit(korvel::testing::reap_within(pid_, std::chrono::seconds(10)), 0,
                                 "the redirect server");
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
};

TEST(HttpClient, FollowsCheckedRedirectsAndKeepsCredentialsOnOneOrigin) {
  RedirectServer server;
  ASSERT_NE(server.port(), 0) << "python3 http server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto built = http_client(std::string_view("secret"));
  ASSERT_TRUE(built);
  RequestOptions opts;
  // The options hold a pointer into built, so built must outlive the requests made with them.
  opts.authorization = &*built->authorization;

  // Ten redirects are the longest chain accepted. The body repeats the Authorization header the
  // server received, which shows that the token came through all ten on one origin.
  auto ten = built->client->get(base + "/hop/10", opts);
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "auth=Bearer secret");

  auto eleven = built->client->get(base + "/hop/11", opts);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "more than 10 redirects");

  // localhost is another origin than 127.0.0.1: the credential stays behind.
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/hop/0";
  // The server and port stay the same and only the host name changes, so the missing token is owed
  // to the name alone.
  auto cross = built->client->get(base + "/to?url=" + other, opts);
  ASSERT_TRUE(cross) << cross.error().message;
  EXPECT_EQ(cross->body, "auth=none");

  // A redirect's target meets the same rule as a first URL and fails with the same message.
  auto refused = built->client->get(base + "/to?url=http://example.com/", opts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "refusing plain-http update URL http://example.com/: use https (plain http is allowed "
            "only for a loopback host)");
}

// A loopback port another account holds gets nothing, the token least of all, whichever way the
// request is made and whatever loopback name leads to it.
// A proxy of this account's on loopback that answers every request with a page of its own and
// counts the connections it took.
class AnsweringProxy {
 public:
  AnsweringProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address asks for port 0, so the kernel picks a free one and getsockname reads it back.
    // On a failure port_ stays 0 and no thread is started.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, when listener_ and port_ have their final values. The thread and the test
    // share done_ and taken_ while it runs, so those two are atomic.
    thread_ = std::thread([this] {
      for (;;) {
        const int taken = ::accept(listener_, nullptr, nullptr);
        // done_ is read after accept returns, so the destructor's own connection ends the loop
        // without being counted.
        if (taken < 0 || done_) {
          if (taken >= 0) ::close(taken);
          return;
        }
        ++taken_;
        char head[4096];
        (void)::recv(taken, head, sizeof head, 0);
        // sizeof counts the literal's closing zero, which the send leaves out. MSG_NOSIGNAL turns
        // a client that has already gone into an error return instead of a SIGPIPE that would end
        // the test program.
        const char page[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)::send(taken, page, sizeof page - 1, MSG_NOSIGNAL);
        ::close(taken);
      }
    });
  }
  ~AnsweringProxy() {
    // Set before the waking connection is made; otherwise the thread could answer that connection
    // as a request and block in accept again, and the join would not return.
    done_ = true;
    if (thread_.joinable()) {
      // A connection of its own wakes the accept.
      const int waker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      (void)::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::close(waker);
      thread_.join();
    }
    // Closed after the join, because the thread uses this descriptor until it ends.
    if (listener_ >= 0) ::close(listener_);
  }
  // The thread captured this object's address, so the object must stay where it was built.
  AnsweringProxy(const AnsweringProxy&) = delete;
  AnsweringProxy& operator=(const AnsweringProxy&) = delete;
  int port() const { return port_; }
  int taken() const { return taken_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> taken_{0};
  std::thread thread_;
};

// The proxy variables set for a case, put back as they were at its end.
class ProxyVariables {
 public:
  // An empty proxy text clears the variables instead of setting them.
  explicit ProxyVariables(const std::string& proxy) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The value is copied before the change, since setenv and unsetenv may invalidate the
      // pointer that getenv gave.
      kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      if (proxy.empty()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, proxy.c_str(), 1);
      }
    }
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : kept_) {
      // A variable that was not set before is removed again, which is not the same as leaving it
      // empty.
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  // Both spellings are listed because programs differ in which one they read.
  static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

// A request to this machine never goes through a proxy, the variables' included: the proxy would
// get the token and answer for the port whose holder is checked.
TEST(HttpClient, ALoopbackRequestGoesToItsPortWhateverTheProxyVariablesSay) {
  korvel::testing::OtherAccountPort squatter;
  // Without a port held by another account there is nothing to check, so the case is skipped with
  // the helper's reason.
  if (squatter.port() == 0) GTEST_SKIP() << squatter.error();
  AnsweringProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  auto built = http_client(std::string_view("secret"));
  ASSERT_TRUE(built);
  const std::string port = std::to_string(squatter.port());
  RequestOptions options;
  options.authorization = &*built->authorization;
  {
    const ProxyVariables variables("http://127.0.0.1:" + std::to_string(proxy.port()));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      auto got = built->client->get("http://" + host + ":" + port + "/manifest.json", options);
      // The proxy would have answered with status 200, so a failure naming the holder's uid shows
      // that the port itself was looked at.
      ASSERT_FALSE(got) << host;
      EXPECT_NE(got.error().message.find("port " + port + " on this machine is held by uid 65534"),
                std::string::npos)
          << got.error().message;
    }
  }
  // Zero means that not even a bare connection reached the proxy, for either host name.
  EXPECT_EQ(proxy.taken(), 0);
  EXPECT_EQ(squatter.finish(), "");
}

TEST(HttpClient, LoopbackPortOfAnotherAccountIsSentNothing) {
  korvel::testing::OtherAccountPort squatter;
  if (squatter.port() == 0) GTEST_SKIP() << squatter.error();
  auto built = http_client(std::string_view("secret"));
  ASSERT_TRUE(built);
  const std::string port = std::to_string(squatter.port());
  const std::string refusal = "port " + port +
                              " on this machine is held by uid 65534 (nobody), another account "
                              "than this one, so nothing was sent to it";
  const std::string base = "http://127.0.0.1:" + port;
  RequestOptions options;
  options.authorization = &*built->authorization;

  auto got = built->client->get(base + "/manifest.json", options);
  ASSERT_FALSE(got);
  // get puts the request's URL before the refusal, while send and stream below give the refusal
  // bare.
  EXPECT_EQ(got.error().message, "request to " + base + "/manifest.json failed: " + refusal);

  auto named = built->client->get("http://localhost:" + port + "/x", options);
  ASSERT_FALSE(named);
  EXPECT_NE(named.error().message.find(refusal), std::string::npos) << named.error().message;

  auto sent = built->client->send("POST", base + "/x", std::string("{}"), options, 1024);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, refusal);

  StreamRequest stream;
  stream.authorization = &*built->authorization;
  stream.token_origin = base;
  auto streamed = built->client->stream(base + "/artifact", stream);
  ASSERT_FALSE(streamed);
  // The stage tells that the refusal belongs to connecting and not to a later part of the
  // transfer.
  EXPECT_EQ(streamed.error().stage, StreamFailure::Stage::connecting);
  EXPECT_EQ(streamed.error().error.message, refusal);

  EXPECT_EQ(squatter.finish(), "");
}

}  // namespace
}  // namespace korvel::http
