/*
 * Makes blocking HTTP requests with libcurl and decides which URLs an update may be fetched from.
 * get follows redirects itself, one transfer per hop, so that update_redirect_policy judges each
 * target before it is contacted and the authorization stays with the first origin. send makes a
 * single request, caps the body and hands a redirect back to its caller. Both collect headers
 * through on_header, which lowercases the names that get later looks up. build_http_client checks
 * the values that will become header lines and returns the authorization beside the client, which
 * sends one only when the request options carry it.
 */
#include "util/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "util/build_info.h"

namespace korvel::http {
namespace {

// Compared with the number of URLs already requested, which starts at 1: the tenth redirect
// arrives with 10 and is followed, the eleventh with 11 and is refused.
constexpr std::size_t kMaxRedirects = 10;

// Each libcurl object has its own release function, so each owner needs its own deleter.
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// Strings handed out by the URL API belong to libcurl's allocator and must go back through
// curl_free, not delete or free.
struct CurlStringDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A part the URL lacks stays empty, except the port, which is filled in when the scheme has a
// known default.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string port;
};

// Returns none when libcurl cannot parse the text. Schemes libcurl does not support are let
// through, so that check_update_url can name the scheme it refuses.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  UrlHandle h(curl_url());
  const std::string text(url);
  if (!h ||
      curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl out;
  auto part = [&](CURLUPart which, std::string& into, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(h.get(), which, &raw, flags) == CURLUE_OK && raw) {
      CurlString owned(raw);
      into = owned.get();
    }
  };
  part(CURLUPART_SCHEME, out.scheme, 0);
  part(CURLUPART_HOST, out.host, 0);
  // Asking for the default port makes an https URL with an explicit 443 and one with no port yield
  // the same origin in origin_of.
  part(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Judges the text alone, with no name lookup: a name other than localhost is refused even if it
// resolves to a loopback address. libcurl gives an IPv6 host in brackets, so these come off first.
bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (lower(host) == "localhost") return true;
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // An IPv4 address whose first octet is 127.
  int octets = 0;
  std::size_t i = 0;
  std::string first;
  // The equal case matters for a trailing dot: i then equals the size, the part is empty and the
  // host is refused, where a strict comparison would stop with four good octets.
  while (i <= host.size()) {
    const std::size_t dot = host.find('.', i);
    const std::string part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    // The order of the tests protects std::stoi, which throws on empty or non-numeric text; it
    // sees only one to three digits.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(part) > 255) {
      return false;
    }
    if (octets == 0) first = part;
    ++octets;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return octets == 4 && std::stoi(first) == 127;
}

// Scheme, host and port, without the path. Scheme and host are lowercased because their case
// carries no meaning, so two spellings of one origin compare equal.
std::string origin_of(const ParsedUrl& u) {
  return lower(u.scheme) + "://" + lower(u.host) + ":" + u.port;
}

// Resolves a Location header against the URL it came from.
std::optional<std::string> resolve(std::string_view base, std::string_view location) {
  UrlHandle h(curl_url());
  const std::string b(base), l(location);
  // Setting a URL on a handle that already holds one resolves it against the first, so the base
  // must be set before the location. A location of "/b" keeps the base's scheme, host and port; an
  // absolute one replaces them.
  if (curl_url_set(h.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_URL, l.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  CurlString owned(raw);
  return std::string(owned.get());
}

// Accepts tab and printable ASCII. Refusing CR and LF keeps a value from ending its header line
// and starting another. The cast is needed because char may be signed, which would make bytes from
// 0x80 up negative.
bool valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
}

// libcurl takes any return other than the number of bytes it offered as a failed write.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct CappedBody {
  std::string* body;
  std::size_t max;
};

// A body of exactly max bytes is accepted: with max 10 and 8 bytes held, a chunk of 2 fits and one
// of 3 ends the transfer, so send returns an error rather than a cut body.
std::size_t on_capped_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* capped = static_cast<CappedBody*>(user);
  if (capped->body->size() + size * n > capped->max) return 0;  // aborts the transfer
  capped->body->append(data, size * n);
  return size * n;
}

// libcurl calls this once per header line, including the status line and the closing blank line; a
// line with no colon is passed over. Repeated headers stay as separate entries in arrival order.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    headers->emplace_back(std::move(name), std::string(value));
  }
  return size * n;
}

}  // namespace

std::string http_user_agent(bool desktop_app) {
  const std::string platform = fmt::format("{}-{}", build_info::kOsName, build_info::kArch);
  const std::string updater = fmt::format("korvel-self-update/{}", build_info::kVersion);
  if (desktop_app)
    return fmt::format("korvel-app/{} ({}) {}", build_info::kVersion, platform, updater);
  return fmt::format("{} ({})", updater, platform);
}

// https passes for any host, http only for a loopback one. A URL that does not parse has an empty
// scheme here and falls through to the last refusal.
Status<> check_update_url(std::string_view url) {
  auto parsed = parse_url(url);
  const std::string scheme = parsed ? lower(parsed->scheme) : "";
  if (scheme == "https") return Unit{};
  if (scheme == "http") {
    if (parsed && !parsed->host.empty() && is_loopback_host(parsed->host)) return Unit{};
    return Error{
        fmt::format("refusing plain-http update URL {}: use https (plain http is allowed only for "
                    "a loopback host)",
                    url)};
  }
  return Error{
      fmt::format("refusing update URL {}: unsupported scheme {}, use https", url, scheme)};
}

