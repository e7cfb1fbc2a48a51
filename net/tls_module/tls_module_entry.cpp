// The table the TLS module hands to the program: the module's own definitions of the
// declarations in net/tls.h and net/tls_stream.h.

#include "net/tls_module.h"
#include "net/tls_stream.h"

namespace korvel::net {
namespace {

// A constant with static storage that keeps no session state: the lambdas capture nothing, so what
// they work on comes in as arguments. Designated initializers must follow the order in which
// TlsModule declares its members, or this does not compile. A member left out here would not stop
// the build: it would silently take its default value.
const TlsModule kModule{
    .error_text = [](int code) { return gnutls_error_text(code); },
    .error_category = []() -> const boost::system::error_category& { return gnutls_category(); },
    .release_session = [](gnutls_session_t session) { gnutls_deinit(session); },
    .release_credentials =
        [](gnutls_certificate_credentials_t credentials) {
          // GnuTLS sessions point to the credentials set on them and do not copy them, so
          // credentials may be freed only after the sessions that use them.
          gnutls_certificate_free_credentials(credentials);
        },
    .release_priorities = [](gnutls_priority_t priorities) { gnutls_priority_deinit(priorities); },
    .release_private_key = [](gnutls_x509_privkey_t key) { gnutls_x509_privkey_deinit(key); },
    .generate_key = [] { return Ed25519KeyPair::generate(); },
    .key_from_pem = [](std::string_view pem) { return Ed25519KeyPair::from_pem(pem); },
    .load_key = [](const std::filesystem::path& path) { return Ed25519KeyPair::load(path); },
    .key_to_pem = [](const Ed25519KeyPair& key) { return key.to_pem(); },
    .save_key = [](const Ed25519KeyPair& key,
                   const std::filesystem::path& path) { return key.save(path); },
    .refusal = [](const TlsSession& session) -> const std::optional<identity::ChainError>& {
      // The return type is spelled out because a lambda would otherwise deduce a plain
      // std::optional and hand back a copy instead of the reference.
      return session.refusal();
    },
    .build_client_config =
        [](const std::optional<identity::NodeKey>& pin) { return build_rpk_client_config(pin); },
    .new_client_session =
        [](const RpkClientConfig& config, std::string_view server_name) {
          return config.new_session(server_name);
        },
    .create_server_config =
        [](const Ed25519KeyPair& key, std::string_view priorities) {
          return RpkServerConfig::create(key, priorities);
        },
    .new_server_session = [](const RpkServerConfig& config) { return config.new_session(); },
    .attach_transport = [](detail::TlsCore& core) { core.attach_transport(); },
    .handshake = [](detail::TlsCore& core) { return core.handshake(); },
    .receive = [](detail::TlsCore& core,
                  boost::asio::mutable_buffer into) { return core.receive(into); },
    .send = [](detail::TlsCore& core,
               std::size_t scratch_bytes) { return core.send(scratch_bytes); },
    .bye = [](detail::TlsCore& core) { return core.bye(); },
};

}  // namespace
}  // namespace korvel::net

// The one symbol the module exports: by its visibility on Linux (tls_module.map keeps it alone), by
// the definition file on Windows (tls_module.def).
#ifdef _WIN32
#define KORVEL_TLS_MODULE_EXPORT
#else
#define KORVEL_TLS_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// C linkage keeps the name unmangled, so a lookup by the plain text korvel_tls_module can find it.
// The result is still a C++ struct, so the program and the module must be built with the same
// TlsModule layout.
extern "C" KORVEL_TLS_MODULE_EXPORT const korvel::net::TlsModule* korvel_tls_module() {
  // Each call returns the same address. The caller must not free it, and it is valid only while
  // the module stays loaded.
  return &korvel::net::kModule;
}
