// Against Debian's own TLS server, so the client is not only proven against our server side.

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <fstream>
#include <sstream>

#include "net/dial.h"
#include "net/tls.h"
#include "net/tls_stream.h"
#include "tests/net/support.h"

namespace korvel::net {
namespace {

using namespace testing;

// A file that cannot be opened gives an empty string, not an error, so this can be used in failure
// messages before any log exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// gnutls-serv in echo mode on a loopback port, serving an Ed25519 raw public key made by
// certtool (or an X.509 certificate, for the refusal case).
class GnutlsServ : public ::testing::Test {
 protected:
  // Runs before each test, so every test gets its own directory and key. A skip or a failed assert
  // here also keeps the test body from running.
  void SetUp() override {
    if (!on_path("gnutls-serv") || !on_path("certtool")) {
      GTEST_SKIP() << "gnutls-serv or certtool is not installed (Debian package gnutls-bin)";
    }
    key_file_ = dir_.path() / "key.pem";
    ASSERT_TRUE(run_tool(
        {"certtool", "--generate-privkey", "--key-type=ed25519", "--outfile", key_file_.string()},
        dir_.path() / "certtool.log"))
        << read_file(dir_.path() / "certtool.log");
    // The expected public key is derived from the key file by our own loader, not taken from the
    // server, so comparing it with the presented key is a real check.
    auto key = Ed25519KeyPair::load(key_file_);
    ASSERT_TRUE(key.ok()) << key.error().full_text();
    server_key_ = key->public_key();
  }

  // Starts the server with the given credential options; false when it never listened.
  bool start(std::vector<std::string> credentials) {
    // Set before the arguments are built, because the port goes into them; the probe below and the
    // tests then connect to the same member.
    port_ = free_loopback_port();
    // The priority string leaves TLS 1.3 as the only version and adds raw public keys to the
    // server's certificate types. It is the same for both tests; only the credentials appended
    // below differ.
    std::vector<std::string> argv = {
        "gnutls-serv",         "--echo",     "--port",
        std::to_string(port_), "--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+CTYPE-SRV-RAWPK"};
    argv.insert(argv.end(), credentials.begin(), credentials.end());
    server_.emplace(argv, dir_.path() / "gnutls-serv.log");
    if (!server_->started()) return false;
    // Until a TCP connection goes through, bounded.
    for (int attempt = 0; attempt < 250; ++attempt) {
      // Checked before each probe, so a server that exits at once, for example over a bad option,
      // fails the start immediately instead of using up all 250 rounds of 20 ms, about 5 seconds.
      if (server_->wait_for(0ms)) return false;  // it exited
      // Each attempt uses a new socket, since one whose connect failed should not be reused. The
      // connection that succeeds is dropped without a handshake, so the server sees one bare
      // connect before the test's own.
      asio::io_context io;
      tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
      if (!ec) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The server wants both halves of the key as files, so certtool first writes the public half out
  // of the private one.
  bool start_raw_key_server() {
    const auto public_file = dir_.path() / "pub.pem";
    if (!run_tool({"certtool", "--load-privkey", key_file_.string(), "--pubkey-info", "--outfile",
                   public_file.string()},
                  dir_.path() / "certtool.log")) {
      return false;
    }
    return start({"--rawpkkeyfile", key_file_.string(), "--rawpkfile", public_file.string()});
  }

  std::string server_log() { return read_file(dir_.path() / "gnutls-serv.log"); }

  // Members are destroyed in reverse order, so server_ goes before the directory that holds its
  // key files and log. Keep dir_ first.
  TempDir dir_;
  std::filesystem::path key_file_;
  identity::NodeKey server_key_{};
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> server_;
};

// A default handshake code reads as success, and it also stays that way when setup or connect
// fails. Callers therefore look at echoed or failure as well before taking an unset code as a
// finished handshake.
struct TlsEcho {
  boost::system::error_code handshake;
  std::optional<identity::NodeKey> presented;
  std::optional<identity::ChainError> refusal;
  std::string echoed;
  std::string failure;  // what stopped the echo, for the test's message
};

// The line is taken by value so that it lives in the coroutine frame while the write is suspended.
// The stream is only referenced and must outlive the await.
asio::awaitable<Result<std::string>> echo_line(TlsStream& stream, std::string line) {
  auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(line), kNoThrow);
  if (write_ec) co_return make_error("write: " + write_ec.message());
  std::string received;
  auto [read_ec, n] =
      co_await asio::async_read_until(stream, asio::dynamic_buffer(received), '\n', kNoThrow);
  if (read_ec) co_return make_error("read: " + read_ec.message());
  // async_read_until may read beyond the delimiter; n counts the bytes up to and including the
  // newline, so anything after it is cut off.
  co_return received.substr(0, n);
}

// A TLS connection with the key-pinning client configuration, then one line through the echo.
asio::awaitable<TlsEcho> tls_echo(std::uint16_t port, std::optional<identity::NodeKey> pin) {
  TlsEcho out;
  auto setup = build_rpk_client_config(pin);
  if (!setup) {
    out.failure = setup.error().full_text();
    co_return out;
  }
  auto session = setup->config->new_session("localhost");
  if (!session) {
    out.failure = session.error().full_text();
    co_return out;
  }

  boost::beast::tcp_stream tcp(co_await asio::this_coro::executor);
  // Must come before the connect, because a beast deadline covers only operations started after it
  // is set.
  tcp.expires_after(10s);
  auto [connect_ec] =
      co_await tcp.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kNoThrow);
  if (connect_ec) {
    out.failure = "connect: " + connect_ec.message();
    co_return out;
  }
  TlsStream stream(std::move(tcp), std::move(*session));
  std::tie(out.handshake) = co_await stream.async_handshake(kNoThrow);
  // Both are read before the early return below, so a refused handshake still reports which key
  // was shown and why it was turned down.
  out.presented = setup->presented->get();
  out.refusal = stream.session().refusal();
  if (out.handshake) co_return out;

