#include "client/commands/credentials/watch_tokens.h"

#include <fmt/format.h>

#include <limits>
#include <ostream>

#include "core/civil_time.h"
#include "core/decimal_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text_trim.h"

namespace korvel::commands {

namespace {

// The word as a string literal shows it: in double quotes, quotes and backslashes escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return one_line_text(out + "\"");
}

Result<proto::WatchScope> parse_watch_scope(std::string_view word) {
  const std::string w = trim_white_space(word);
  if (w == "read") return proto::WatchScope::Read;
  if (w == "act") return proto::WatchScope::Act;
  if (w == "message") return proto::WatchScope::Message;
  if (w == "terminal") return proto::WatchScope::Terminal;
  return Error{"unknown scope " + quoted(w) + ": use read, act, message or terminal"};
}

// Seconds of a lifetime; none for "never".
Result<std::optional<std::int64_t>> lifetime_seconds(std::string_view text) {
  const std::string t = trim_white_space(text);
  const Error failure{"invalid lifetime " + quoted(t) + ": use a number with d, h or m, or never"};
  if (t == "never") return std::optional<std::int64_t>();
  static constexpr DurationUnit kUnits[] = {kDaysUnit, kHoursUnit, kMinutesUnit};
  const auto seconds = read_duration(t, kUnits, std::numeric_limits<std::int64_t>::max());
  if (seconds) return std::optional<std::int64_t>(static_cast<std::int64_t>(*seconds));
  if (seconds.error() == DurationFault::too_long) {
    return Error{"lifetime " + quoted(t) + " is too long"};
  }
  return failure;
}

std::string utc_minutes(const std::optional<json::Timestamp>& at) {
  if (!at) return "-";
  return civil_minutes_text(utc_civil_time(at->seconds));
}

}  // namespace

Result<std::vector<proto::WatchScope>> collect_watch_scopes(const std::vector<std::string>& words) {
  std::vector<proto::WatchScope> scopes;
  for (const auto& word : words) {
    if (trim_white_space(word).empty()) continue;
    KORVEL_ASSIGN_OR_RETURN(auto scope, parse_watch_scope(word));
    scopes.push_back(scope);
  }
  return scopes;
}

Result<proto::client_message::CreateWatchToken> build_create_watch_token_request(
    const std::string& label, const std::vector<std::string>& scope_words,
    std::string_view lifetime, std::chrono::system_clock::time_point now) {
  KORVEL_ASSIGN_OR_RETURN(auto scopes, collect_watch_scopes(scope_words));
  if (scopes.empty()) return Error{"name at least one scope: read, act, message or terminal"};
  KORVEL_ASSIGN_OR_RETURN(auto seconds, lifetime_seconds(lifetime));
  proto::client_message::CreateWatchToken request{};
  request.label = label;
  request.scopes = std::move(scopes);
  if (seconds) {
    const std::int64_t start =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Beyond year 9999 no date-time can carry it.
    constexpr std::int64_t kLastSecond = 253402300799;
    if (*seconds > kLastSecond - start) {
      return Error{"the lifetime ends after the year 9999; use never or a shorter one"};
    }
    request.expires_at = json::Timestamp{start + *seconds, 0};
  }
  return request;
}

void print_watch_tokens(const std::vector<proto::WatchTokenInfo>& tokens,
                        std::chrono::system_clock::time_point now, std::ostream& out) {
  if (tokens.empty()) {
    out << "No watch tokens.\n";
    return;
  }
  const auto now_ts = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const json::Timestamp current{now_ts.count() / 1'000'000'000,
                                static_cast<std::uint32_t>(now_ts.count() % 1'000'000'000)};
  for (const auto& token : tokens) {
    std::string status = "active";
    if (token.revoked_at) {
      status = "revoked";
    } else if (token.expires_at && !(current < *token.expires_at)) {
      status = "expired";
    }
    std::string scopes;
    for (const auto scope : token.scopes) {
      if (!scopes.empty()) scopes += ",";
      scopes += proto::wire_name(scope);
    }
    out << fmt::format("{}  {:<8} {:<20} {:<18} expires {}  last used {}\n",
                       one_line_text(token.id), status, one_line_text(token.label), scopes,
                       utc_minutes(token.expires_at), utc_minutes(token.last_used_at));
  }
}

}  // namespace korvel::commands
