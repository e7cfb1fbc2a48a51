#pragma once

// Team member sign-in: a member reaches a shared node with a profile that holds no token, so the
// account service issues a short-lived member certificate that is presented to the node as the
// token. Certificates are kept per licence while more than a day of their validity is left.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppLog;
class ServiceCalls;
class WaitingCommandScope;
class StoreLocks;
struct StorePaths;

struct MemberCert {
  std::string token;
  json::Timestamp expires_at;
};

// The account service's answer: a certificate when the status is 200 with a "token" text and an
// "expiresAt" date and time; otherwise "Team member sign-in failed: {reason}. ..." with the
// answer's "statusMessage" or "HTTP {status}" as the reason. Never fails on a malformed body.
Result<MemberCert> read_member_cert_response(std::uint16_t status, const json::Value& body);

class MemberCertCache {
 public:
  // A cached certificate for the licence while more than a day is left at `now`, else a new one
  // from the account service `service`.
  Result<MemberCert> get(WaitingCommandScope& scope, const StorePaths& paths, StoreLocks& locks,
                         ServiceCalls& service, AppLog& log, const std::string& license_id,
                         std::int64_t now_seconds);

 private:
  std::mutex lock_;
  std::map<std::string, MemberCert> by_license_;
};

}  // namespace korvel::app
