/*
 * Applies a requested edit to a copy of a card and returns the copy, or the first error, leaving
 * the given card untouched. Stages come first, then the factory user, agent, title, body, labels
 * and acceptance checks, and this order decides which error is reported. Checks and the agent are
 * worked out from the original card, while stages and labels change the copy in place. The last
 * step compares copy and original, so an edit that changes nothing is refused.
 */
#include "client/factory/card_edit.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "client/factory/agent_choice.h"
#include "client/factory/names.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel::factory {

namespace {

// A present but empty text counts as a request, since it can clear a field. A field added to
// FactoryCardEdit must be tested here too, or an edit giving just that field would be refused as
// empty.
bool asks_nothing(const FactoryCardEdit& edit) {
  return edit.add_labels.empty() && edit.remove_labels.empty() && edit.add_checks.empty() &&
         edit.remove_checks.empty() && edit.stages.empty() && !edit.title && !edit.body &&
         !edit.run_as_user && !edit.provider && !edit.model;
}

Status<> apply_stages(proto::FactoryCard& card, const StageModes& stages) {
  auto map = card.stages;
  std::set<std::string, std::less<>> seen;
  for (const auto& [id, mode] : stages) {
    // A second entry for a stage is refused even when both modes agree, so the outcome never
    // depends on the order of entries.
    if (!seen.insert(id).second) return Error{fmt::format("stage '{}' is given twice", id)};
    // Auto is stored as the absence of an entry. Setting it on a stage without one leaves the map
    // as it was, and the edit may then count as no change.
    if (mode == proto::FactoryStageMode::Auto) {
      map.erase(id);
    } else {
      map.insert_or_assign(id, mode);
    }
  }
  card.stages = std::move(map);
  return Unit{};
}

// The view borrows the optional's string, so the edit must outlive its use.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

Status<> apply_labels(proto::FactoryCard& card, const FactoryCardEdit& edit) {
  // Removals run before additions, so a label named in both lists ends up on the card. With "Bug"
  // on the card, removing "bug" and adding "BUG" changes the spelling; adding "BUG" alone would
  // change nothing.
  for (const std::string& label : edit.remove_labels) {
    const std::string trimmed = trim_white_space(label);
    if (!remove_label_ignoring_case(card.labels, trimmed)) {
      return Error{fmt::format("the card has no label '{}'", trimmed)};
    }
  }
  for (const std::string& label : edit.add_labels) {
    std::string trimmed = trim_white_space(label);
    if (trimmed.empty()) return Error{"a label cannot be empty"};
    // Labels added earlier in this loop are compared too, so adding "ui" and "UI" together keeps
    // just "ui".
    const bool present = std::any_of(card.labels.begin(), card.labels.end(), [&](const auto& l) {
      return equal_ignoring_ascii_case(l, trimmed);
    });
    if (!present) card.labels.push_back(std::move(trimmed));
  }
  return Unit{};
}

json::Uuid fresh_uuid() {
  json::Uuid id;
  id.bytes = crypto::random_uuid_bytes();
  return id;
}

}  // namespace

bool remove_label_ignoring_case(std::vector<std::string>& labels, std::string_view text) {
  const auto before = labels.size();
  std::erase_if(labels, [&](const std::string& l) { return equal_ignoring_ascii_case(l, text); });
  return labels.size() != before;
}

Result<std::optional<std::string>> normalize_card_run_as_user(std::string_view text) {
  std::string trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (is_factory_user_name(trimmed)) return std::optional<std::string>{std::move(trimmed)};
  return Error{
      fmt::format("'{}' is not a factory user: korvel-factory or korvel-factory-<name>", trimmed)};
}

