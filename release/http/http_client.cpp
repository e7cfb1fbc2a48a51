/*
 * Makes HTTP requests through the libcurl function table and follows redirects in its own loops,
 * so that each hop gets a new handle, a new address check and a new decision about the token.
 * Every transfer passes set_up_transfer, which may leave a refusal that the caller must look at
 * before performing. get gathers the body, stream hands it on in chunks, and send makes one
 * request with a capped body and follows nothing. Callbacks cannot return errors through libcurl,
 * so they leave their words in state that the caller reads afterwards. The table is tested for
 * null before a handle is made, since the helpers call through it directly.
 */
#include "release/http/http_client.h"

#include <boost/asio/ip/tcp.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "core/build_info.h"
#include "core/files/account.h"
#include "core/loopback_host.h"
#include "core/net/send_address.h"
#include "core/result/result_try.h"
#include "platform/environment_variables.h"
#include "platform/library_socket.h"
#include "platform/local_boundary/socket_owner.h"
#include "platform/local_boundary/socket_rule.h"
#include "platform/socket_open.h"
#include "platform/system_proxy.h"
#include "release/http/curl_api.h"
#include "release/http/system_proxy_choice.h"

namespace korvel::http {
namespace {

// The count compared with this starts at 1 for the first URL: the tenth redirect is judged with 10
// and passes, the eleventh with 11 and is refused.
constexpr std::size_t kMaxRedirects = 10;

// The deleters call through the table without a null test: a unique_ptr runs them only for a
// non-null handle, and such a handle can only have come from a loaded table.
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_api()->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
struct CurlDeleter {
  void operator()(CURL* c) const { curl_api()->easy_cleanup(c); }
};
// Frees the whole list. libcurl keeps the pointer given as CURLOPT_HTTPHEADER and copies nothing,
// so the list must live until the transfer is over.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_api()->slist_free_all(l); }
};
// Strings from url_get are allocated by libcurl and have to go back through its own free.
struct CurlStringDeleter {
  void operator()(char* p) const { curl_api()->free(p); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;

// The send door (core/net/send_address.h) of one transfer: who named its address, whether this
// machine's own addresses may be meant all the same, and the words of the first address refused.
struct SendDoor {
  net::NamedBy named_by = net::NamedBy::user;
  // Lets a loopback address skip may_send_to; an address of another kind is judged even when this
  // is set.
  bool this_machine_too = false;
  std::optional<std::string> refusal;
};

// Who named a hop, and whether it may mean this machine.
struct HopNaming {
  // The first hop of get and stream keeps these defaults, as its URL came from the caller; later
  // hops take theirs from redirect_naming.
  net::NamedBy named_by = net::NamedBy::user;
  bool this_machine_too = false;
};

// The address libcurl is about to connect to; none for a kind of socket that has none.
std::optional<boost::asio::ip::tcp::endpoint> socket_endpoint(const curl_sockaddr& address) {
  boost::asio::ip::tcp::endpoint endpoint;
  // The length is held against the endpoint's capacity before the copy, so neither the memcpy nor
  // the resize after it can go past the storage.
  if ((address.family != AF_INET && address.family != AF_INET6) ||
      address.addrlen > endpoint.capacity()) {
    return std::nullopt;
  }
  std::memcpy(endpoint.data(), &address.addr, address.addrlen);
  endpoint.resize(address.addrlen);
  return endpoint;
}

// libcurl asks here for every address it is about to connect to, a redirect hop's too: one of a
// kind nothing is sent to gets no socket, and libcurl goes on to the name's next address.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
  // This is the pointer set as CURLOPT_OPENSOCKETDATA, so the caller's door must stay in place
  // while the handle can still connect.
  auto* door = static_cast<SendDoor*>(user);
  if (const auto target = socket_endpoint(*address);
      target && !(door->this_machine_too &&
                  net::address_kind(target->address()) == net::AddressKind::loopback)) {
    if (auto judged = net::may_send_to(target->address(), target->port(), door->named_by);
        !judged) {
      // A name with several addresses comes here once for each, and the first refusal is the one
      // kept. When no address gets a socket, libcurl ends with CURLE_COULDNT_CONNECT, the code on
      // which failure_text shows these words.
      if (!door->refusal) door->refusal = judged.error().message;
      return CURL_SOCKET_BAD;
    }
  }
  files::UniqueSocket socket =
      platform::open_socket_for_library(address->family, address->socktype, address->protocol);
  if (!socket.valid()) return CURL_SOCKET_BAD;
  // Ownership passes to libcurl here, which closes the socket itself; the UniqueSocket must be
  // moved from, or it would close the descriptor under the transfer.
  return static_cast<curl_socket_t>(platform::hand_socket_to_library(std::move(socket)));
}

// A transfer whose sockets carry close-on-exec from the start, so that no program started
// meanwhile inherits a connection, and whose every address passes `door` first.
EasyHandle new_easy_handle(SendDoor& door) {
  // Empty when libcurl cannot make a handle. libcurl keeps the address of the door, not a copy, so
  // callers declare the door before the handle and the handle is destroyed first.
  EasyHandle curl(curl_api()->easy_init());
  if (curl) {
    curl_api()->easy_setopt(curl.get(), CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
    curl_api()->easy_setopt(curl.get(), CURLOPT_OPENSOCKETDATA, &door);
  }
  return curl;
}

// A redirect's target is named by the server that answered: a peer, which may mean this machine
// only when it is on this machine itself.
HopNaming redirect_naming(CURL* answered) {
  // The string belongs to the handle and must not be freed. It is gone once the handle is, so this
  // has to be called before the hop's handle is destroyed. If the address cannot be had, the hop
  // counts as not from this machine.
  char* primary = nullptr;
  const bool from_here =
      curl_api()->easy_getinfo(answered, CURLINFO_PRIMARY_IP, &primary) == CURLE_OK && primary &&
      is_loopback_host(primary);
  return HopNaming{net::NamedBy::peer, from_here};
}

// Parts that the URL lacks stay empty. Scheme and host keep the case libcurl gives them, so
// callers lower them before they compare.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

// None when libcurl is not loaded or cannot parse the text. CURLU_NON_SUPPORT_SCHEME lets a scheme
// unknown to libcurl through, so that check_update_url can name it in its refusal.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  if (curl_api() == nullptr) return std::nullopt;
  UrlHandle h(curl_api()->url());
  // A string_view need not end in a zero byte, which url_set requires.
  const std::string text(url);
  if (!h || curl_api()->url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl out;
  // A missing part is no failure: url_get then returns an error code and `into` stays empty.
  auto part = [&](CURLUPart which, std::string& into, unsigned flags) {
    char* raw = nullptr;
    if (curl_api()->url_get(h.get(), which, &raw, flags) == CURLUE_OK && raw) {
      CurlString owned(raw);
      into = owned.get();
    }
  };
  part(CURLUPART_SCHEME, out.scheme, 0);
  part(CURLUPART_HOST, out.host, 0);
  // Fills in the scheme's default when the URL names no port: an https URL gets "443", so it has
  // the same origin as one that spells the port out.
  part(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
  part(CURLUPART_USER, out.user, 0);
  part(CURLUPART_PASSWORD, out.password, 0);
  return out;
}

std::string lower(std::string s) {
  // The lambda takes an unsigned char because tolower is undefined for a negative value, which a
  // byte from 0x80 up would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Scheme, host and port, and nothing of path, query or user. HTTPS in capitals without a port and
// https in lower case with port 443 give equal strings for the same host.
std::string origin_of(const ParsedUrl& u) {
  return lower(u.scheme) + "://" + lower(u.host) + ":" + u.port;
}

// Resolves a Location header against the URL it came from.
std::optional<std::string> resolve(std::string_view base, std::string_view location) {
  if (curl_api() == nullptr) return std::nullopt;
  UrlHandle h(curl_api()->url());
  const std::string b(base), l(location);
  // Setting a URL on a handle that already holds one resolves the new text against the old: with a
  // base path of /a/b, "next" leads to /a/next, while an absolute URL replaces the base. The base
  // must therefore be set first.
  if (curl_api()->url_set(h.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_api()->url_set(h.get(), CURLUPART_URL, l.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_api()->url_get(h.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw)
    return std::nullopt;
  CurlString owned(raw);
  return std::string(owned.get());
}

// Passes tab and the bytes 0x20 to 0x7E. Carriage return and line feed fail, so a value cannot
// begin a second header line; an empty value passes.
bool valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
}

// The count returned must equal the bytes offered: libcurl takes any other as a failed write and
// ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The target of on_capped_body; it borrows the response's string, which must outlive the transfer.
struct CappedBody {
  std::string* body;
  std::size_t max;
};

std::size_t on_capped_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* capped = static_cast<CappedBody*>(user);
  // With a maximum of 10 and 8 bytes held, a chunk of 2 is taken and a chunk of 3 ends the
  // transfer, with nothing of that chunk kept.
  if (capped->body->size() + size * n > capped->max) return 0;  // aborts the transfer
  capped->body->append(data, size * n);
  return size * n;
}

// libcurl calls this once for each line of the head. A line without a colon, such as the blank one
// at the end, is passed over. Names are stored in lower case, on which header_value and get rely,
// and a repeated header gives an entry each time.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    // libcurl hands over the line with its CR and LF still on it; left in place they would end up
    // in values such as a redirect target.
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    headers->emplace_back(std::move(name), std::string(value));
  }
  return size * n;
}

// 304 tells a client to use the copy it has and names no new place, so it is handed over like an
// ordinary answer.
bool is_redirect_status(long status) {
  return status >= 300 && status < 400 && status != 304;
}

// Compares exactly, so `name` must be in lower case, as on_header stores the keys. Of repeated
// headers the first is returned.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A redirect's own body is never used; past this much it is not worth reading.
constexpr std::size_t kRedirectBodyLimit = 65536;

// The state of one hop, made anew for each, with pointers into the locals of stream(). Until
// start() runs, both head_done and redirect are false; it then sets exactly one of them, and that
// tells where the body goes.
struct StreamState {
  CURL* curl = nullptr;
  const StreamRequest* request = nullptr;
  const Headers* headers = nullptr;
  bool head_done = false;
  bool redirect = false;
  std::size_t redirect_body = 0;
  std::optional<Error> handler_error;

  // Decides, once the head is complete, whether this response is followed or handed over.
  bool start(long status) {
    // A redirect status without a Location has nowhere to lead, so it goes to the caller's handler
    // as a final response.
    if (is_redirect_status(status) && header_value(*headers, "location")) {
      redirect = true;
      return true;
    }
    // Set before the handler runs, so that on_head is called at most once for a response, whatever
    // it returns.
    head_done = true;
    if (request->on_head) {
      if (auto accepted = request->on_head(status, *headers); !accepted) {
        handler_error = std::move(accepted).error();
        return false;
      }
    }
    return true;
  }
};

std::size_t on_stream_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* state = static_cast<StreamState*>(user);
  const std::size_t length = size * n;
  // libcurl delivers the head before any body, so the first chunk is the point at which status and
  // headers are complete. A response with an empty body does not come here; stream() calls start()
  // for it afterwards.
  if (!state->head_done && !state->redirect) {
    long status = 0;
    curl_api()->easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!state->start(status)) return 0;
  }
  if (state->redirect) {
    state->redirect_body += length;
    // 65536 bytes in all still pass. One more returns 0, which ends the transfer with a write
    // error, and stream() reports that as a failure while connecting.
    return state->redirect_body > kRedirectBodyLimit ? 0 : length;
  }
  if (state->request->on_chunk) {
    if (auto accepted = state->request->on_chunk(std::string_view(data, length)); !accepted) {
      // libcurl would report only a failed write, so the handler's own error is kept here for
      // stream() to return.
      state->handler_error = std::move(accepted).error();
      return 0;
    }
  }
  return length;
}

// The abort gives CURLE_ABORTED_BY_CALLBACK, which transfer_failure turns into words about the
// stop when one was requested.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const TransferStop*>(user)->requested() ? 1 : 0;  // non-zero aborts
}

// A plain connection to a loopback port carries what is sent in the clear to whatever holds the
// port, and any account of this machine may hold one: the socket the listener accepted must be
// this account's, or root's. libcurl calls this after the connect and before the request is sent.
struct LoopbackOwnerCheck {
  // Once set, the request must not be reported in libcurl's words. set_up_transfer may fill it
  // before the transfer starts, check_loopback_owner during it.
  std::optional<std::string> refusal;
};

// The endpoint of a numeric address libcurl reports, with its port.
std::optional<platform::local_boundary::TcpEndpoint> numeric_endpoint(const char* address,
                                                                      int port) {
  // The range is tested before the cast to 16 bits, which would otherwise turn 65537 into port 1.
  if (address == nullptr || port <= 0 || port > 65535) return std::nullopt;
  return platform::local_boundary::numeric_tcp_endpoint(address, static_cast<std::uint16_t>(port));
}

// libcurl gives the connection's two ends: the socket at the other end is looked up by them.
int check_loopback_owner(void* user, char* remote_address, char* local_address, int remote_port,
                         int local_port) {
  namespace boundary = platform::local_boundary;
  // A connection that leaves this machine passes, as the socket at its other end has no owner to
  // look up here.
  if (remote_address == nullptr || !is_loopback_host(remote_address)) return CURL_PREREQFUNC_OK;
  auto* check = static_cast<LoopbackOwnerCheck*>(user);
  const auto remote = numeric_endpoint(remote_address, remote_port);
  const auto local = numeric_endpoint(local_address, local_port);
  // An end that cannot be read refuses the request, as does an owner that cannot be found below:
  // not knowing counts as a refusal.
  if (!remote || !local) {
    check->refusal = fmt::format(
        "cannot tell which account holds port {} on this machine (the connection's addresses "
        "are unknown), so nothing was sent",
        remote_port);
    // Aborting here gives the same code as a requested stop, so callers look at the refusal before
    // they look at the result code.
    return CURL_PREREQFUNC_ABORT;
  }
  // Both ends are needed: many sockets may share the listener's port, and the pair of addresses
  // singles out the one that accepted this connection.
  const auto owner = boundary::peer_socket_owner(*local, *remote);
  if (!owner) {
    check->refusal = fmt::format(
        "cannot tell which account holds port {} on this machine ({}), so nothing was sent",
        remote_port, owner.error().message);
    return CURL_PREREQFUNC_ABORT;
  }
  if (boundary::socket_owner_passes(boundary::SocketUse::dial, *owner)) return CURL_PREREQFUNC_OK;
  check->refusal =
      boundary::port_held_by_another_account(remote_port, *owner) + ", so nothing was sent to it";
  return CURL_PREREQFUNC_ABORT;
}

// Whether the proxy variables (which libcurl itself reads) name a proxy: then they alone decide.
bool proxy_variable_set() {
  // A variable that is set but empty counts as absent. One name is enough whatever the request's
  // scheme: with only https_proxy set, an http request does not use the system's proxy either.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const auto value = platform::environment_value(name); value && !value->empty()) {
      return true;
    }
  }
  return false;
}

