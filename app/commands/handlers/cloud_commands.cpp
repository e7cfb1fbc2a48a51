// The cloud account: the token and sign-in in the account file, the device's identity, the
// OAuth sign-in (PKCE, S256) and its code exchange, authenticated requests to the account
// service with its token rotation, and the usage-data relay.

#include <fmt/format.h>

#include <chrono>

#include "app/commands/gen/cloud_commands.h"
#include "app/log/app_log.h"
#include "app/state/cloud_request.h"
#include "app/stores/cloud_account.h"
#include "app/waits/off_worker.h"
#include "core/build_info.h"
#include "core/secure_random.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "platform/environment_variables.h"
#include "protocol/json/text_writer.h"
#include "protocol/json/uuid.h"
#include "release/http/http_client.h"

namespace korvel::app {
namespace {

// Age limit of a begun sign-in: the code exchange refuses one whose age is greater than this, so
// 600 seconds still passes and 601 does not.
constexpr std::int64_t kSignInSeconds = 600;
constexpr long kRequestSeconds = 20;
constexpr long kUsageDataSeconds = 10;

// Builds a fresh store on each call and holds no turn itself. The handlers take the account's turn
// on its file before they read or write through it.
CloudAccountStore store_of(const handlers::CloudOwners& owners) {
  return CloudAccountStore::at(owners.paths.cloud_account_file(),
                               owners.store_locks.cloud_account_keyring());
}

// Wall-clock time, because created_at is kept in the account store and may be compared by a later
// run, where a steady clock's reading would mean nothing.
std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 32 bytes of two random UUIDs, base64url without padding: 43 characters.
std::string two_uuid_text() {
  // Each UUID fills 16 of the 32 bytes. At 6 bits a character, 256 bits need 43 characters, the
  // shortest code verifier PKCE accepts.
  const auto a = crypto::random_uuid_bytes(), b = crypto::random_uuid_bytes();
  std::uint8_t bytes[32];
  std::copy(a.begin(), a.end(), bytes);
  std::copy(b.begin(), b.end(), bytes + 16);
  return base64url_encode_unpadded(bytes);
}

// HOSTNAME is asked only when COMPUTERNAME is absent or not valid UTF-8; the text ends up in JSON,
// so invalid bytes must not pass. A name that is blank after trimming gives the system's name with
// "-device" appended.
std::string host_name() {
  auto chosen = platform::environment_value("COMPUTERNAME");
  if (!chosen || !is_valid_utf8(*chosen)) chosen = platform::environment_value("HOSTNAME");
  std::string name = chosen && is_valid_utf8(*chosen) ? trim_white_space(*chosen) : "";
  return name.empty() ? std::string(build_info::kOsName) + "-device" : name;
}

// The base address is checked each time it is read, so a refused one ends the command before a
// request is built from it.
Result<std::string> checked_base_url() {
  std::string base = cloud_service_base_url();
  if (auto ok = check_cloud_url(base); !ok) return std::move(ok.error());
  return base;
}

// Made anew for each request, because the stop belongs to that one call. Without the agent, the
// user agent setting is left empty.
http::HttpClient client(bool with_agent, long seconds, const http::TransferStop& stop) {
  return http::HttpClient(http::HttpClient::Settings{
      with_agent ? cloud_user_agent() : std::string(), 10, seconds, stop});
}

// A method token of RFC 9110: visible characters other than separators.
bool is_method_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Control characters, the space, DEL and bytes beyond ASCII go first, so a line break cannot
    // reach the request line; the separators are looked up after that.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A path under /api/ with no "." or ".." segment (it would leave the API once normalised).
bool path_is_safe(std::string_view path) {
  // Starts behind the leading slash, which the caller has already checked. For "/api/../x" the
  // segments are "api", then "..", which is refused.
  std::size_t start = 1;
  // Equality is allowed for a path that ends in a slash: "/api/" reaches start 5 with size 5, and
  // substr gives an empty segment there instead of throwing.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/?#", start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (segment == "." || segment == ".." || segment == "%2e" || segment == "%2E" ||
        segment == "%2e%2e" || segment == "%2E%2E" || segment == ".%2e" || segment == "%2e.") {
      return false;
    }
    // Only a slash leads to another segment. A "?" or "#" ends the path, so dots in a query, as in
    // "/api/x?next=../y", are not looked at.
    if (end == std::string_view::npos || path[end] != '/') break;
    start = end + 1;
  }
  return true;
}

