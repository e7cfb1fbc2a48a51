/*
 * Sends one request to the account service in three steps: read the stored token, make the call,
 * store a rotated token. The account file's turn is taken separately for the first and last steps
 * and is not held during the network call. An HTTP error status is passed on as an answer, not as
 * an Error. Once a response has arrived, trouble with storing the token does not fail the request.
 */
#include "app/state/cloud_request.h"

#include <algorithm>

#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "app/state/store_locks.h"
#include "app/stores/cloud_account.h"
#include "app/waits/off_worker.h"
#include "release/http/http_client.h"

namespace korvel::app {
namespace {

constexpr long kRequestSeconds = 20;

// Refuses control characters other than tab, such as CR and LF, which would break the header line,
// and bytes from 0x7F up. An empty value passes.
bool visible_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b > 0x20 && b < 0x7F);
  });
}

}  // namespace

Result<CloudAnswer> cloud_request(WaitingCommandScope& scope, const StorePaths& paths,
                                  StoreLocks& locks, ServiceCalls& service, AppLog& log,
                                  const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body) {
  std::string base = cloud_service_base_url();
  if (auto ok = check_cloud_url(base); !ok) return std::move(ok.error());
  const auto store =
      CloudAccountStore::at(paths.cloud_account_file(), locks.cloud_account_keyring());
  std::optional<std::string> token;
  {
    auto turn = locks.take_cloud_account_turn(scope, store.file);
    if (!turn) return std::move(turn.error());
    auto account = store.read(scope);
    if (!account) return std::move(account.error());
    token = account->token;
  }
  // Declared outside the block below because `options` keeps a pointer to it until the request is
  // sent. Without a stored token the request goes out with no authorization.
  std::optional<http::SensitiveValue> bearer;
  http::RequestOptions options;
  if (token) {
    if (!visible_header_value(*token)) return Error{"the stored token cannot be sent as a header"};
    bearer.emplace("Bearer " + *token);
    options.authorization = &*bearer;
  }
  auto response = off_worker(scope, service, [&](const http::TransferStop& stop) {
    const http::HttpClient client({cloud_user_agent(), 10, kRequestSeconds, stop});
    return client.send(method, base + path, body, options);
  });
  if (!response) return Error{"cloud request failed: " + response.error().full_text()};
  std::optional<std::string> rotated;
  for (const auto& [name, value] : response->headers) {
    if (name == "set-auth-token") {
      // The first header of this name decides, even when its value is refused. An empty value is
      // kept here but not stored below.
      if (visible_header_value(value) || value.empty()) rotated = value;
      break;
    }
  }
  CloudAnswer answer;
  answer.status = static_cast<std::uint16_t>(response->status);
  auto parsed = json::parse_value(response->body);
  if (parsed && !response->body.empty()) answer.body = std::move(*parsed);
  const json::Value* redirect = answer.body.kind() == json::Kind::Object
                                    ? answer.body.as_object().find("twoFactorRedirect")
                                    : nullptr;
  const bool two_factor = redirect && redirect->kind() == json::Kind::Bool && redirect->as_bool();
  // A token that comes with a true twoFactorRedirect is not stored, so the account file keeps what
  // it had.
  if (rotated && !rotated->empty() && !two_factor) {
    // The account is read again because the file may have changed during the request; writing back
    // the earlier copy would undo that. A failed turn or read leaves the file as it is, without a
    // log entry.
    auto turn = locks.take_cloud_account_turn(scope, store.file);
    auto account = turn ? store.read(scope) : Result<AccountFile>(std::move(turn.error()));
    if (account) {
      account->token = *rotated;
      if (auto written = store.write(*account, scope); !written) {
        log.log(LogLevel::warn, "korvel_app_lib::commands::cloud",
                "could not store the rotated cloud token",
                {{"error", written.error().full_text()}});
      }
    }
  }
  return answer;
}

}  // namespace korvel::app
