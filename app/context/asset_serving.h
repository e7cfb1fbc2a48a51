#pragma once

// Answers the front end's requests for its files under the application's origin: the request's
// path normalised into a table key, the fallbacks ending on "/index.html", the content type from
// the bytes or the extension, and the content security policy on every HTML document.

#include <optional>
#include <string>
#include <string_view>

#include "app/context/app_context.h"

namespace korvel::app {

// The origin the front end is served under; "'self'" in the policy means it.
inline constexpr std::string_view kAppOrigin = "korvel-app://localhost";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> csp;
  std::string body;
};

// The request path (after the origin, without query and fragment, percent-escapes decoded, one
// trailing and one leading "/" removed; "index.html" when empty) and the table key it gives.
struct RequestPath {
  std::string path;
  std::string key;
};
RequestPath request_path_of(std::string_view url);

// The table key of a path: "/" + its segments, "/" and "\" both separating, empty and "."
// segments dropped.
std::string asset_key(std::string_view path);

// The type of the served bytes: a recognised signature first (except for ".svg" paths), else
// the path's extension.
std::string asset_content_type(std::string_view path, std::string_view bytes);

class AppLog;
AssetResponse serve_asset(const GeneratedContext& context, std::string_view url, AppLog* log);

}  // namespace korvel::app
