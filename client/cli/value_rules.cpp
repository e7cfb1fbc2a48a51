/*
 * Defines the value kinds whose rule is a function of this program, each pairing a reader from the
 * unnamed namespace with the type of value it yields. The argument parser reaches a reader through
 * ValueKind::parse, which has by then checked the text as UTF-8 and turns a returned reason into
 * an Invalid error. Several readers only check or normalise and hand back text, leaving the
 * command to read it again; split_key_value is the second half of that arrangement for key_value.
 */
#include "client/cli/value_rules.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/decimal_text.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "core/text_trim.h"
#include "protocol/json/timestamp.h"
#include "protocol/sessions.h"

namespace korvel::cli {
namespace {

// X.Y.Z: three decimal numbers without leading zeros.
Result<std::string> parse_release_version(std::string_view text) {
  const Error failure = make_error("invalid release version " + std::string(text) +
                                   " (expected X.Y.Z without leading zeros)");
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // For the last part dot is npos, and substr cuts the oversized count at the end of the text. A
    // trailing dot leaves start equal to the text's length, which substr accepts, giving an empty
    // part that is refused next.
    const std::string_view part = text.substr(start, dot - start);
    // A lone "0" is fine, so "0.1.0" passes while "1.02.3" fails.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return failure;
    std::uint64_t number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return failure;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Checked before multiplying, so a huge part is refused instead of wrapping round to a small
      // number.
      if (number > (UINT64_MAX - digit) / 10) return failure;
      number = number * 10 + digit;
    }
    numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numbers.size() != 3) return failure;
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]);
}

// The "--version" of the update commands also takes the tag form "v1.2.3".
Result<Value, std::string> release_version_option(std::string_view text) {
  // One "v" is dropped, so "v1.2.3" yields "1.2.3" while "vv1.2.3" fails on its second "v". The
  // failure message quotes the text without the dropped letter.
  if (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_release_version(text);
  if (!version) return std::move(version.error().message);
  return Value(std::move(*version));
}

// When a pairing code or password expires: a number with m, h or d, or "never".
Result<Value, std::string> parse_pairing_expiry(std::string_view text) {
  const std::string lowered = ascii_lower(white_space_trimmed(text));
  const std::string failure =
      "invalid expiry `" + lowered + "`: use a number with m, h or d (30m, 24h, 7d), or never";
  // An Expiry without seconds means no end, so " Never " ends up here after trimming and lowering.
  if (lowered == "never") return Value(Expiry{});
  static constexpr DurationUnit kUnits[] = {kMinutesUnit, kHoursUnit, kDaysUnit};
  const auto seconds = read_duration(lowered, kUnits, std::numeric_limits<std::uint64_t>::max());
  if (!seconds) return failure;
  return Value(Expiry{*seconds});
}

// Accepts every text; it exists so that a kind can be marked as an amount while its command does
// the reading.
Result<Value, std::string> as_typed(std::string_view text) {
  return Value(std::string(text));
}

// A date and time with its offset, kept as the instant's UTC text for the command to read again.
Result<Value, std::string> parse_rfc3339_time(std::string_view text) {
  auto instant = json::parse_timestamp(text);
  if (!instant) return std::move(instant.error().message);
  return Value(json::to_string(*instant));
}

// KEY=VALUE split at the first "="; the value keeps any further "=" and commas. The text is kept
// whole and split where it is used.
Result<Value, std::string> key_value(std::string_view text) {
  if (text.find('=') == std::string_view::npos) {
    return "'" + std::string(text) + "' is not key=value";
  }
  return Value(std::string(text));
}

// A whole number of minutes, at least one.
Result<Value, std::string> positive_minutes(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Stopping here keeps the 64-bit number from overflowing on long input. The remaining
    // characters are then not looked at, so an overlong number gets the range message even if a
    // letter follows.
    if (number > std::numeric_limits<std::uint32_t>::max()) break;
  }
  if (number < 1 || number > std::numeric_limits<std::uint32_t>::max()) {
    // Shows the digits without their "+", so "+0" is reported as "0 is not in 1..=4294967295".
    return std::string(digits) + " is not in 1..=4294967295";
  }
  return Value(static_cast<std::uint32_t>(number));
}

// The factory's own reader takes the same four names after trimming (client/factory/names.h);
// the parser cannot use it, the factory library being built over the parser's commands.
Result<proto::AgentProvider, std::string> provider_named(std::string_view text) {
  // Trimming applies to the comparison, which is case-sensitive; the error quotes the text as it
  // was typed.
  const std::string word = trim_white_space(text);
  using P = proto::AgentProvider;
  for (P provider : {P::Claude, P::Codex, P::OpenCode, P::OpenRouter}) {
    if (proto::wire_name(provider) == word) return provider;
  }
  return "'" + std::string(text) + "' is not a provider: use claude, codex, opencode or openrouter";
}

// Returns the provider's own name rather than the typed text, so surrounding white space does not
// reach the command.
Result<Value, std::string> agent_provider(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(auto provider, provider_named(text));
  return Value(std::string(proto::wire_name(provider)));
}

// Openrouter is recognised first and then refused, so the user gets the specific advice instead of
// "is not a provider".
Result<Value, std::string> installable_provider(std::string_view text) {
  KORVEL_ASSIGN_OR_RETURN(auto provider, provider_named(text));
  if (provider == proto::AgentProvider::OpenRouter) {
    return std::string(
        "OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode");
  }
  return Value(std::string(proto::wire_name(provider)));
}

// Refuses just the empty text; a single space still counts as a path. Being an Own rule, it sees
// text that had to be valid UTF-8, unlike the plain path kind.
Result<Value, std::string> nonempty_path(std::string_view text) {
  if (text.empty()) return std::string("a value is required");
  return Value(files::path_of_utf8(text));
}

}  // namespace

// "A=b=c" gives "A" and "b=c", and "=x" gives an empty key. A text without "=" becomes a key with
// an empty value, a case key_value has already refused for arguments of its kind.
std::pair<std::string, std::string> split_key_value(std::string_view text) {
  const std::size_t at = text.find('=');
  if (at == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

// Constant initialisation, here and below, means the kinds are ready before any dynamic
// initialiser runs, so static tables elsewhere can refer to them.
constinit const ValueKind key_value_kind = kinds::own(key_value, ValueType::Text);

constinit const ValueKind agent_provider_kind = kinds::own(agent_provider, ValueType::Text);

constinit const ValueKind installable_provider_kind =
    kinds::own(installable_provider, ValueType::Text);

constinit const ValueKind nonempty_path_kind = kinds::own(nonempty_path, ValueType::Path);

// Marked as an amount so that "-5" after the option is taken as its value and refused by the rule,
// not mistaken for another option.
constinit const ValueKind positive_minutes_kind =
    kinds::own_amount(positive_minutes, ValueType::U32);

constinit const ValueKind release_version_kind =
    kinds::own(release_version_option, ValueType::Text);

constinit const ValueKind pairing_expiry_kind =
    kinds::own_amount(parse_pairing_expiry, ValueType::Expiry);

constinit const ValueKind lifetime_kind = kinds::own_amount(as_typed, ValueType::Text);

constinit const ValueKind duration_kind = kinds::own_amount(as_typed, ValueType::Text);

constinit const ValueKind rfc3339_time_kind = kinds::own(parse_rfc3339_time, ValueType::Text);

}  // namespace korvel::cli
