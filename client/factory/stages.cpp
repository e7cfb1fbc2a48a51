/*
 * Turns stage text typed by people or agents into checked ids and modes, and writes stored
 * settings back in the same "stage=mode" form. The list parser calls the single-argument parser,
 * which splits at the first "=" and hands each half to the id and mode parsers. Failures come back
 * as an Error naming the accepted form, and no state is kept between calls.
 */
#include "client/factory/stages.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/result/result_try.h"
#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel::factory {

namespace {

constexpr std::array<std::string_view, 7> kBuiltInStages = {"plan",   "evidence", "check",   "test",
                                                            "review", "ci",       "holdouts"};
constexpr std::size_t kMaxCustomStageId = 40;

// "lint-2" passes, while "2-lint" and "Lint" fail. The length limit counts the first letter too.
bool is_custom_stage_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxCustomStageId) return false;
  if (id.front() < 'a' || id.front() > 'z') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_built_in_stage(std::string_view id) {
  return std::find(kBuiltInStages.begin(), kBuiltInStages.end(), id) != kBuiltInStages.end();
}

// Case is kept, unlike in modes, so "Plan" fails both tests. A misspelt built-in such as "reveiw"
// passes as a custom id; only check_card_stage_keys compares ids with a real pipeline.
Result<std::string> parse_factory_stage_id(std::string_view text) {
  std::string id = trim_white_space(text);
  if (is_built_in_stage(id) || is_custom_stage_id(id)) return id;
  return Error{fmt::format(
      "'{}' is not a stage: use a built-in stage ({}) or a custom stage id of 1-{} lowercase "
      "letters, digits and -, starting with a letter",
      id, fmt::join(kBuiltInStages, ", "), kMaxCustomStageId)};
}

Result<proto::FactoryStageMode> parse_factory_stage_mode(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  if (word == "auto") return proto::FactoryStageMode::Auto;
  if (word == "on") return proto::FactoryStageMode::On;
  if (word == "off") return proto::FactoryStageMode::Off;
  return Error{fmt::format("'{}' is not a stage mode: use auto, on or off", word)};
}

Result<std::pair<std::string, proto::FactoryStageMode>> parse_stage_mode_argument(
    std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return Error{fmt::format("'{}' is not <stage>=<auto|on|off>", text)};
  }
  // Each parser trims its own half, so "lint = On" gives "lint" and On. "a=b=on" splits into "a"
  // and "b=on", and the second half fails as a mode.
  KORVEL_ASSIGN_OR_RETURN(auto id, parse_factory_stage_id(text.substr(0, eq)));
  KORVEL_ASSIGN_OR_RETURN(auto mode, parse_factory_stage_mode(text.substr(eq + 1)));
  return std::pair{std::move(id), mode};
}

// Stops at the first bad text. Order and repeats are kept, so "lint=on" followed by "lint=off"
// gives two entries.
Result<StageModes> parse_stage_mode_arguments(const std::vector<std::string>& texts) {
  StageModes out;
  for (const std::string& text : texts) {
    KORVEL_ASSIGN_OR_RETURN(auto pair, parse_stage_mode_argument(text));
    out.push_back(std::move(pair));
  }
  return out;
}

std::vector<std::string> stage_settings_texts(
    const codec::StringMap<proto::FactoryStageMode>& stages) {
  std::vector<std::string> out;
  out.reserve(stages.size());
  for (const auto& [id, mode] : stages)
    out.push_back(fmt::format("{}={}", id, proto::wire_name(mode)));
  return out;
}

}  // namespace korvel::factory
