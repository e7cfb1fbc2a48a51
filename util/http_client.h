#pragma once

// The HTTP client that both programs use for manifests, downloads and the maker's services:
// fixed User-Agent, bounded time, and redirects followed by our own code so that every hop is
// checked before anything is fetched from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace korvel::http {

// "korvel-self-update/<version> (<os>-<arch>)" for the command line; the desktop application's
// text names itself first.
std::string http_user_agent(bool desktop_app);

// A header value that must never be logged or shown.
class SensitiveValue {
 public:
  explicit SensitiveValue(std::string value) : value_(std::move(value)) {}
  const std::string& expose() const { return value_; }

 private:
  std::string value_;
};

// Whether the URL's host is a loopback name or address.
bool is_loopback_url(std::string_view url);
// Whether the URL's scheme is https.
bool is_https_url(std::string_view url);

// https always; plain http only for a loopback host.
Status<> check_update_url(std::string_view url);
// At most 10 redirects, each target checked like a configured URL.
Status<> update_redirect_policy(std::string_view target, std::size_t visited);

struct Response {
  long status = 0;
  std::string body;
  std::string final_url;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

struct RequestOptions {
  // Sent to the first URL and to redirect targets of the same origin only.
  const SensitiveValue* authorization = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpClient {
 public:
  struct Settings {
    std::string user_agent;
    long connect_timeout_seconds = 10;
    long request_timeout_seconds = 600;
  };
  explicit HttpClient(Settings settings) : settings_(std::move(settings)) {}

  // A blocking GET; run it off the event loop.
  Result<Response> get(std::string_view url, const RequestOptions& options = {}) const;

  // One blocking request of any method, redirects not followed; a JSON body is sent with its
  // content type. The body read is capped at `max_body` bytes (the request fails beyond it).
  Result<Response> send(std::string_view method, std::string_view url,
                        const std::optional<std::string>& json_body,
                        const RequestOptions& options = {},
                        std::size_t max_body = std::size_t{16} << 20) const;

 private:
  Settings settings_;
};

struct HttpClientWithAuth {
  std::shared_ptr<const HttpClient> client;
  std::optional<SensitiveValue> authorization;  // "Bearer <token>"
};

Result<HttpClientWithAuth> build_http_client(std::optional<std::string_view> token,
                                             bool desktop_app);
// The command line's client.
Result<HttpClientWithAuth> http_client(std::optional<std::string_view> token);

}  // namespace korvel::http