Result<std::vector<proto::FactoryAcceptanceCheck>> edit_acceptance_checks(
    const proto::FactoryCard& card, std::span<const AcceptanceCheckInput> add,
    std::span<const std::string> remove) {
  // Checks are tracked by their address inside card.acceptance, so the loop below must walk that
  // same vector by reference. Two references to one check fall together in the set and remove it
  // once.
  std::set<const proto::FactoryAcceptanceCheck*> removed;
  for (const std::string& reference : remove) {
    KORVEL_ASSIGN_OR_RETURN(auto check, resolve_acceptance_check(card, reference));
    removed.insert(check);
  }
  std::vector<proto::FactoryAcceptanceCheck> out;
  for (const auto& check : card.acceptance) {
    if (!removed.contains(&check)) out.push_back(check);
  }
  for (const AcceptanceCheckInput& input : add) {
    const std::size_t chars = tool_framework::char_count(input.text);
    if (chars == 0 || chars > kMaxCheckChars) {
      return Error{fmt::format("an acceptance check must be 1-{} characters", kMaxCheckChars)};
    }
    if (input.verify && tool_framework::char_count(*input.verify) > kMaxCheckCommandChars) {
      return Error{
          fmt::format("a check's command must be at most {} characters", kMaxCheckCommandChars)};
    }
    // A new check gets its own id, so removing a check and adding the same text still counts as a
    // change.
    out.push_back({fresh_uuid(), input.text, input.verify});
  }
  // The limit applies to the result, so removals make room: with 20 checks, one removed and one
  // added gives 20 and passes, while one added alone gives 21 and fails.
  if (out.size() > kMaxChecks) {
    return Error{fmt::format("a goal has at most {} acceptance checks", kMaxChecks)};
  }
  return out;
}

Result<proto::FactoryCard> apply_factory_card_edit(const proto::FactoryCard& card,
                                                   const FactoryCardEdit& edit) {
  if (asks_nothing(edit)) {
    return Error{
        "give a new title, body, factory user, agent, stage mode, a label or an acceptance "
        "check to add or remove"};
  }
  proto::FactoryCard copy = card;
  if (!edit.stages.empty()) {
    if (auto s = apply_stages(copy, edit.stages); !s) return std::move(s).error();
  }
  if (edit.run_as_user) {
    KORVEL_ASSIGN_OR_RETURN(auto user, normalize_card_run_as_user(*edit.run_as_user));
    copy.run_as_user = std::move(user);
  }
  if (edit.provider || edit.model) {
    // Both texts go in together because the model's meaning depends on the provider.
    KORVEL_ASSIGN_OR_RETURN(
        auto agent,
        parse_agent_model_and_provider(card.agent, view_of(edit.provider), view_of(edit.model)));
    copy.agent = std::move(agent);
  }
  if (edit.title) {
    std::string title = trim_white_space(*edit.title);
    const std::size_t chars = tool_framework::char_count(title);
    if (chars == 0 || chars > kMaxCardTitleChars) {
      return Error{fmt::format("a card title must be 1-{} characters", kMaxCardTitleChars)};
    }
    copy.title = std::move(title);
  }
  if (edit.body) {
    // The body is measured in bytes and stored untrimmed; an empty one clears the card's body.
    if (edit.body->size() > kMaxCardBodyBytes) {
      return Error{fmt::format("the body is longer than {} bytes", kMaxCardBodyBytes)};
    }
    copy.body = *edit.body;
  }
  if (auto s = apply_labels(copy, edit); !s) return std::move(s).error();
  if (!edit.add_checks.empty() || !edit.remove_checks.empty()) {
    if (card.parent_id)
      return Error{"acceptance checks belong to the goal, not to one of its parts"};
    KORVEL_ASSIGN_OR_RETURN(auto checks,
                            edit_acceptance_checks(card, edit.add_checks, edit.remove_checks));
    copy.acceptance = std::move(checks);
  }
  // The copy still has the original updated_at. Stamping a new time before this comparison would
  // make an edit without effect look like a change.
  if (copy == card) return Error{"the card already reads like that; nothing to save"};
  return copy;
}

}  // namespace korvel::factory
