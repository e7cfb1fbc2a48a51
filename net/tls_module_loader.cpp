/*
 * Finds the TLS module beside the running program and loads its function table. tls_module()
 * chains the two steps, path first and then load, and keeps the outcome for later callers. Either
 * step can fail, and the caller then gets an Error instead of a table.
 */
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "net/tls_module.h"
#include "platform/local_boundary/program_module.h"

namespace korvel::net {

const std::string kTlsModuleFileName = platform::local_boundary::module_file_name(kTlsModule);

Result<std::filesystem::path> default_tls_module_path() {
  auto path = platform::local_boundary::beside_running_program(kTlsModuleFileName);
  if (!path) {
    return Error("TLS is not available: the folder of the running program is unknown",
                 path.error().full_text());
  }
  return path;
}

Result<const TlsModule*> load_tls_module(const std::filesystem::path& path) {
  return platform::local_boundary::load_module_table<TlsModule>(
      path, kTlsModuleEntry,
      "TLS is not available: cannot load the TLS module " + files::path_utf8(path),
      "the file is not a TLS module of this program");
}

Result<const TlsModule*> tls_module() {
  // Loaded once, then only read.
  static const Result<const TlsModule*> loaded = []() -> Result<const TlsModule*> {
    // An error here leaves the lambda and becomes the stored result, so a failure lasts as long as
    // the process: a module file added later is not tried.
    KORVEL_ASSIGN_OR_RETURN(auto path, default_tls_module_path());
    return load_tls_module(path);
  }();
  return loaded;
}

}  // namespace korvel::net
