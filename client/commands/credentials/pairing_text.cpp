/*
 * Turns a node's pairing state and its millisecond instants into text for the user. Callers pass
 * in the current time, so no function here reads the clock. The expiry and status texts are both
 * built from the same span and date helpers, which keeps their wording and rounding alike.
 */
#include "client/commands/credentials/pairing_text.h"

#include <fmt/format.h>

#include "core/civil_time.h"
#include "platform/local_time.h"

namespace korvel::commands {

namespace {

std::string use_word(const proto::PairingStatus& status) {
  return status.single_use ? "single use" : "reusable";
}

// The span as text; `humanize_duration_ms` for spans of any size.
std::string humanize_span(std::uint64_t span) {
  if (span < 60'000) return "less than a minute";
  std::uint64_t n = 0;
  const char* unit = "";
  // Hours and days start at two of the unit, so "1 hour" and "1 day" do not occur: 7'199'999 ms
  // gives "119 minutes" and 7'200'000 ms gives "2 hours". Division drops the remainder, and the
  // singular is reached only from 60'000 to 119'999 ms.
  if (span < 7'200'000) {
    n = span / 60'000;
    unit = "minute";
  } else if (span < 172'800'000) {
    n = span / 3'600'000;
    unit = "hour";
  } else {
    n = span / 86'400'000;
    unit = "day";
  }
  return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
}

// From `from` to `to` as text, 0 when `to` is not later. Two instants of a node can lie further
// apart than a signed 64-bit span reaches; their distance always fits unsigned.
std::string humanize_between(std::int64_t from, std::int64_t to) {
  if (to <= from) return humanize_span(0);
  // Unsigned subtraction wraps to the true distance even across zero: from -5 to 10 gives 15.
  return humanize_span(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
}

}  // namespace

std::string humanize_duration_ms(std::int64_t span_ms) {
  // A negative span counts as 0 and reads "less than a minute".
  return humanize_span(span_ms < 0 ? 0 : static_cast<std::uint64_t>(span_ms));
}

std::string format_local_time_ms(std::int64_t instant_ms) {
  // Division truncates toward zero, so instants before 1970 need a step down to the second they
  // fall in: -1 ms gives 0 - 1 = -1, while -1000 ms has no remainder and stays -1.
  const std::int64_t seconds = instant_ms / 1000 - (instant_ms % 1000 < 0 ? 1 : 0);
  const auto local = platform::local_time_at(seconds);
  if (!local || local->civil.year > 9999 || local->civil.year < -9999) {
    return fmt::format("unix ms {}", instant_ms);
  }
  return civil_minutes_text(local->civil);
}

std::string pairing_expiry_text(const proto::PairingStatus& status, std::int64_t now_ms) {
  if (!status.expires_at) return "never (" + use_word(status) + ")";
  return fmt::format("{} (in {}, {})", format_local_time_ms(*status.expires_at),
                     humanize_between(now_ms, *status.expires_at), use_word(status));
}

std::string pairing_status_text(const proto::PairingStatus& status, std::int64_t now_ms) {
  switch (status.state) {
    case proto::PairingState::None:
      return "No pairing code set.";
    case proto::PairingState::Active: {
      const std::string kind =
          status.kind == proto::PairingKind::Custom ? "custom password" : "generated code";
      const std::string when =
          status.expires_at
              ? fmt::format("in {} ({})", humanize_between(now_ms, *status.expires_at),
                            format_local_time_ms(*status.expires_at))
              : std::string("never");
      return fmt::format("Active - {}, {}, expires {}.", kind, use_word(status), when);
    }
    case proto::PairingState::Weak:
      return "Disabled: the old user secret was shorter than 16 characters. Run korvel pairing "
             "generate or korvel pairing set.";
    case proto::PairingState::Expired:
      if (!status.expires_at) return "Expired. Generate a new code.";
      // The arguments run from the expiry to now, the reverse of the active case. If this
      // machine's clock is still behind the expiry, the span reads "less than a minute".
      return "Expired " + humanize_between(*status.expires_at, now_ms) +
             " ago. Generate a new code.";
    case proto::PairingState::Locked:
      if (!status.locked_until) {
        return "Locked after repeated wrong codes. Generating a new code unlocks it.";
      }
      return "Locked after repeated wrong codes until " +
             format_local_time_ms(*status.locked_until) + ". Generating a new code unlocks it.";
  }
  // Reached when the state matches no case above. Without a default label, compilers that warn
  // about switches can point out an enumerator that is not handled.
  return "No pairing code set.";
}

}  // namespace korvel::commands