// With no proxy variable, the proxy the user set in the system's settings takes the request,
// unless it bypasses it. The proxy is the user's own setting, which may be on this machine: its
// address passes the send door as one the user named. Why it cannot be used, when it cannot.
std::optional<std::string> use_system_proxy(CURL* c, const std::string& url, SendDoor& door) {
  // None means that the transfer may go on, with or without a proxy; a text means that it must not
  // start.
  if (proxy_variable_set()) return std::nullopt;
  const auto settings = platform::system_proxy_settings();
  const auto parsed = parse_url(url);
  if (!settings || !parsed) return std::nullopt;
  // There are three outcomes: an error whose words are passed on, no proxy for this URL, which
  // leaves the connection direct, or the proxy to set.
  auto proxy = system_proxy_for(*settings, lower(parsed->scheme), parsed->host);
  if (!proxy) return proxy.error().message;
  if (!*proxy) return std::nullopt;
  if (curl_api()->easy_setopt(c, CURLOPT_PROXY, (*proxy)->c_str()) != CURLE_OK) {
    return "this libcurl cannot go through the system's proxy";
  }
  // libcurl now connects to the proxy's address, and that is what the door judges. The naming of
  // the hop itself, a peer's after a redirect, is replaced for that reason.
  door.named_by = net::NamedBy::user;
  door.this_machine_too = true;
  return std::nullopt;
}

