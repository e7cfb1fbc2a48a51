#pragma once

// One request to the account service on behalf of the signed-in account: the stored token as
// the bearer, and a rotated token from the answer stored back. Used by the front end's own API
// calls and by team member sign-ins.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

class AppLog;
class WaitingCommandScope;
class ServiceCalls;
class StoreLocks;
struct StorePaths;

struct CloudAnswer {
  std::uint16_t status = 0;
  json::Value body;  // null when the body is empty or not JSON
};

// `method` is an upper-case HTTP method and `path` begins with "/api/"; the caller checks both. The
// call, one of the command `scope`'s, takes its turn among the calls to the account service
// `service`. Errors: the service
// address, the stored token, and "cloud request failed: {}".
Result<CloudAnswer> cloud_request(WaitingCommandScope& scope, const StorePaths& paths,
                                  StoreLocks& locks, ServiceCalls& service, AppLog& log,
                                  const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body);

}  // namespace korvel::app
