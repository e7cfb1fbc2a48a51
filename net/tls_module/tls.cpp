/*
 * Makes GnuTLS key pairs, configurations and sessions, and checks a node's key during the
 * handshake. A client or server configuration owns priorities and credentials; its new_session()
 * passes both to base_session() and returns a TlsSession that holds the configuration, because the
 * session points into it. On the client, the callback set on the credentials finds its PeerCheck
 * through the session's user pointer, asks the verifier and leaves any refusal there for
 * TlsSession::refusal(). New GnuTLS handles go straight into an owner, so an early return frees
 * them, and buffers holding a private key are wiped before release.
 */
#include "net/tls.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/owner_only_file.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"

#include <gnutls/abstract.h>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include "core/files/path_text.h"

namespace korvel::net {

namespace {

// A PEM private key is a few hundred bytes; anything far bigger is not one.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// What the client offers: TLS 1.3 alone, Ed25519 signatures alone, and a raw public key as the
// only server certificate type, so a node with a certificate chain cannot even be negotiated.
constexpr const char* kClientPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-SRV-RAWPK";

// A GnuTLS-allocated buffer, wiped before it is freed because some hold private keys.
class OwnedDatum {
 public:
  OwnedDatum() = default;
  // A copy would point at the same buffer, and the second destructor would wipe and free it again.
  OwnedDatum(const OwnedDatum&) = delete;
  OwnedDatum& operator=(const OwnedDatum&) = delete;
  ~OwnedDatum() {
    if (datum_.data != nullptr) {
      gnutls_memset(datum_.data, 0, datum_.size);
      gnutls_free(datum_.data);
    }
  }
  // For one filling call per object: a second would overwrite the pointer, leaving the first
  // buffer neither wiped nor freed.
  gnutls_datum_t* out() { return &datum_; }
  // Borrows the buffer, so whatever must outlast this object has to be copied out, as export_pkcs8
  // does.
  std::string_view view() const {
    return {reinterpret_cast<const char*>(datum_.data), datum_.size};
  }