// Both in milliseconds, and both long because setopt is variadic and reads a long for these
// options. libcurl takes 0 for the whole transfer as no limit at all.
struct TransferLimits {
  long connect_ms;
  long whole_ms;
};

// What every transfer shares: who asks, its time bounds, http(s) only with redirects left to our
// own code, no signals, and its stop looked at while it runs (libcurl calls back at least once a
// second, also while it waits for a silent peer).
void set_up_transfer(CURL* c, const std::string& url, const HttpClient::Settings& settings,
                     TransferLimits limits, curl_slist* headers, LoopbackOwnerCheck& owner,
                     SendDoor& door) {
  // libcurl copies the strings given here, such as the URL and the user agent. The header list,
  // the owner check, the door and the stop are kept by address, so the caller must hold them until
  // the transfer ends.
  curl_api()->easy_setopt(c, CURLOPT_URL, url.c_str());
  if (const auto parsed = parse_url(url); parsed && is_loopback_host(parsed->host)) {
    // A request to this machine goes to this machine: a proxy (the variables' too, which libcurl
    // reads itself) would get its token and answer for the port whose holder is checked.
    curl_api()->easy_setopt(c, CURLOPT_PROXY, "");
  } else if (auto refused = use_system_proxy(c, url, door)) {
    // Put where the loopback check puts its own refusal, so callers have one place to look; they
    // then skip the transfer.
    owner.refusal = std::move(refused);
  }
  // Every plain connection to a loopback address is checked, whatever name led to it; an https
  // one is answered for by its certificate.
  if (const auto parsed = parse_url(url); !parsed || lower(parsed->scheme) != "https") {
    // A libcurl without the pre-request callback (older than 7.80) cannot have the check made:
    // nothing is sent, as for a port whose holder is unknown.
    if (curl_api()->easy_setopt(c, CURLOPT_PREREQFUNCTION, check_loopback_owner) != CURLE_OK ||
        curl_api()->easy_setopt(c, CURLOPT_PREREQDATA, &owner) != CURLE_OK) {
      owner.refusal =
          "cannot tell which account holds a port on this machine (this libcurl has no "
          "pre-request callback), so nothing was sent";
    }
  }
  if (!settings.user_agent.empty())
    curl_api()->easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_api()->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
  curl_api()->easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.whole_ms);
  // A redirect comes back as an ordinary response, and the loops in get and stream judge its
  // target before anything is sent there.
  curl_api()->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_api()->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this libcurl may use signals to time out name lookups, which does not go well with
  // several threads.
  curl_api()->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_api()->easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_api()->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_api()->easy_setopt(c, CURLOPT_XFERINFODATA, &settings.stop);
  // Progress calls are off by default; without this line on_progress would not run and a stop
  // would go unnoticed.
  curl_api()->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