  auto echoed = co_await echo_line(stream, "ping over raw-key TLS\n");
  if (echoed) {
    out.echoed = std::move(*echoed);
  } else {
    out.failure = echoed.error().full_text();
  }
  co_return out;
}

TEST_F(GnutlsServ, PinnedRawKeyIsAcceptedAndAnotherRefused) {
  ASSERT_TRUE(start_raw_key_server()) << server_log();

  {
    asio::io_context io;
    const auto pinned = run_bounded(io, tls_echo(port_, server_key_));
    ASSERT_TRUE(pinned.has_value());
    ASSERT_FALSE(pinned->handshake) << pinned->handshake.message() << "\n" << server_log();
    EXPECT_EQ(pinned->presented, server_key_);
    EXPECT_EQ(pinned->echoed, "ping over raw-key TLS\n") << pinned->failure << "\n" << server_log();
  }
  {
    identity::NodeKey other = server_key_;
    // XOR with a non-zero value changes the byte whatever the generated key holds (0x3C becomes
    // 0xC3), so this key never equals the server's.
    other[0] ^= 0xFF;
    asio::io_context io;
    const auto refused = run_bounded(io, tls_echo(port_, other));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->handshake);
    // The presented key is recorded although it was refused, and the kind below shows that the pin
    // check ended the handshake, not some transport error.
    EXPECT_EQ(refused->presented, server_key_);
    ASSERT_TRUE(refused->refusal.has_value());
    EXPECT_EQ(refused->refusal->kind, identity::ChainFailure::application_verification);
    EXPECT_TRUE(refused->echoed.empty());
  }
  {
    // The dial reports the same refusal as an identity change, naming both keys.
    identity::NodeKey other = server_key_;
    // Only the lowest bit of the last of the 32 bytes differs here, while the case above changed
    // the first byte, so the two cases cover both ends of the comparison.
    other[31] ^= 0x01;
    asio::io_context io;
    const auto dialed =
        run_bounded(io, dial_node_websocket(DialTarget{"127.0.0.1", port_, true, other, 10s}));
    ASSERT_TRUE(dialed.has_value());
    ASSERT_FALSE(dialed->ok());
    EXPECT_EQ(dialed->error().kind, DialError::Kind::identity_mismatch);
    EXPECT_EQ(dialed->error().expected, other);
    EXPECT_EQ(dialed->error().presented, server_key_);
  }
}

TEST_F(GnutlsServ, ACertificateInsteadOfARawKeyIsRefused) {
  const auto template_file = dir_.path() / "cert.cfg";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before certtool reads it.
  std::ofstream(template_file) << "cn = node.example\nexpiration_days = 2\nsigning_key\n";
  const auto cert_file = dir_.path() / "cert.pem";
  // The certificate is made from the same private key, so this test differs from the raw key one
  // in the form of the credential.
  ASSERT_TRUE(run_tool({"certtool", "--generate-self-signed", "--load-privkey", key_file_.string(),
                        "--template", template_file.string(), "--outfile", cert_file.string()},
                       dir_.path() / "certtool.log"))
      << read_file(dir_.path() / "certtool.log");
  ASSERT_TRUE(start({"--x509keyfile", key_file_.string(), "--x509certfile", cert_file.string()}))
      << server_log();

  asio::io_context io;
  // With no pin given, the refusal cannot come from a key mismatch.
  const auto outcome = run_bounded(io, tls_echo(port_, std::nullopt));
  ASSERT_TRUE(outcome.has_value());
  // A set code also shows that the connection was made, since a failed connect leaves it unset. No
  // key is recorded in this case, unlike the refused raw key above.
  EXPECT_TRUE(outcome->handshake);
  EXPECT_FALSE(outcome->presented.has_value());
  EXPECT_TRUE(outcome->echoed.empty());
}

}  // namespace
}  // namespace korvel::net