 private:
  gnutls_datum_t datum_{nullptr, 0};
};

struct PrivkeyDeleter {
  void operator()(gnutls_privkey_t key) const { gnutls_privkey_deinit(key); }
};
struct PubkeyDeleter {
  void operator()(gnutls_pubkey_t key) const { gnutls_pubkey_deinit(key); }
};

Error gnutls_failure(std::string_view what, int code) {
  return Error(std::string(what), gnutls_error_text(code));
}

// Copies nothing: the datum points into `bytes`, which must stay alive and unchanged until GnuTLS
// is done with it. The length has to fit an unsigned int.
gnutls_datum_t datum_of(std::string_view bytes) {
  // GnuTLS takes input datums through a non-const pointer but does not write to them.
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
          static_cast<unsigned int>(bytes.size())};
}

// Goes from the X.509 private key to an abstract one, to its public half, to that half's DER, and
// takes the raw key out of the DER. For Ed25519 the DER is 44 bytes: 12 of header, then the 32 of
// the key.
Result<identity::NodeKey> public_key_of(gnutls_x509_privkey_t x509_key) {
  gnutls_privkey_t raw_private = nullptr;
  if (int rc = gnutls_privkey_init(&raw_private); rc < 0) return gnutls_failure("private key", rc);
  const std::unique_ptr<gnutls_privkey_st, PrivkeyDeleter> private_key(raw_private);
  // With flags 0 the abstract key only borrows `x509_key`, which the caller still owns and must
  // keep alive until this function returns.
  if (int rc = gnutls_privkey_import_x509(raw_private, x509_key, 0); rc < 0) {
    return gnutls_failure("private key", rc);
  }
  gnutls_pubkey_t raw_public = nullptr;
  if (int rc = gnutls_pubkey_init(&raw_public); rc < 0) return gnutls_failure("public key", rc);
  const std::unique_ptr<gnutls_pubkey_st, PubkeyDeleter> public_key(raw_public);
  if (int rc = gnutls_pubkey_import_privkey(raw_public, raw_private, 0, 0); rc < 0) {
    return gnutls_failure("public key", rc);
  }
  OwnedDatum spki;
  if (int rc = gnutls_pubkey_export2(raw_public, GNUTLS_X509_FMT_DER, spki.out()); rc < 0) {
    return gnutls_failure("public key", rc);
  }
  const std::string_view der = spki.view();
  const auto key = identity::ed25519_key_from_spki(
      {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()});
  if (!key) return make_error("not an Ed25519 key");
  return *key;
}

// The result is the private key unencrypted (no password, GNUTLS_PKCS_PLAIN), as text for PEM and
// raw bytes for DER. `out` wipes its own copy on return; wiping the returned string falls to the
// caller.
Result<std::string> export_pkcs8(gnutls_x509_privkey_t key, gnutls_x509_crt_fmt_t format) {
  OwnedDatum out;
  if (int rc =
          gnutls_x509_privkey_export2_pkcs8(key, format, nullptr, GNUTLS_PKCS_PLAIN, out.out());
      rc < 0) {
    return gnutls_failure("exporting the private key", rc);
  }
  return std::string(out.view());
}

// Overwrites a secret before its memory goes back to the allocator.
void wipe(std::string& secret) {
  // A plain memset just before the memory is released may be optimised away; gnutls_memset is not.
  // It has to precede clear(), after which size() is 0 and nothing would be overwritten.
  gnutls_memset(secret.data(), 0, secret.size());
  secret.clear();
}

// IP literals are not sent as a server name (RFC 6066 allows DNS names only). A zone
// ("fe80::1%eth0") makes no literal here: such a text goes as a name.
bool is_dns_name(std::string_view name) {
  if (name.empty()) return false;
  // The address parsers below reject brackets, so without this line a bracketed IPv6 literal would
  // fail both and pass for a name.
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') return false;
  const std::string text(name);
  boost::system::error_code not_v4;
  (void)boost::asio::ip::make_address_v4(text, not_v4);
  if (!not_v4) return false;
  // Has to come before the IPv6 parse, which accepts a zone after '%' and would make such a text a
  // literal.
  if (text.find('%') != std::string::npos) return true;
  boost::system::error_code not_v6;
  (void)boost::asio::ip::make_address_v6(text, not_v6);
  return static_cast<bool>(not_v6);
}

// Runs inside the handshake, right after the server's Certificate message: a refusal here aborts
// the handshake before the client sends its Finished, so no application data can follow.
int verify_presented_key(gnutls_session_t session) {
  // The pointer is the PeerCheck that RpkClientConfig::new_session attached. Without one, or
  // without a verifier, the handshake fails closed: -1, and no refusal recorded.
  auto* check = static_cast<PeerCheck*>(gnutls_session_get_ptr(session));
  if (check == nullptr || check->verifier == nullptr) return -1;
  unsigned int count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
  std::span<const std::uint8_t> end_entity;
  // With a raw public key the first entry holds the key's SubjectPublicKeyInfo, not a certificate.
  // If the server presented nothing, the span stays empty and the verifier still gets to judge it.
  if (peers != nullptr && count > 0) end_entity = {peers[0].data, peers[0].size};
  // Everything after the first entry counts as an intermediate: 1 entry gives 0, 3 give 2. The
  // test for 0 keeps the unsigned subtraction from wrapping round to a huge count.
  const std::size_t intermediates = count > 0 ? count - 1 : 0;
  auto status = check->verifier->check_server_chain(end_entity, intermediates);
  if (status) return 0;
  // GnuTLS learns only the -1, so the reason is kept here for whoever handles the failed
  // handshake.
  check->refusal = std::move(status).error();
  return -1;
}

Result<PriorityPtr> make_priorities(const char* text) {
  gnutls_priority_t raw = nullptr;
  const char* error_position = nullptr;
  if (int rc = gnutls_priority_init2(&raw, text, &error_position, 0); rc < 0) {
    std::string cause = gnutls_error_text(rc);
    // On a syntax error GnuTLS points into `text` at the part it could not take; that rest is
    // copied into the cause while `text` is still alive.
    if (error_position != nullptr) cause += std::string(" at \"") + error_position + "\"";
    return Error("TLS priorities", std::move(cause));
  }
  return PriorityPtr(raw);
}

// A priority text can parse and still leave TLS 1.3 out, so the resulting list is searched. The
// list belongs to `priorities` and is not freed here; an empty one gives false.
bool offers_tls13(gnutls_priority_t priorities) {
  const unsigned int* versions = nullptr;
  const int count = gnutls_priority_protocol_list(priorities, &versions);
  return count > 0 && std::find(versions, versions + count, GNUTLS_TLS1_3) != versions + count;
}

// The credentials start out empty: the client adds its verify callback, the server its raw key
// pair.
Result<CredentialsPtr> make_credentials() {
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rc = gnutls_certificate_allocate_credentials(&raw); rc < 0) {
    return gnutls_failure("TLS credentials", rc);
  }
  return CredentialsPtr(raw);
}