// Seconds to milliseconds: a connect timeout of 30 becomes 30000.
TransferLimits limits_of(const HttpClient::Settings& settings) {
  return {settings.connect_timeout_seconds * 1000, settings.request_timeout_seconds * 1000};
}

std::string transfer_failure(CURLcode rc, const TransferStop& stop) {
  // The result code alone does not tell a stop, since other callbacks abort with it too; the stop
  // itself is asked as well.
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.requested()) return "the transfer was stopped";
  return curl_api()->easy_strerror(rc);
}

// A failed transfer's words: the door's refusal when it refused every address, else libcurl's.
std::string failure_text(CURLcode rc, const SendDoor& door, const TransferStop& stop) {
  // The refusal is used only when no connection was made. If one address was refused but another
  // connected and the transfer failed later, the reason is libcurl's.
  if (rc == CURLE_COULDNT_CONNECT && door.refusal) return *door.refusal;
  return transfer_failure(rc, stop);
}

}  // namespace

// The desktop app puts its own name first, as in "korvel-app/V (os-arch) korvel-self-update/V";
// otherwise the text is "korvel-self-update/V (os-arch)".
std::string http_user_agent(bool desktop_app) {
  const std::string platform = fmt::format("{}-{}", build_info::kOsName, build_info::kArch);
  const std::string updater = fmt::format("korvel-self-update/{}", build_info::kVersion);
  if (desktop_app)
    return fmt::format("korvel-app/{} ({}) {}", build_info::kVersion, platform, updater);
  return fmt::format("{} ({})", updater, platform);
}

