#pragma once

// TLS 1.3 with raw Ed25519 public keys (RFC 7250) on GnuTLS: the node side's key pair, the
// client configuration that pins or records the node's key, and the server configuration a
// stand-in node serves with. No Asio here; net/tls_stream.h runs these sessions over a socket.
//
// The code behind these declarations lives in the TLS module (net/tls_module.h), which is loaded
// on first use; the GnuTLS headers are only needed for the handle types.

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"

namespace korvel::net {

// Text of a GnuTLS error code.
std::string gnutls_error_text(int code);

// An Ed25519 private key and its public half.
class Ed25519KeyPair {
 public:
  static Result<Ed25519KeyPair> generate();
  // PKCS #8 PEM, as certtool and to_pem write it.
  static Result<Ed25519KeyPair> from_pem(std::string_view pem);
  static Result<Ed25519KeyPair> load(const std::filesystem::path& path);

  Result<std::string> to_pem() const;
  // Written owner-only under a temporary name and moved into place, so no reader sees half a key.
  Status<> save(const std::filesystem::path& path) const;

  const identity::NodeKey& public_key() const { return public_key_; }
  gnutls_x509_privkey_t native() const { return key_.get(); }

 private:
  struct Deleter {
    void operator()(gnutls_x509_privkey_t key) const;
  };
  using KeyPtr = std::unique_ptr<gnutls_x509_privkey_int, Deleter>;

  static Result<Ed25519KeyPair> from_native(KeyPtr key);
  Ed25519KeyPair(KeyPtr key, const identity::NodeKey& public_key)
      : key_(std::move(key)), public_key_(public_key) {}

  KeyPtr key_;
  identity::NodeKey public_key_;
};

struct SessionDeleter {
  void operator()(gnutls_session_t session) const;
};
using SessionPtr = std::unique_ptr<gnutls_session_int, SessionDeleter>;

// The per-session part of the node-key check: the verifier and, after a refusal, its reason.
struct PeerCheck {
  const identity::RpkServerVerifier* verifier = nullptr;
  std::optional<identity::ChainError> refusal;
};

// One GnuTLS session with everything it borrows kept alive for as long as it lives.
class TlsSession {
 public:
  TlsSession(std::shared_ptr<const void> owner, std::unique_ptr<PeerCheck> check,
             SessionPtr session)
      : owner_(std::move(owner)), check_(std::move(check)), session_(std::move(session)) {}
  TlsSession(TlsSession&&) noexcept = default;
  // The old session goes first, before what it borrowed.
  TlsSession& operator=(TlsSession&& other) noexcept {
    session_.reset();
    owner_ = std::move(other.owner_);
    check_ = std::move(other.check_);
    session_ = std::move(other.session_);
    return *this;
  }

  gnutls_session_t get() const { return session_.get(); }
  // Why the client refused the node's key, when the handshake failed on that.
  const std::optional<identity::ChainError>& refusal() const;

 private:
  // Declared first so they are released after the session that points into them.
  std::shared_ptr<const void> owner_;
  std::unique_ptr<PeerCheck> check_;
  SessionPtr session_;
};

struct CredentialsDeleter {
  void operator()(gnutls_certificate_credentials_t credentials) const;
};
using CredentialsPtr = std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter>;

struct PriorityDeleter {
  void operator()(gnutls_priority_t priorities) const;
};
using PriorityPtr = std::unique_ptr<gnutls_priority_st, PriorityDeleter>;

class RpkClientConfig;
struct RpkClientSetup {
  std::shared_ptr<const RpkClientConfig> config;
  // Filled by the verifier during the handshake; read by the dialler afterwards.
  std::shared_ptr<identity::PresentedKeyCell> presented;
};

// With a pin the verifier expects exactly that key, without one it accepts and records any
// Ed25519 key.
Result<RpkClientSetup> build_rpk_client_config(const std::optional<identity::NodeKey>& pin);

// The key-pinning client configuration: TLS 1.3 only, Ed25519 only, the server must present a
// raw public key, no client certificate, no application protocols. Built afresh for every dial.
class RpkClientConfig : public std::enable_shared_from_this<RpkClientConfig> {
 public:
  // Only build_rpk_client_config makes one.
  class Passkey {
    Passkey() = default;
    friend Result<RpkClientSetup> build_rpk_client_config(const std::optional<identity::NodeKey>&);
  };
  RpkClientConfig(Passkey, identity::RpkServerVerifier verifier, CredentialsPtr credentials,
                  PriorityPtr priorities)
      : verifier_(std::move(verifier)),
        credentials_(std::move(credentials)),
        priorities_(std::move(priorities)) {}

  const identity::RpkServerVerifier& verifier() const { return verifier_; }

  // A client session for one connection. The server name is sent only when it is a DNS name;
  // it is never compared with anything, the key is what authenticates the node.
  Result<TlsSession> new_session(std::string_view server_name) const;

 private:
  identity::RpkServerVerifier verifier_;
  CredentialsPtr credentials_;
  PriorityPtr priorities_;
};

// The node side: serves the key pair's public key as its raw public key over TLS 1.3.
class RpkServerConfig : public std::enable_shared_from_this<RpkServerConfig> {
  class Passkey {
    Passkey() = default;
    friend class RpkServerConfig;
  };

 public:
  // Node daemons offer exactly what the client accepts.
  static constexpr std::string_view kDefaultPriorities =
      "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-SRV-RAWPK";

  // Other priorities let a test stand in for a node the client must refuse (TLS 1.2 only, say).
  static Result<std::shared_ptr<const RpkServerConfig>> create(
      const Ed25519KeyPair& key, std::string_view priorities = kDefaultPriorities);

  RpkServerConfig(Passkey, const identity::NodeKey& public_key, CredentialsPtr credentials,
                  PriorityPtr priorities)
      : public_key_(public_key),
        credentials_(std::move(credentials)),
        priorities_(std::move(priorities)) {}

  const identity::NodeKey& public_key() const { return public_key_; }
  Result<TlsSession> new_session() const;

 private:
  identity::NodeKey public_key_;
  CredentialsPtr credentials_;
  PriorityPtr priorities_;
};

}  // namespace korvel::net