// visited counts the URLs requested so far, the first included. The count is tested before the
// target, so a long chain ends even when its next URL would be allowed.
Status<> update_redirect_policy(std::string_view target, std::size_t visited) {
  if (visited > kMaxRedirects) return Error{fmt::format("more than {} redirects", kMaxRedirects)};
  return check_update_url(target);
}

Result<Response> HttpClient::get(std::string_view url, const RequestOptions& options) const {
  // libcurl's process-wide set-up is not thread-safe; do it once, before any handle exists.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return Error{"the HTTP client could not be built"};
  std::string current(url);
  auto first = parse_url(current);
  if (!first) return Error{fmt::format("invalid URL {}", url)};
  const std::string first_origin = origin_of(*first);
  std::size_t visited = 1;
  for (;;) {
    // A new handle, response and header list for each hop, so nothing from a redirect's answer
    // mixes with the final one.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error{"the HTTP client could not be built"};
    Response response;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
      // Appending to an empty list creates its head, so the owner gives up the old pointer and
      // takes the one returned.
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : options.headers) add_header(name + ": " + value);
    auto here = parse_url(current);
    // Decided afresh on each hop: a redirect to another host, scheme or port goes without the
    // authorization, and one that leads back to the first origin carries it again.
    if (options.authorization && here && origin_of(*here) == first_origin) {
      add_header("Authorization: " + options.authorization->expose());
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds);
    // Both timeouts apply to one hop, so a chain of redirects may take longer in total.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, settings_.request_timeout_seconds);
    // libcurl must not follow redirects itself, or the target would be contacted before the policy
    // check below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps a pointer to this list and does not copy it, so headers must live until the
    // transfer is done.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    const CURLcode rc = curl_easy_perform(c);
    // Only transport failures end here; an HTTP error status such as 404 is a completed request,
    // returned for the caller to judge.
    if (rc != CURLE_OK) {
      return Error{fmt::format("request to {} failed: {}", current, curl_easy_strerror(rc))};
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.final_url = current;
    // 304 answers a conditional request and names no new place to go, so it is returned as it is.
    const bool redirect = response.status >= 300 && response.status < 400 && response.status != 304;
    std::string location;
    for (const auto& [name, value] : response.headers) {
      if (name == "location") location = value;
    }
    // A redirect status with no Location cannot be followed, so the caller gets that response
    // itself.
    if (!redirect || location.empty()) return response;
    auto target = resolve(current, location);
    if (!target) return Error{fmt::format("invalid redirect target {}", location)};
    if (auto allowed = update_redirect_policy(*target, visited); !allowed) {
      return std::move(allowed).error();
    }
    ++visited;
    current = std::move(*target);
  }
}

// The scheme is not looked at, only the host.
bool is_loopback_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && !parsed->host.empty() && is_loopback_host(parsed->host);
}

bool is_https_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && lower(parsed->scheme) == "https";
}

// A redirect comes back with its own status and headers. The authorization goes to whatever URL is
// given, with no origin or update check here.
Result<Response> HttpClient::send(std::string_view method, std::string_view url,
                                  const std::optional<std::string>& json_body,
                                  const RequestOptions& options, std::size_t max_body) const {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return Error{"the HTTP client could not be built"};
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error{"the HTTP client could not be built"};
  // libcurl wants null-terminated strings, which a string_view does not promise.
  const std::string target(url), verb(method);
  Response response;
  CappedBody capped{&response.body, max_body};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : options.headers) add_header(name + ": " + value);
  if (options.authorization) add_header("Authorization: " + options.authorization->expose());
  if (json_body) add_header("Content-Type: application/json");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  if (!settings_.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, settings_.request_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  // CUSTOMREQUEST changes only the word sent; without NOBODY libcurl would wait for a body that a
  // HEAD response never has.
  if (verb == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (json_body) {
    // libcurl reads the body from the caller's string without copying it. The explicit size lets
    // it contain null bytes, and the custom verb above replaces the POST that these options imply.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_capped_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &capped);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return Error{curl_easy_strerror(rc)};
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.final_url = target;
  return response;
}

// desktop_app changes only the user agent. With no token the authorization stays unset and the
// client is built all the same.
Result<HttpClientWithAuth> build_http_client(std::optional<std::string_view> token,
                                             bool desktop_app) {
  const std::string agent = http_user_agent(desktop_app);
  if (!valid_header_value(agent)) return Error{"encode update User-Agent"};
  HttpClientWithAuth out;
  if (token) {
    std::string bearer = fmt::format("Bearer {}", *token);
    if (!valid_header_value(bearer)) {
      return Error{"invalid bearer token (cannot encode as header): failed to parse header value"};
    }
    // Holds the complete header value, "Bearer " included, because get and send put only the
    // header name before it.
    out.authorization.emplace(std::move(bearer));
  }
  out.client = std::make_shared<const HttpClient>(HttpClient::Settings{agent});
  return out;
}

Result<HttpClientWithAuth> http_client(std::optional<std::string_view> token) {
  return build_http_client(token, false);
}

}  // namespace korvel::http