// Posts without the account's token and without a user agent. Any HTTP status counts as an answer,
// so a 503 is returned as the number 503; only a request that got no response is an error. The
// response body is dropped.
Answer send_usage_data(WaitingCommandScope& scope, ServiceCalls& service, const std::string& path,
                       const std::string& body) {
  auto base = checked_base_url();
  if (!base) return Answer::error(base.error().full_text());
  auto response = off_worker(scope, service, [&](const http::TransferStop& stop) {
    return client(false, kUsageDataSeconds, stop).send("POST", *base + path, body);
  });
  if (!response) return Answer::error("usage data request failed: " + response.error().full_text());
  return Answer::json_text(std::to_string(response->status));
}

}  // namespace

namespace handlers {

// Tells the front end only whether a token is stored; the token itself is not part of the answer.
Answer run(const desktop::CloudHasTokenArgs&, WaitingCommand& context, const CloudOwners& owners) {
  // The turn lasts until the handler returns, so this read cannot fall between the read and the
  // write of another command that holds it.
  auto turn = owners.store_locks.take_cloud_account_turn(context.scope, store_of(owners).file);
  if (!turn) return Answer::error(turn.error().full_text());
  auto account = store_of(owners).read(context.scope);
  if (!account) return Answer::error(account.error().full_text());
  return Answer::json_text(account->token ? "true" : "false");
}

Answer run(const desktop::CloudClearTokenArgs&, WaitingCommand& context,
           const CloudOwners& owners) {
  auto turn = owners.store_locks.take_cloud_account_turn(context.scope, store_of(owners).file);
  if (!turn) return Answer::error(turn.error().full_text());
  const auto store = store_of(owners);
  // Signing out is the user's choice to leave a sign-in this session cannot open.
  auto account = store.read_recovering(context.scope, ForeignKey::set_aside);
  if (!account) return Answer::error(account.error().full_text());
  account->token.reset();
  // The pending sign-in goes together with the token: a code exchange begun after this finds none
  // and stores no new token. The install_id is not touched here.
  account->pending_oauth.reset();
  if (auto written = store.write(*account, context.scope); !written)
    return Answer::error(written.error().full_text());
  return Answer::null();
}

// Keeps the verifier in the account store and hands out only its challenge and the state. A second
// call replaces the pending sign-in, so the callback of the earlier one then fails on its state.
Answer run(const desktop::CloudBeginOauthArgs& args, WaitingCommand& context,
           const CloudOwners& owners) {
  if (args.client != "korvel" && args.client != "olmet") {
    return Answer::error("unsupported OAuth client");
  }
  const std::string verifier = two_uuid_text();
  // S256 hashes the verifier's 43 characters as text, not the 32 bytes behind them. The 32-byte
  // digest again encodes to 43 characters.
  const auto digest = crypto::sha256(verifier);
  const std::string challenge = base64url_encode_unpadded(digest);
  // Drawn separately from the verifier, because the state travels through the browser and must
  // reveal nothing about it.
  const std::string state_text = two_uuid_text();
  {
    auto turn = owners.store_locks.take_cloud_account_turn(context.scope, store_of(owners).file);
    if (!turn) return Answer::error(turn.error().full_text());
    const auto store = store_of(owners);
    auto account = store.read_recovering(context.scope);
    if (!account) return Answer::error(account.error().full_text());
    account->pending_oauth = PendingOAuth{args.client, verifier, state_text, unix_seconds()};
    // Saved before the challenge is answered: the exchange needs this verifier, and without it the
    // sign-in could not be finished.
    if (auto written = store.write(*account, context.scope); !written) {
      return Answer::error(written.error().full_text());
    }
  }
  return Answer::json_text("{\"code_challenge\":" + json::quoted(challenge) +
                           ",\"state\":" + json::quoted(state_text) + "}");
}

Answer run(const desktop::GetDeviceInfoArgs&, WaitingCommand& context, const CloudOwners& owners) {
  std::string install_id;
  {
    auto turn = owners.store_locks.take_cloud_account_turn(context.scope, store_of(owners).file);
    if (!turn) return Answer::error(turn.error().full_text());
    const auto store = store_of(owners);
    auto account = store.read(context.scope);
    if (!account) return Answer::error(account.error().full_text());
    // Made on first use and kept. Reading and writing under one turn keeps two calls from each
    // storing a different id.
    if (!account->install_id) {
      account->install_id = crypto::random_uuid_text();
      // A failed write is an error, because a fingerprint from an unsaved id would differ on the
      // next call.
      if (auto written = store.write(*account, context.scope); !written) {
        return Answer::error(written.error().full_text());
      }
    }
    install_id = *account->install_id;
  }
  // The prefix is part of the hashed text: changing it would give every installation a new
  // fingerprint.
  const std::string fingerprint = crypto::sha256_hex("olmet-device:" + install_id);
  return Answer::json_text(fmt::format(
      "{{\"fingerprint\":{},\"platform\":{},\"hostname\":{}}}", json::quoted(fingerprint),
      json::quoted(fmt::format("{}-{}", build_info::kOsName, build_info::kArch)),
      json::quoted(host_name())));
}

// Runs in three steps: check the pending sign-in under a turn, ask the service with no turn held,
// then take a second turn to store the token. The pending sign-in stays stored until the token is
// saved, so a failed request can be tried again within the time limit.
Answer run(const desktop::CloudExchangeOauthCodeArgs& args, WaitingCommand& context,
           const CloudOwners& owners) {
  // The form of 32 bytes in unpadded base64url. The cast matters, since isalnum is undefined for
  // negative char values.
  const bool code_ok =
      args.code.size() == 43 && std::all_of(args.code.begin(), args.code.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
      });
  if (!code_ok) return Answer::error("invalid authorization code");
  const auto store = store_of(owners);
  PendingOAuth pending;
  {
    // This turn ends with the block, before the request goes out, so other account commands do not
    // wait on the network.
    auto turn = owners.store_locks.take_cloud_account_turn(context.scope, store_of(owners).file);
    if (!turn) return Answer::error(turn.error().full_text());
    auto account = store.read(context.scope);
    if (!account) return Answer::error(account.error().full_text());
    if (!account->pending_oauth) return Answer::error("no OAuth sign-in is pending");
    // A callback with another state is refused, but the pending sign-in is kept, so the right
    // callback can still complete it.
    if (account->pending_oauth->state != args.state) {
      return Answer::error("OAuth callback state did not match");
    }
    if (unix_seconds() - account->pending_oauth->created_at > kSignInSeconds) {
      // The expired sign-in is removed from the store as well, so a repeated callback is told that
      // none is pending.
      account->pending_oauth.reset();
      if (auto written = store.write(*account, context.scope); !written) {
        return Answer::error(written.error().full_text());
      }
      return Answer::error("OAuth sign-in expired; please try again");
    }
    pending = *account->pending_oauth;
  }
  auto base = checked_base_url();
  if (!base) return Answer::error(base.error().full_text());
  while (!base->empty() && base->back() == '/') base->pop_back();
  // The verifier is sent only now; the service can hash it and compare the result with the
  // challenge given at the start.
  std::string body = "{\"client\":" + json::quoted(pending.client) +
                     ",\"code\":" + json::quoted(args.code) +
                     ",\"codeVerifier\":" + json::quoted(pending.code_verifier) + "}";
  auto response =
      off_worker(context.scope, owners.http_services.account, [&](const http::TransferStop& stop) {
        return client(true, kRequestSeconds, stop).send("POST", *base + "/api/client/token", body);
      });
  if (!response)
    return Answer::error("OAuth token exchange failed: " + response.error().full_text());
  // Parsed before the status is looked at: a body that is not JSON ends the command with the
  // parser's error, whatever the status.
  auto parsed = json::parse_value(response->body);
  if (!parsed) return Answer::error(parsed.error().to_string());
  if (response->status < 200 || response->status > 299) {
    return Answer::error("OAuth sign-in could not be completed; please try again");
  }
  // Points into parsed, which must therefore live until the token is copied into the account
  // below. An empty string counts as no token.
  const json::Value* token =
      parsed->kind() == json::Kind::Object ? parsed->as_object().find("token") : nullptr;
  if (!token || token->kind() != json::Kind::String || token->as_string().empty()) {
    return Answer::error("OAuth token exchange returned no token");
  }
  auto turn = owners.store_locks.take_cloud_account_turn(context.scope, store_of(owners).file);
  if (!turn) return Answer::error(turn.error().full_text());
  // Read again, because other commands may have changed the account during the request. Writing
  // back the earlier copy would undo, for example, an install_id created meanwhile.
  auto account = store.read(context.scope);
  if (!account) return Answer::error(account.error().full_text());
  account->token = token->as_string();
  account->pending_oauth.reset();
  if (auto written = store.write(*account, context.scope); !written)
    return Answer::error(written.error().full_text());
  return Answer::null();
}

