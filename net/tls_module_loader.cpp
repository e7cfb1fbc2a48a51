#include <dlfcn.h>

#include <system_error>

#include "net/tls_module.h"

namespace korvel::net {

namespace {

// dlerror's text without the file name it starts with, which the message already gives.
std::string loader_cause(const std::filesystem::path& path) {
  const char* text = ::dlerror();
  std::string cause = text != nullptr ? text : "unknown error";
  const std::string prefix = path.string() + ": ";
  if (cause.starts_with(prefix)) cause.erase(0, prefix.size());
  return cause;
}

}  // namespace

Result<std::filesystem::path> default_tls_module_path() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return Error("TLS is not available: the folder of the running program is unknown",
                 ec.message());
  }
  return program.parent_path() / kTlsModuleFileName;
}

Result<const TlsModule*> load_tls_module(const std::filesystem::path& path) {
  const std::string failure = "TLS is not available: cannot load the TLS module " + path.string();
  // A bare name would make the loader search the library path.
  if (!path.is_absolute()) return Error(failure, "the path is not absolute");
  // Never unloaded: sessions, keys and error categories made by the module point into it.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return Error(failure, loader_cause(path));
  using Entry = const TlsModule* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kTlsModuleEntry));
  if (entry == nullptr) return Error(failure, "the file is not a TLS module of this program");
  const TlsModule* module = entry();
  if (module == nullptr || module->abi != TlsModule::kAbi ||
      module->table_size != sizeof(TlsModule)) {
    return Error(failure, "the module belongs to another build of this program");
  }
  return module;
}

Result<const TlsModule*> tls_module() {
  // Loaded once, then only read.
  static const Result<const TlsModule*> loaded = []() -> Result<const TlsModule*> {
    auto path = default_tls_module_path();
    if (!path) return std::move(path).error();
    return load_tls_module(*path);
  }();
  return loaded;
}

}  // namespace korvel::net