// Accepts https to any host and plain http to a loopback host. The scheme is lowered before it is
// judged, so its spelling does not matter.
Status<> check_update_url(std::string_view url) {
  // Without libcurl no URL is read: the reason is that, not the URL's scheme.
  if (curl_api() == nullptr) return Error{std::string(curl_missing_words())};
  auto parsed = parse_url(url);
  if (!parsed) return Error{fmt::format("invalid update URL {}", url)};
  const std::string scheme = lower(parsed->scheme);
  if (scheme == "https") return Unit{};
  if (scheme == "http") {
    if (!parsed->host.empty() && is_loopback_host(parsed->host)) return Unit{};
    return Error{
        fmt::format("refusing plain-http update URL {}: use https (plain http is allowed only for "
                    "a loopback host)",
                    url)};
  }
  return Error{
      fmt::format("refusing update URL {}: unsupported scheme {}, use https", url, scheme)};
}

// `visited` counts the URLs requested so far, the first included. A target meets the same rule as
// an update URL, so an https server can lead to plain http only on a loopback host.
Status<> update_redirect_policy(std::string_view target, std::size_t visited) {
  if (visited > kMaxRedirects) return Error{fmt::format("more than {} redirects", kMaxRedirects)};
  return check_update_url(target);
}

// Each turn of the loop is one hop with its own handle, headers and response, so nothing of a
// redirect's answer is left in the one returned. The first URL has to parse; each later one must
// also pass update_redirect_policy.
Result<Response> HttpClient::get(std::string_view url, const RequestOptions& options) const {
  if (curl_api() == nullptr) return Error{std::string(curl_missing_words())};
  std::string current(url);
  auto first = parse_url(current);
  if (!first) return Error{fmt::format("invalid URL {}", url)};
  // Fixed before the loop: the token is bound to where the request began, not to the previous hop.
  // A chain that leaves this origin loses the token, and gets it back if it returns.
  const std::string first_origin = origin_of(*first);
  std::size_t visited = 1;
  HopNaming naming;
  for (;;) {
    SendDoor door{naming.named_by, naming.this_machine_too, std::nullopt};
    EasyHandle curl = new_easy_handle(door);
    if (!curl) return Error{"the HTTP client could not be built"};
    Response response;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
      // The list must be released before the append: slist_append returns the same head for a list
      // that has entries, and reset would free it while it is in use. With no list yet, null
      // starts a new one.
      headers.reset(curl_api()->slist_append(headers.release(), line.c_str()));
    };
    for (const auto& [name, value] : options.headers) add_header(name + ": " + value);
    auto here = parse_url(current);
    // A different scheme, host or port is enough to drop the token, so a redirect to another port
    // of the same host goes without it.
    if (options.authorization && here && origin_of(*here) == first_origin) {
      add_header("Authorization: " + options.authorization->expose());
    }
    CURL* c = curl.get();
    LoopbackOwnerCheck owner;
    set_up_transfer(c, current, settings_, limits_of(settings_), headers.get(), owner, door);
    curl_api()->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_api()->easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_api()->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_api()->easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    // A refusal made during set-up means the transfer is not started at all; the code stands in
    // for a result, and the refusal is what gets reported.
    const CURLcode rc = owner.refusal ? CURLE_ABORTED_BY_CALLBACK : curl_api()->easy_perform(c);
    if (owner.refusal)
      return Error{fmt::format("request to {} failed: {}", current, *owner.refusal)};
    if (rc != CURLE_OK) {
      return Error{
          fmt::format("request to {} failed: {}", current, failure_text(rc, door, settings_.stop))};
    }
    curl_api()->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.final_url = current;
    const bool redirect = response.status >= 300 && response.status < 400 && response.status != 304;
    std::string location;
    for (const auto& [name, value] : response.headers) {
      if (name == "location") location = value;
    }
    // A redirect status without a Location, and 304, are answers for the caller to judge and not
    // errors.
    if (!redirect || location.empty()) return response;
    auto target = resolve(current, location);
    if (!target) return Error{fmt::format("invalid redirect target {}", location)};
    KORVEL_TRY(update_redirect_policy(*target, visited));
    ++visited;
    // Read from the handle that answered, which is destroyed at the end of this turn.
    naming = redirect_naming(c);
    current = std::move(*target);
  }
}

