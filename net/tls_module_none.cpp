// A build with no TLS module (the Windows build of this release: GnuTLS has no Windows build
// here): the module's file is named as that system names one, and every use of TLS is refused
// in words.
#include "net/tls_module.h"
#include "platform/local_boundary/program_module.h"

namespace korvel::net {
namespace {

Error no_tls_module() {
  return Error(
      "this build of korvel has no TLS module: it makes no TLS connection (a node "
      "reached over wss:// or https://) and reads no TLS key or certificate");
}

}  // namespace

const std::string kTlsModuleFileName = platform::local_boundary::module_file_name(kTlsModule);

Result<std::filesystem::path> default_tls_module_path() {
  return no_tls_module();
}

Result<const TlsModule*> load_tls_module(const std::filesystem::path&) {
  return no_tls_module();
}

Result<const TlsModule*> tls_module() {
  return no_tls_module();
}

}  // namespace korvel::net