// A non-blocking TLS 1.3 session with raw public keys, no tickets, the given priorities and
// credentials: what both ends of a node connection start from.
Result<SessionPtr> base_session(unsigned role, gnutls_priority_t priorities,
                                gnutls_certificate_credentials_t credentials) {
  gnutls_session_t raw = nullptr;
  // GNUTLS_ENABLE_RAWPK is needed besides the certificate type in the priorities, or raw keys are
  // not negotiated. With GNUTLS_NONBLOCK, a call that would wait for the socket returns
  // GNUTLS_E_AGAIN, and the caller has to repeat it.
  if (int rc = gnutls_init(&raw, role | GNUTLS_NONBLOCK | GNUTLS_ENABLE_RAWPK | GNUTLS_NO_TICKETS);
      rc < 0) {
    return gnutls_failure("TLS session", rc);
  }
  SessionPtr session(raw);
  if (int rc = gnutls_priority_set(raw, priorities); rc < 0) {
    return gnutls_failure("TLS session", rc);
  }
  // GnuTLS keeps this pointer and copies nothing, so the credentials must outlive the session. The
  // TlsSession made from it sees to that by holding the configuration.
  if (int rc = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials); rc < 0) {
    return gnutls_failure("TLS session", rc);
  }
  return session;
}

}  // namespace

std::string gnutls_error_text(int code) {
  const char* text = gnutls_strerror(code);
  return text != nullptr ? text : "GnuTLS error " + std::to_string(code);
}

// These deleters call GnuTLS directly, while the program's definitions in net/tls_forward.cpp go
// through the module's table. They need no null test, since unique_ptr does not call its deleter
// for a null handle.
void SessionDeleter::operator()(gnutls_session_t session) const {
  gnutls_deinit(session);
}
void CredentialsDeleter::operator()(gnutls_certificate_credentials_t credentials) const {
  gnutls_certificate_free_credentials(credentials);
}
void PriorityDeleter::operator()(gnutls_priority_t priorities) const {
  gnutls_priority_deinit(priorities);
}

// --- Ed25519KeyPair -----------------------------------------------------------------------------

void Ed25519KeyPair::Deleter::operator()(gnutls_x509_privkey_t key) const {
  gnutls_x509_privkey_deinit(key);
}

// Generated and read keys both end here, so an Ed25519KeyPair holds an Ed25519 key and the public
// half derived from it. A key of another algorithm is refused, and freed with `key`.
Result<Ed25519KeyPair> Ed25519KeyPair::from_native(KeyPtr key) {
  if (gnutls_x509_privkey_get_pk_algorithm(key.get()) != GNUTLS_PK_EDDSA_ED25519) {
    return make_error("not an Ed25519 key");
  }
  KORVEL_ASSIGN_OR_RETURN(auto public_key, public_key_of(key.get()));
  return Ed25519KeyPair(std::move(key), public_key);
}

