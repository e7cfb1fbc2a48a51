#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/accept.h"
#include "net/dial.h"
#include "net/tls.h"
#include "tests/net/support.h"

namespace korvel::net {
namespace {

using namespace testing;

Ed25519KeyPair new_key() {
  auto key = Ed25519KeyPair::generate();
  if (!key) throw std::runtime_error(key.error().full_text());
  return std::move(*key);
}

TEST(Ed25519KeyPair, SurvivesPemAndFileRoundTrips) {
  const Ed25519KeyPair key = new_key();
  EXPECT_NE(key.public_key(), new_key().public_key());

  const auto pem = key.to_pem();
  ASSERT_TRUE(pem.ok()) << pem.error().full_text();
  EXPECT_TRUE(pem->starts_with("-----BEGIN PRIVATE KEY-----\n")) << *pem;
  const auto from_text = Ed25519KeyPair::from_pem(*pem);
  ASSERT_TRUE(from_text.ok()) << from_text.error().full_text();
  EXPECT_EQ(from_text->public_key(), key.public_key());

  TempDir dir;
  const auto path = dir.path() / "node.key";
  const auto saved = key.save(path);
  ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  const auto loaded = Ed25519KeyPair::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
  EXPECT_EQ(loaded->public_key(), key.public_key());
}

TEST(Ed25519KeyPair, RefusesWhatIsNotAnEd25519Key) {
  gnutls_x509_privkey_t raw = nullptr;
  ASSERT_EQ(gnutls_x509_privkey_init(&raw), 0);
  std::unique_ptr<gnutls_x509_privkey_int, decltype(&gnutls_x509_privkey_deinit)> ecdsa(
      raw, &gnutls_x509_privkey_deinit);
  ASSERT_EQ(gnutls_x509_privkey_generate(raw, GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
            0);
  gnutls_datum_t out{};
  ASSERT_EQ(
      gnutls_x509_privkey_export2_pkcs8(raw, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &out),
      0);
  const std::string ecdsa_pem(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);

  const auto refused = Ed25519KeyPair::from_pem(ecdsa_pem);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "not an Ed25519 key");
  EXPECT_FALSE(Ed25519KeyPair::from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n").ok());

  TempDir dir;
  const auto missing = Ed25519KeyPair::load(dir.path() / "absent.key");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().full_text().find("absent.key"), std::string::npos);
}

// One TLS dial against one node-side accept on loopback. The context is declared first so the
// connections it holds go before it does.
struct TlsRound {
  asio::io_context io;
  std::optional<Result<WebSocket>> server;
  std::optional<Result<DialedWebSocket, DialError>> client;
};

void tls_round(TlsRound& round, const Ed25519KeyPair& node_key,
               std::optional<identity::NodeKey> pin,
               std::string_view server_priorities = RpkServerConfig::kDefaultPriorities) {
  LoopbackListener listener(round.io);
  auto config = RpkServerConfig::create(node_key, server_priorities);
  if (!config) throw std::runtime_error(config.error().full_text());
  spawn_into(round.io, round.server,
             [](tcp::acceptor& acceptor,
                std::shared_ptr<const RpkServerConfig> tls) -> asio::awaitable<Result<WebSocket>> {
               auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
               if (ec) co_return make_error(ec.message());
               co_return co_await accept_node_websocket(std::move(socket), std::move(tls), 10s);
             }(listener.acceptor, *config));
  spawn_into(round.io, round.client,
             dial_node_websocket(DialTarget{"127.0.0.1", listener.port, true, pin, 10s}));
  round.io.run_for(30s);
}

TEST(TlsDial, PinnedKeyIsAccepted) {
  const Ed25519KeyPair node_key = new_key();
  TlsRound round;
  tls_round(round, node_key, node_key.public_key());
  ASSERT_TRUE(round.server && round.client);
  ASSERT_TRUE(round.client->ok()) << round.client->error().full_text();
  ASSERT_TRUE(round.server->ok()) << round.server->error().full_text();
  EXPECT_TRUE((*round.client)->tls);
  EXPECT_TRUE((*round.client)->socket.uses_tls());
  EXPECT_EQ((*round.client)->presented_key, node_key.public_key());
}

TEST(TlsDial, AnyKeyIsAcceptedAndRecorded) {
  const Ed25519KeyPair node_key = new_key();
  TlsRound round;
  tls_round(round, node_key, std::nullopt);
  ASSERT_TRUE(round.server && round.client);
  ASSERT_TRUE(round.client->ok()) << round.client->error().full_text();
  EXPECT_EQ((*round.client)->presented_key, node_key.public_key());
}

TEST(TlsDial, AnotherKeyIsRefusedInsideTheHandshake) {
  const Ed25519KeyPair node_key = new_key();
  const Ed25519KeyPair pinned = new_key();
  TlsRound round;
  tls_round(round, node_key, pinned.public_key());
  ASSERT_TRUE(round.server && round.client);

  ASSERT_FALSE(round.client->ok());
  const DialError& error = round.client->error();
  EXPECT_EQ(error.kind, DialError::Kind::identity_mismatch);
  EXPECT_EQ(error.expected, pinned.public_key());
  EXPECT_EQ(error.presented, node_key.public_key());
  EXPECT_EQ(error.message, "node identity changed: expected " +
                               identity::identity_fingerprint(pinned.public_key()) +
                               ", the node presented " +
                               identity::identity_fingerprint(node_key.public_key()) +
                               "; the connection was refused before any credential was sent");
  // The node never got past TLS, so no upgrade request (let alone a token) reached it.
  ASSERT_FALSE(round.server->ok());
  EXPECT_EQ(round.server->error().message, "TLS handshake") << round.server->error().cause_text();
}

TEST(TlsDial, ANodeWithoutTls13IsRefused) {
  const Ed25519KeyPair node_key = new_key();
  TlsRound round;
  tls_round(round, node_key, node_key.public_key(),
            "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CTYPE-ALL:+CTYPE-SRV-RAWPK");
  ASSERT_TRUE(round.server && round.client);
  ASSERT_FALSE(round.client->ok());
  const DialError& error = round.client->error();
  EXPECT_EQ(error.kind, DialError::Kind::failed);
  EXPECT_TRUE(error.message.starts_with("failed to connect to wss://127.0.0.1:")) << error.message;
  EXPECT_TRUE(error.message.ends_with(
      "/ws (Korvel nodes speak raw-key TLS; is this a Korvel daemon of the same release?)"));
  EXPECT_FALSE(error.cause.empty());
  EXPECT_FALSE(round.server->ok());
}

TEST(TlsClientConfig, EachBuildHasItsOwnEmptyCell) {
  const auto first = build_rpk_client_config(std::nullopt);
  const auto second = build_rpk_client_config(identity::NodeKey{});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->presented, second->presented);
  EXPECT_FALSE(first->presented->get().has_value());
  EXPECT_EQ(first->config->verifier().pin().expected(), nullptr);
  ASSERT_NE(second->config->verifier().pin().expected(), nullptr);
  EXPECT_EQ(second->config->verifier().presented(), second->presented);
}

}  // namespace
}  // namespace korvel::net
