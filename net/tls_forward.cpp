// The program's side of the TLS module: each declaration of net/tls.h and net/tls_stream.h whose
// code needs GnuTLS, defined as a call through the module's table. Calls that make keys, configs
// or sessions load the module and report when it cannot be loaded; the others act on objects the
// module made, so it is loaded by then.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/result/result_try.h"
#include "net/tls_module.h"
#include "net/tls_stream.h"

namespace korvel::net {

namespace {

const TlsModule& loaded_module() {
  const auto module = tls_module();
  if (!module) {
    // Unreachable: only objects that the module made lead here.
    std::fprintf(stderr, "korvel: %s\n", module.error().full_text().c_str());
    std::abort();
  }
  return **module;
}

}  // namespace

std::string gnutls_error_text(int code) {
  const auto module = tls_module();
  if (!module) return "GnuTLS error " + std::to_string(code);
  return (*module)->error_text(code);
}

const boost::system::error_category& gnutls_category() {
  return loaded_module().error_category();
}

void SessionDeleter::operator()(gnutls_session_t session) const {
  loaded_module().release_session(session);
}
void CredentialsDeleter::operator()(gnutls_certificate_credentials_t credentials) const {
  loaded_module().release_credentials(credentials);
}
void PriorityDeleter::operator()(gnutls_priority_t priorities) const {
  loaded_module().release_priorities(priorities);
}
void Ed25519KeyPair::Deleter::operator()(gnutls_x509_privkey_t key) const {
  loaded_module().release_private_key(key);
}

Result<Ed25519KeyPair> Ed25519KeyPair::generate() {
  KORVEL_ASSIGN_OR_RETURN(const auto module, tls_module());
  return module->generate_key();
}

Result<Ed25519KeyPair> Ed25519KeyPair::from_pem(std::string_view pem) {
  KORVEL_ASSIGN_OR_RETURN(const auto module, tls_module());
  return module->key_from_pem(pem);
}

Result<Ed25519KeyPair> Ed25519KeyPair::load(const std::filesystem::path& path) {
  KORVEL_ASSIGN_OR_RETURN(const auto module, tls_module());
  return module->load_key(path);
}

Result<std::string> Ed25519KeyPair::to_pem() const {
  return loaded_module().key_to_pem(*this);
}

Status<> Ed25519KeyPair::save(const std::filesystem::path& path) const {
  return loaded_module().save_key(*this, path);
}

const std::optional<identity::ChainError>& TlsSession::refusal() const {
  return loaded_module().refusal(*this);
}

Result<RpkClientSetup> build_rpk_client_config(const std::optional<identity::NodeKey>& pin) {
  KORVEL_ASSIGN_OR_RETURN(const auto module, tls_module());
  return module->build_client_config(pin);
}

Result<TlsSession> RpkClientConfig::new_session(std::string_view server_name) const {
  return loaded_module().new_client_session(*this, server_name);
}

Result<std::shared_ptr<const RpkServerConfig>> RpkServerConfig::create(
    const Ed25519KeyPair& key, std::string_view priorities) {
  return loaded_module().create_server_config(key, priorities);
}

Result<TlsSession> RpkServerConfig::new_session() const {
  return loaded_module().new_server_session(*this);
}

namespace detail {

void TlsCore::attach_transport() {
  loaded_module().attach_transport(*this);
}
int TlsCore::handshake() {
  return loaded_module().handshake(*this);
}
std::ptrdiff_t TlsCore::receive(boost::asio::mutable_buffer into) {
  return loaded_module().receive(*this, into);
}
std::ptrdiff_t TlsCore::send(std::size_t scratch_bytes) {
  return loaded_module().send(*this, scratch_bytes);
}
int TlsCore::bye() {
  return loaded_module().bye(*this);
}

}  // namespace detail

}  // namespace korvel::net