Result<Ed25519KeyPair> Ed25519KeyPair::generate() {
  gnutls_x509_privkey_t raw = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw); rc < 0)
    return gnutls_failure("generating a key", rc);
  KeyPtr key(raw);
  // For curve keys the bits argument carries the curve itself, packed by GNUTLS_CURVE_TO_BITS,
  // rather than a length.
  if (int rc = gnutls_x509_privkey_generate(raw, GNUTLS_PK_EDDSA_ED25519,
                                            GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_ED25519), 0);
      rc < 0) {
    return gnutls_failure("generating a key", rc);
  }
  return from_native(std::move(key));
}

Result<Ed25519KeyPair> Ed25519KeyPair::from_pem(std::string_view pem) {
  gnutls_x509_privkey_t raw = nullptr;
  if (int rc = gnutls_x509_privkey_init(&raw); rc < 0) return gnutls_failure("reading a key", rc);
  KeyPtr key(raw);
  const gnutls_datum_t input = datum_of(pem);
  // No password is given, so an encrypted PEM key ends in an error. A readable key of another
  // algorithm gets past this call and is refused by from_native.
  if (int rc = gnutls_x509_privkey_import2(raw, &input, GNUTLS_X509_FMT_PEM, nullptr, 0); rc < 0) {
    return gnutls_failure("reading a key", rc);
  }
  return from_native(std::move(key));
}

Result<Ed25519KeyPair> Ed25519KeyPair::load(const std::filesystem::path& path) {
  // A private key is read only from a file and a folder that no other account could have written.
  auto read = files::read_private_settings_file(path, kMaxKeyFileBytes);
  if (!read) return Error("cannot read " + files::path_utf8(path), read.error().message);
  // A missing file arrives as an empty optional inside a successful result, apart from the read
  // errors handled above.
  if (!*read)
    return Error("cannot open " + files::path_utf8(path), "No such file or directory (os error 2)");
  std::string pem = std::move(**read);
  auto key = from_pem(pem);
  // Wiped before the result is looked at, so the text is gone whether or not it held a usable key.
  wipe(pem);
  if (!key) return with_context("cannot read the key in " + files::path_utf8(path), key.error());
  return key;
}

Result<std::string> Ed25519KeyPair::to_pem() const {
  return export_pkcs8(key_.get(), GNUTLS_X509_FMT_PEM);
}

Status<> Ed25519KeyPair::save(const std::filesystem::path& path) const {
  // The text is the unencrypted private key. The steps that can fail next sit in a lambda, so
  // their early returns leave only the lambda and the wipe below still runs.
  KORVEL_ASSIGN_OR_RETURN(auto pem, to_pem());
  // The door makes its temporary file itself (never through a link planted at its name),
  // owner-only whatever a file there had, and renames it over the target, in a folder checked
  // to be this account's alone.
  auto replaced = [&]() -> Status<> {
    KORVEL_ASSIGN_OR_RETURN(const auto name, files::Name::of(files::path_utf8(path.filename())));
    // A bare file name has no parent path, so "node.pem" is saved in the current folder, ".".
    KORVEL_ASSIGN_OR_RETURN(const auto folder,
                            files::Folder::open(path.has_parent_path() ? path.parent_path()
                                                                       : std::filesystem::path("."),
                                                files::uses::kPrivateKeyFolder));
    return folder.replace(name, pem, files::uses::kPrivateKey);
  }();
  wipe(pem);
  return replaced;
}

// --- Sessions ----------------------------------------------------------------------------------

const std::optional<identity::ChainError>& TlsSession::refusal() const {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  // Server sessions get it, having no PeerCheck.
  static const std::optional<identity::ChainError> kNone;
  return check_ ? check_->refusal : kNone;
}

