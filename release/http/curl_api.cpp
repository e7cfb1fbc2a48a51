#include "release/http/curl_api.h"

#include "platform/local_boundary/program_module.h"

namespace korvel::http {

namespace {

using platform::local_boundary::SystemLibrary;

template <class F>
bool bind(const SystemLibrary& library, const char* name, F& into) {
  into = reinterpret_cast<F>(library.symbol(name));
  return into != nullptr;
}

const CurlApi* load() {
  // From the system's own folder, checked, never through the loader's search path; never
  // unloaded: handles made through it may live as long as the process.
  auto loaded = platform::local_boundary::load_system_library(
      platform::local_boundary::system_library_file_name(
          platform::local_boundary::KnownSystemLibrary::curl));
  if (!loaded) return nullptr;
  const SystemLibrary& handle = *loaded;
  static CurlApi api{};
  const bool bound =
      bind(handle, "curl_global_init", api.global_init) &&
      bind(handle, "curl_easy_init", api.easy_init) &&
      bind(handle, "curl_easy_cleanup", api.easy_cleanup) &&
      bind(handle, "curl_easy_setopt", api.easy_setopt) &&
      bind(handle, "curl_easy_perform", api.easy_perform) &&
      bind(handle, "curl_easy_getinfo", api.easy_getinfo) &&
      bind(handle, "curl_easy_strerror", api.easy_strerror) &&
      bind(handle, "curl_slist_append", api.slist_append) &&
      bind(handle, "curl_slist_free_all", api.slist_free_all) &&
      bind(handle, "curl_url", api.url) && bind(handle, "curl_url_cleanup", api.url_cleanup) &&
      bind(handle, "curl_url_set", api.url_set) && bind(handle, "curl_url_get", api.url_get) &&
      bind(handle, "curl_free", api.free);
  // libcurl's process-wide set-up is not thread-safe; it runs here, once, before any handle.
  if (!bound || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;
}

}  // namespace

const CurlApi* curl_api() {
  static const CurlApi* const api = load();
  return api;
}

std::string_view curl_missing_words() {
  return "the HTTP client could not be built: libcurl cannot be loaded";
}

}  // namespace korvel::http
