#pragma once

// The HTTP client that both programs use for manifests, downloads and the maker's services:
// fixed User-Agent, bounded time, and redirects followed by our own code so that every hop is
// checked before anything is fetched from it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result/result.h"
#include "release/http/transfer_stop.h"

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
// A plain-http base address of a node on this machine (no user or password, a loopback host),
// without its trailing "/"; anything else is refused, since the node's token goes with it.
Result<std::string> check_local_http_base(std::string_view base);
// Whether the URL's scheme is https.
bool is_https_url(std::string_view url);
// "scheme://host:port" in lower case with the scheme's default port filled in; none when the URL
// does not parse.
std::optional<std::string> url_origin(std::string_view url);
// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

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

using Headers = std::vector<std::pair<std::string, std::string>>;  // names in lower case

// A GET whose body is handed over as it arrives, for downloads that are checked while they come.
struct StreamRequest {
  // Sent only to URLs with the scheme, host and port of `token_origin`, redirect hops included.
  const SensitiveValue* authorization = nullptr;
  std::string token_origin;
  // Further header lines ("Name: value"), sent on every hop.
  std::vector<std::string> header_lines;
  // The whole request, every redirect hop included; none: the client's own limit.
  std::optional<std::chrono::milliseconds> whole_limit;
  // Called once for the final response, before any of its body; an error ends the transfer.
  std::function<Status<>(long status, const Headers& headers)> on_head;
  // Called per piece of the final response's body; an error ends the transfer.
  std::function<Status<>(std::string_view chunk)> on_chunk;
};

struct StreamFailure {
  enum class Stage { connecting, body, handler };
  Stage stage = Stage::connecting;
  Error error;  // the handler's error as it is, or the transport's
};

class HttpClient {
 public:
  struct Settings {
    std::string user_agent;
    long connect_timeout_seconds = 10;
    long request_timeout_seconds = 600;
    // Looked at while a transfer runs; once requested, it ends with an error.
    TransferStop stop{};
  };
  explicit HttpClient(Settings settings) : settings_(std::move(settings)) {}

  // A blocking GET; run it off the event loop.
  Result<Response> get(std::string_view url, const RequestOptions& options = {}) const;

  // A blocking GET that streams the final response. The first URL and every redirect target must
  // pass check_update_url / update_redirect_policy. Gives the final status.
  Result<long, StreamFailure> stream(std::string_view url, const StreamRequest& request) const;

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
                                             bool desktop_app, TransferStop stop);
// The command line's client; its transfers end once `stop` is requested.
Result<HttpClientWithAuth> http_client(std::optional<std::string_view> token,
                                       TransferStop stop = {});

}  // namespace korvel::http