Result<RpkClientSetup> build_rpk_client_config(const std::optional<identity::NodeKey>& pin) {
  // Shared by the verifier, which fills it during the handshake, and the returned setup, through
  // which the dialler reads it.
  auto presented = std::make_shared<identity::PresentedKeyCell>();

  auto priorities = make_priorities(kClientPriorities);
  if (!priorities) {
    return with_context("the cryptography provider does not support TLS 1.3", priorities.error());
  }
  if (!offers_tls13(priorities->get())) {
    return make_error("the cryptography provider does not support TLS 1.3");
  }
  KORVEL_ASSIGN_OR_RETURN(auto credentials, make_credentials());
  // The callback belongs to the credentials, which every session of this configuration uses; what
  // differs per session reaches it through the session pointer.
  gnutls_certificate_set_verify_function(credentials.get(), &verify_presented_key);

  // Has to be owned by a shared_ptr, because new_session calls shared_from_this().
  auto config = std::make_shared<RpkClientConfig>(
      RpkClientConfig::Passkey{},
      identity::RpkServerVerifier(identity::ServerKeyPin::from_optional(pin), presented),
      std::move(credentials), std::move(*priorities));
  return RpkClientSetup{std::move(config), std::move(presented)};
}

Result<TlsSession> RpkClientConfig::new_session(std::string_view server_name) const {
  KORVEL_ASSIGN_OR_RETURN(auto base,
                          base_session(GNUTLS_CLIENT, priorities_.get(), credentials_.get()));
  SessionPtr session = std::move(base);
  gnutls_session_t raw = session.get();
  // For an empty name or an IP literal the extension is left out and the session is still made.
  if (is_dns_name(server_name)) {
    if (int rc =
            gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
        rc < 0) {
      return gnutls_failure("TLS server name", rc);
    }
  }
  // On the heap so that its address, stored in the session below, stays the same when the
  // TlsSession is moved.
  auto check = std::make_unique<PeerCheck>();
  check->verifier = &verifier_;
  gnutls_session_set_ptr(raw, check.get());
  return TlsSession(shared_from_this(), std::move(check), std::move(session));
}

Result<std::shared_ptr<const RpkServerConfig>> RpkServerConfig::create(
    const Ed25519KeyPair& key, std::string_view priorities) {
  KORVEL_ASSIGN_OR_RETURN(auto private_der, export_pkcs8(key.native(), GNUTLS_X509_FMT_DER));
  // Checked by hand rather than with the macro, whose early return would skip wiping
  // `private_der`.
  auto credentials = make_credentials();
  if (!credentials) {
    wipe(private_der);
    return std::move(credentials).error();
  }
  const auto spki = identity::ed25519_spki_of(key.public_key());
  const gnutls_datum_t public_datum =
      datum_of({reinterpret_cast<const char*>(spki.data()), spki.size()});
  const gnutls_datum_t private_datum = datum_of(private_der);
  const int rc =
      gnutls_certificate_set_rawpk_key_mem(credentials->get(), &public_datum, &private_datum,
                                           GNUTLS_X509_FMT_DER, nullptr, 0, nullptr, 0, 0);
  // GnuTLS has imported both keys into the credentials by now, so the DER can go, before `rc` is
  // tested so that a failure wipes it too.
  wipe(private_der);
  if (rc < 0) return gnutls_failure("TLS server key", rc);

  // Copied into a string because make_priorities needs a terminating zero, which a string_view
  // does not promise.
  KORVEL_ASSIGN_OR_RETURN(auto priority_cache, make_priorities(std::string(priorities).c_str()));
  return std::shared_ptr<const RpkServerConfig>(std::make_shared<RpkServerConfig>(
      Passkey{}, key.public_key(), std::move(*credentials), std::move(priority_cache)));
}

Result<TlsSession> RpkServerConfig::new_session() const {
  KORVEL_ASSIGN_OR_RETURN(auto base,
                          base_session(GNUTLS_SERVER, priorities_.get(), credentials_.get()));
  SessionPtr session = std::move(base);
  gnutls_session_t raw = session.get();
  // Clients authenticate with their token inside the connection, never with a certificate.
  gnutls_certificate_server_set_request(raw, GNUTLS_CERT_IGNORE);
  // No PeerCheck: this side does not judge the client's key, and refusal() on such a session is
  // empty.
  return TlsSession(shared_from_this(), nullptr, std::move(session));
}

}  // namespace korvel::net