// Returns the final status; the body has gone to on_chunk by then. A failure's stage tells how far
// it came: connecting until a head is handed over, body after that, and handler when one of the
// caller's callbacks refused.
Result<long, StreamFailure> HttpClient::stream(std::string_view url,
                                               const StreamRequest& request) const {
  using Stage = StreamFailure::Stage;
  if (curl_api() == nullptr) {
    return StreamFailure{Stage::connecting, Error{std::string(curl_missing_words())}};
  }
  // Taken once, before the loop, because whole_limit covers all the hops together.
  const auto started = std::chrono::steady_clock::now();
  // None when the text has no readable origin, and then no hop carries the token.
  const std::optional<std::string> token_origin = url_origin(request.token_origin);
  std::string current(url);
  if (auto allowed = check_update_url(current); !allowed) {
    return StreamFailure{Stage::connecting, std::move(allowed).error()};
  }
  std::size_t visited = 1;
  HopNaming naming;
  for (;;) {
    SendDoor door{naming.named_by, naming.this_machine_too, std::nullopt};
    EasyHandle curl = new_easy_handle(door);
    if (!curl) return StreamFailure{Stage::connecting, Error{"the HTTP client could not be built"}};
    Headers headers;
    std::unique_ptr<curl_slist, SlistDeleter> header_lines;
    const auto here = url_origin(current);
    if (request.authorization && token_origin && here == token_origin) {
      const std::string line = "Authorization: " + request.authorization->expose();
      header_lines.reset(curl_api()->slist_append(nullptr, line.c_str()));
    }
    for (const auto& line : request.header_lines) {
      header_lines.reset(curl_api()->slist_append(header_lines.release(), line.c_str()));
    }
    long limit_ms = settings_.request_timeout_seconds * 1000;
    if (request.whole_limit) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      // The hops share the limit: of 60 seconds, a first hop that took 45 leaves 15000 ms for the
      // next. When it is given, it replaces the settings' request timeout.
      limit_ms = static_cast<long>((*request.whole_limit - spent).count());
      // Zero has to be caught here, as libcurl would take it for no limit. The words are those
      // libcurl uses for its own timeout.
      if (limit_ms <= 0) {
        return StreamFailure{Stage::connecting, Error{"Timeout was reached"}};
      }
    }
    StreamState state;
    state.curl = curl.get();
    state.request = &request;
    state.headers = &headers;
    CURL* c = curl.get();
    LoopbackOwnerCheck owner;
    // The connect bound may not exceed what is left of the whole: with 15000 ms left and a connect
    // timeout of 30 seconds, connecting gets 15000 ms.
    set_up_transfer(c, current, settings_,
                    {std::min(limit_ms, settings_.connect_timeout_seconds * 1000), limit_ms},
                    header_lines.get(), owner, door);
    curl_api()->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_api()->easy_setopt(c, CURLOPT_WRITEDATA, &state);
    curl_api()->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_api()->easy_setopt(c, CURLOPT_HEADERDATA, &headers);
    const CURLcode rc = owner.refusal ? CURLE_ABORTED_BY_CALLBACK : curl_api()->easy_perform(c);
    if (owner.refusal) return StreamFailure{Stage::connecting, Error{*owner.refusal}};
    // Comes before the test of rc: a handler's refusal makes the write callback fail, and
    // libcurl's words for that would hide the handler's error.
    if (state.handler_error) return StreamFailure{Stage::handler, std::move(*state.handler_error)};
    if (rc != CURLE_OK) {
      return StreamFailure{state.head_done ? Stage::body : Stage::connecting,
                           Error{failure_text(rc, door, settings_.stop)}};
    }
    long status = 0;
    curl_api()->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // With an empty body on_stream_body has not run, so the head is judged here and on_head is
    // still called.
    if (!state.head_done && !state.redirect && !state.start(status)) {
      return StreamFailure{Stage::handler, std::move(*state.handler_error)};
    }
    if (!state.redirect) return status;
    // The value is present: start() sets redirect only after it has found a Location.
    const std::string location = *header_value(headers, "location");
    auto target = resolve(current, location);
    if (!target) {
      return StreamFailure{Stage::connecting,
                           Error{fmt::format("invalid redirect target {}", location)}};
    }
    if (auto allowed = update_redirect_policy(*target, visited); !allowed) {
      return StreamFailure{Stage::connecting, std::move(allowed).error()};
    }
    ++visited;
    naming = redirect_naming(c);
    current = std::move(*target);
  }
}

