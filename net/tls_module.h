#pragma once

// The TLS module: GnuTLS and the code that calls it, built as a shared module of its own and
// loaded on the first TLS connection, so that a plain WebSocket on loopback (most runs of the
// command line) never loads GnuTLS. The declarations of net/tls.h and net/tls_stream.h that need
// GnuTLS are defined in the program as calls through the module's table.
//
// The module is only ever loaded from the folder of the running program: a module found on a
// search path or in a writable place would be code run unchecked.

#include <boost/asio/buffer.hpp>
#include <boost/system/error_category.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "net/tls.h"

namespace korvel::net {

namespace detail {
class TlsCore;
}

// The module, by its name; its file beside the program is named as the system names a module's
// (platform/local_boundary/program_module.h).
inline constexpr std::string_view kTlsModule = "korvel_tls";
// That file's name: "libkorvel_tls.so" on Linux, "korvel_tls.dll" on Windows.
extern const std::string kTlsModuleFileName;
// The one symbol the module exports: a function returning its table.
inline constexpr const char* kTlsModuleEntry = "korvel_tls_module";

struct TlsModule {
  // Changes whenever the table or a type passed through it changes; a module from another build
  // is refused.
  static constexpr std::uint32_t kAbi = 1;
  std::uint32_t abi = kAbi;
  std::size_t table_size = sizeof(TlsModule);

  std::string (*error_text)(int code);
  const boost::system::error_category& (*error_category)();

  void (*release_session)(gnutls_session_t);
  void (*release_credentials)(gnutls_certificate_credentials_t);
  void (*release_priorities)(gnutls_priority_t);
  void (*release_private_key)(gnutls_x509_privkey_t);

  Result<Ed25519KeyPair> (*generate_key)();
  Result<Ed25519KeyPair> (*key_from_pem)(std::string_view pem);
  Result<Ed25519KeyPair> (*load_key)(const std::filesystem::path& path);
  Result<std::string> (*key_to_pem)(const Ed25519KeyPair& key);
  Status<> (*save_key)(const Ed25519KeyPair& key, const std::filesystem::path& path);

  const std::optional<identity::ChainError>& (*refusal)(const TlsSession& session);
  Result<RpkClientSetup> (*build_client_config)(const std::optional<identity::NodeKey>& pin);
  Result<TlsSession> (*new_client_session)(const RpkClientConfig& config,
                                           std::string_view server_name);
  Result<std::shared_ptr<const RpkServerConfig>> (*create_server_config)(
      const Ed25519KeyPair& key, std::string_view priorities);
  Result<TlsSession> (*new_server_session)(const RpkServerConfig& config);

  void (*attach_transport)(detail::TlsCore& core);
  int (*handshake)(detail::TlsCore& core);
  std::ptrdiff_t (*receive)(detail::TlsCore& core, boost::asio::mutable_buffer into);
  std::ptrdiff_t (*send)(detail::TlsCore& core, std::size_t scratch_bytes);
  int (*bye)(detail::TlsCore& core);
};

// The module's file (kTlsModuleFileName) in the folder of the running program.
Result<std::filesystem::path> default_tls_module_path();

// Loads the module at `path` (once; it stays loaded for the life of the process) and checks that
// it is a TLS module of this build. The file is opened without following a symbolic link and
// refused unless it is a regular file of the program's owner (or root) that no other account may
// write to, in a folder of the same kind; the open file is what gets loaded.
Result<const TlsModule*> load_tls_module(const std::filesystem::path& path);

// The module beside the program, loaded on the first call; a failure is kept and given again.
Result<const TlsModule*> tls_module();

}  // namespace korvel::net