Answer run(const desktop::CloudApiArgs& args, WaitingCommand& context, const CloudOwners& owners) {
  // A path shorter than the prefix fails too: "/api" compares unequal to "/api/".
  if (args.path.compare(0, 5, "/api/") != 0)
    return Answer::error("cloud_api path must start with /api/");
  if (!path_is_safe(args.path)) {
    return Answer::error("cloud_api path must not hold \".\" or \"..\" segments");
  }
  // The address is not handed on from here; the check ends the command before cloud_request runs.
  auto base = checked_base_url();
  if (!base) return Answer::error(base.error().full_text());
  std::string method = args.method;
  // Raised to capitals first, so "get" is sent as "GET"; HTTP methods are case-sensitive.
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!is_method_token(method)) return Answer::error("invalid method: invalid HTTP method");
  std::optional<std::string> body;
  // A JSON null is treated like an absent body: the request then carries none, not the text
  // "null".
  if (args.body && !args.body->is_null()) body = json::to_compact(*args.body);
  auto answer = cloud_request(context.scope, owners.paths, owners.store_locks,
                              owners.http_services.account, context.log, method, args.path, body);
  if (!answer) return Answer::error(answer.error().full_text());
  return Answer::json_text("{\"status\":" + std::to_string(answer->status) +
                           ",\"body\":" + json::to_compact(answer->body) + "}");
}

Answer run(const desktop::TelemetrySendArgs& args, WaitingCommand& context,
           const CloudOwners& owners) {
  return send_usage_data(context.scope, owners.http_services.account, "/api/t/events",
                         json::to_compact(args.body));
}

Answer run(const desktop::TelemetryEraseArgs& args, WaitingCommand& context,
           const CloudOwners& owners) {
  // The id is parsed and written out again, so the request holds a well-formed UUID and not the
  // caller's text.
  auto id = json::parse_uuid(args.install_id);
  if (!id) return Answer::error("invalid install id: " + id.error().full_text());
  return send_usage_data(context.scope, owners.http_services.account, "/api/t/erase",
                         "{\"install_id\":" + json::quoted(json::to_string(*id)) + "}");
}

}  // namespace handlers
}  // namespace korvel::app