// None also for a URL without a host, so two such URLs cannot pass for the same origin.
std::optional<std::string> url_origin(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  return origin_of(*parsed);
}

// 404 gives "404 Not Found"; a status that is not in the table, such as 418, gives the bare
// number.
std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {{200, "OK"},
                                                                   {201, "Created"},
                                                                   {204, "No Content"},
                                                                   {301, "Moved Permanently"},
                                                                   {302, "Found"},
                                                                   {304, "Not Modified"},
                                                                   {307, "Temporary Redirect"},
                                                                   {308, "Permanent Redirect"},
                                                                   {400, "Bad Request"},
                                                                   {401, "Unauthorized"},
                                                                   {403, "Forbidden"},
                                                                   {404, "Not Found"},
                                                                   {405, "Method Not Allowed"},
                                                                   {408, "Request Timeout"},
                                                                   {410, "Gone"},
                                                                   {429, "Too Many Requests"},
                                                                   {500, "Internal Server Error"},
                                                                   {501, "Not Implemented"},
                                                                   {502, "Bad Gateway"},
                                                                   {503, "Service Unavailable"},
                                                                   {504, "Gateway Timeout"}};
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{}", status);
}

// False for a URL that cannot be parsed, which includes every URL when libcurl is not loaded.
bool is_loopback_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && !parsed->host.empty() && is_loopback_host(parsed->host);
}

