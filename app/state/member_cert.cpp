/*
 * Gets a member certificate for a licence from the in-memory map or, failing that, by a POST to
 * the account service, whose answer is checked before it is kept. The lock is held for the lookup
 * and the store but not during the request, so two callers that miss together may both ask, and
 * the later store wins.
 */
#include "app/state/member_cert.h"

#include <fmt/format.h>

#include "app/state/cloud_request.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {
namespace {

// One day in seconds. For an expiry at 200000, a call at 113599 reuses the certificate (86401
// left) and one at 113600 asks for a new one.
constexpr std::int64_t kReuseWhileSecondsLeft = 86400;

const json::Value* text_member(const json::Value& body, std::string_view key) {
  if (body.kind() != json::Kind::Object) return nullptr;
  const json::Value* value = body.as_object().find(key);
  return value && value->kind() == json::Kind::String ? value : nullptr;
}

}  // namespace

Result<MemberCert> read_member_cert_response(std::uint16_t status, const json::Value& body) {
  const json::Value* token = text_member(body, "token");
  const json::Value* expires = text_member(body, "expiresAt");
  std::optional<json::Timestamp> expires_at;
  if (expires) {
    // A date that does not parse leaves `expires_at` empty, which turns even a 200 answer into the
    // error below.
    if (auto parsed = json::parse_timestamp(expires->as_string())) expires_at = *parsed;
  }
  if (status == 200 && token && expires_at) {
    return MemberCert{std::string(token->as_string()), *expires_at};
  }
  const json::Value* message = text_member(body, "statusMessage");
  const std::string reason =
      message ? std::string(message->as_string()) : fmt::format("HTTP {}", status);
  return Error{fmt::format(
      "Team member sign-in failed: {}. Sign in to your Korvel account and try again.", reason)};
}

Result<MemberCert> MemberCertCache::get(WaitingCommandScope& scope, const StorePaths& paths,
                                        StoreLocks& locks, ServiceCalls& service, AppLog& log,
                                        const std::string& license_id, std::int64_t now_seconds) {
  {
    std::lock_guard guard(lock_);
    auto found = by_license_.find(license_id);
    if (found != by_license_.end() &&
        found->second.expires_at.seconds - now_seconds > kReuseWhileSecondsLeft) {
      return found->second;
    }
  }
  std::string body = "{\"licenseId\":";
  json::append_string(body, license_id);
  body += "}";
  auto answer =
      cloud_request(scope, paths, locks, service, log, "POST", "/api/team/member-cert", body);
  if (!answer) return std::move(answer.error());
  auto cert = read_member_cert_response(answer->status, answer->body);
  if (!cert) return cert;
  // A failed answer returns before this, so an older entry stays and the next call asks again.
  std::lock_guard guard(lock_);
  by_license_[license_id] = *cert;
  return cert;
}

}  // namespace korvel::app