Result<std::string> check_local_http_base(std::string_view base) {
  auto parsed = parse_url(base);
  if (!parsed) {
    return make_error(fmt::format("invalid daemon URL {}: the address does not parse", base));
  }
  // All of these must hold, so an https URL is refused here even when it names this machine, and
  // so is one that carries a user or a password.
  if (lower(parsed->scheme) != "http" || !parsed->user.empty() || !parsed->password.empty() ||
      parsed->host.empty() || !is_loopback_host(parsed->host)) {
    return make_error(fmt::format(
        "refusing to send the node token to {}: client downloads over HTTP go only to a daemon "
        "on this device",
        base));
  }
  // The text is returned as it was given, less its trailing slashes, so that a path starting with
  // a slash can be added without doubling it.
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool is_https_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && lower(parsed->scheme) == "https";
}

// Makes one request. A redirect comes back as a response with its status and headers, so the token
// goes to the given URL alone and needs no comparison of origins.
Result<Response> HttpClient::send(std::string_view method, std::string_view url,
                                  const std::optional<std::string>& json_body,
                                  const RequestOptions& options, std::size_t max_body) const {
  if (curl_api() == nullptr) return Error{std::string(curl_missing_words())};
  SendDoor door;
  EasyHandle curl = new_easy_handle(door);
  if (!curl) return Error{"the HTTP client could not be built"};
  const std::string target(url), verb(method);
  Response response;
  // A body larger than max_body fails the request; it is not cut short and returned.
  CappedBody capped{&response.body, max_body};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    headers.reset(curl_api()->slist_append(headers.release(), line.c_str()));
  };
  for (const auto& [name, value] : options.headers) add_header(name + ": " + value);
  if (options.authorization) add_header("Authorization: " + options.authorization->expose());
  if (json_body) add_header("Content-Type: application/json");
  CURL* c = curl.get();
  LoopbackOwnerCheck owner;
  set_up_transfer(c, target, settings_, limits_of(settings_), headers.get(), owner, door);
  curl_api()->easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  // CURLOPT_CUSTOMREQUEST changes only the word sent. Without NOBODY libcurl would still wait for
  // the body that an answer to HEAD does not have.
  if (verb == "HEAD") curl_api()->easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (json_body) {
    // libcurl keeps this pointer and does not copy the data; the caller's string outlives the
    // transfer, which ends within this call.
    curl_api()->easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
    // With the size given, libcurl does not look for a terminating zero, so the body may contain
    // one. The cast matters because setopt reads a curl_off_t from its variadic argument.
    curl_api()->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(json_body->size()));
  }
  curl_api()->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_capped_body);
  curl_api()->easy_setopt(c, CURLOPT_WRITEDATA, &capped);
  curl_api()->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_api()->easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  const CURLcode rc = owner.refusal ? CURLE_ABORTED_BY_CALLBACK : curl_api()->easy_perform(c);
  if (owner.refusal) return Error{*owner.refusal};
  if (rc != CURLE_OK) return Error{failure_text(rc, door, settings_.stop)};
  curl_api()->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.final_url = target;
  return response;
}

// The client and its token are returned side by side; the client does not hold the token, and a
// caller passes it with each request that should carry it.
Result<HttpClientWithAuth> build_http_client(std::optional<std::string_view> token,
                                             bool desktop_app, TransferStop stop) {
  const std::string agent = http_user_agent(desktop_app);
  if (!valid_header_value(agent)) return Error{"encode update User-Agent"};
  HttpClientWithAuth out;
  if (token) {
    std::string bearer = fmt::format("Bearer {}", *token);
    // A token with a line break or a byte outside ASCII is refused here, before any request, and
    // the message does not repeat it.
    if (!valid_header_value(bearer)) {
      return Error{"invalid bearer token (cannot encode as header): failed to parse header value"};
    }
    // Holds the whole value, "Bearer " included; the request methods put only the header's name
    // before it.
    out.authorization.emplace(std::move(bearer));
  }
  HttpClient::Settings settings{agent};
  settings.stop = std::move(stop);
  out.client = std::make_shared<const HttpClient>(std::move(settings));
  return out;
}

// The command line's form: the user agent is the updater's, without the desktop app's name.
Result<HttpClientWithAuth> http_client(std::optional<std::string_view> token, TransferStop stop) {
  return build_http_client(token, false, std::move(stop));
}

}  // namespace korvel::http
