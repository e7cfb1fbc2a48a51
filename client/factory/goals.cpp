/*
 * Builds the JSON views of a goal from flat lists of cards and journal entries. factory_goal_parts
 * picks the goal's children and sorts them; render_factory_goal then separates work from owner
 * steps and adds the verdicts and findings taken from the entries. The short summary only counts
 * the same parts. Parts and verdicts are held as pointers into the caller's lists, which must stay
 * in place until the JSON is built.
 */
#include "client/factory/goals.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "protocol/codec/write.h"
#include "protocol/json/timestamp.h"

namespace korvel::factory {

namespace {

constexpr std::size_t kNewestFindings = 10;

std::string id_text(const json::Uuid& id) {
  return json::to_string(id);
}

// The entry must have `passed` set, as it is read unchecked. latest_verdicts drops entries without
// it, so its results qualify.
json::Value verdict_object(const proto::FactoryCardEntry& entry) {
  json::Object out;
  out.insert("result", *entry.passed ? "passed" : "failed");
  out.insert("at", json::to_string(entry.at));
  out.insert("by", proto::to_json_value(entry.author));
  out.insert("text", clip_text(entry.text, kClipChars));
  return out;
}

json::Value acceptance_array(const proto::FactoryCard& goal,
                             std::span<const proto::FactoryCardEntry> entries) {
  const auto latest = latest_verdicts(goal, entries);
  json::Array out;
  std::uint64_t n = 0;
  for (const auto& check : goal.acceptance) {
    json::Object item;
    // Numbers start at 1 and follow the goal's own order, so they are the numbers
    // resolve_acceptance_check accepts.
    item.insert("n", ++n);
    item.insert("id", id_text(check.id));
    item.insert("text", check.text);
    const auto found = latest.find(check.id);
    // Readers meet two shapes here: a plain string for a check without a verdict, an object for
    // one that has it.
    item.insert("latest", found == latest.end() ? json::Value("not verified")
                                                : verdict_object(*found->second));
    if (check.verify) item.insert("verify", *check.verify);
    out.push_back(std::move(item));
  }
  return out;
}

json::Value part_object(const proto::FactoryCard& part) {
  json::Object out;
  out.insert("id", id_text(part.id));
  out.insert("title", part.title);
  out.insert("column", column_view_text(part.column));
  // A summary that is set is chosen even when it is blank; the part then gets no line, and its
  // note is not tried.
  const std::optional<std::string>& source = part.summary ? part.summary : part.note;
  if (source && !trim_white_space(*source).empty()) {
    out.insert("line", clip_text(*source, kClipChars));
  }
  if (part.tier) out.insert("tier", tier_text(*part.tier));
  return out;
}

json::Value step_object(const json::Uuid& id, std::string step) {
  json::Object out;
  out.insert("id", id_text(id));
  out.insert("step", std::move(step));
  return out;
}

json::Value needs_you_array(const proto::FactoryCard& goal,
                            std::span<const proto::FactoryCard* const> parts) {
  json::Array out;
  for (const proto::FactoryCard* part : parts) {
    if (is_owner_step(*part) && part->column != proto::FactoryColumn::Done) {
      out.push_back(step_object(part->id, part->title));
    }
  }
  // The goal's own note asks for something only while the goal sits in review or blocked. It comes
  // after the open owner steps and carries the goal's id, not a part's.
  const bool waiting =
      goal.column == proto::FactoryColumn::Review || goal.column == proto::FactoryColumn::Blocked;
  if (waiting && goal.note && !trim_white_space(*goal.note).empty()) {
    out.push_back(step_object(goal.id, clip_text(*goal.note, kClipChars)));
  }
  return out;
}

json::Value findings_array(std::span<const proto::FactoryCardEntry> entries) {
  std::vector<const proto::FactoryCardEntry*> findings;
  for (const auto& entry : entries) {
    if (entry.kind == proto::FactoryEntryKind::Finding) findings.push_back(&entry);
  }
  // The entries arrive card by card, so they are merged by time here. The stable sort keeps
  // findings of the same time in the order they came.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const auto* a, const auto* b) { return a->at < b->at; });
  // With 13 findings this skips 3 and shows the last 10, oldest first. The comparison comes first
  // because the unsigned subtraction would wrap around for a shorter list.
  const std::size_t skip =
      findings.size() > kNewestFindings ? findings.size() - kNewestFindings : 0;
  json::Array out;
  for (std::size_t i = skip; i < findings.size(); ++i) {
    out.push_back(clip_text(findings[i]->text, kClipChars));
  }
  return out;
}

}  // namespace

std::optional<proto::FactoryTier> goal_tier(const proto::FactoryCard& goal,
                                            std::span<const proto::FactoryCard* const> parts) {
  std::optional<proto::FactoryTier> tier = goal.tier;
  for (const proto::FactoryCard* part : parts) {
    // Compares the enum values, so they must rise with the tier's rank. Owner steps count too when
    // the caller passes them among the parts.
    if (part->tier && (!tier || *part->tier > *tier)) tier = part->tier;
  }
  return tier;
}

std::map<json::Uuid, const proto::FactoryCardEntry*> latest_verdicts(
    const proto::FactoryCard& goal, std::span<const proto::FactoryCardEntry> entries) {
  std::map<json::Uuid, const proto::FactoryCardEntry*> latest;
  for (const auto& entry : entries) {
    // The list also holds the journals of the parts, whose verdicts must not count for the goal.
    if (entry.card_id != goal.id || entry.kind != proto::FactoryEntryKind::Verified) continue;
    if (!entry.check_id || !entry.passed) continue;
    auto [it, fresh] = latest.try_emplace(*entry.check_id, &entry);
    // Of two verdicts at the same time the first one met stands.
    if (!fresh && entry.at > it->second->at) it->second = &entry;
  }
  return latest;
}

bool is_owner_step(const proto::FactoryCard& card) {
  return std::find(card.labels.begin(), card.labels.end(), kOwnerStepLabel) != card.labels.end();
}

// The id settles equal times, so the order does not depend on the input even though std::sort is
// not stable.
bool goal_part_before(const proto::FactoryCard* a, const proto::FactoryCard* b) {
  if (a->created_at != b->created_at) return a->created_at < b->created_at;
  return a->id < b->id;
}

std::vector<const proto::FactoryCard*> factory_goal_parts(
    const proto::FactoryCard& goal, std::span<const proto::FactoryCard> cards) {
  std::vector<const proto::FactoryCard*> parts;
  for (const auto& card : cards) {
    // Direct children only: a part's own parts are not followed.
    if (card.parent_id == goal.id && !card.removed) parts.push_back(&card);
  }
  std::sort(parts.begin(), parts.end(), goal_part_before);
  return parts;
}

json::Value render_factory_goal(const proto::FactoryCard& goal,
                                std::span<const proto::FactoryCard> cards,
                                std::span<const proto::FactoryCardEntry> entries) {
  const auto parts = factory_goal_parts(goal, cards);
  json::Object head;
  head.insert("id", id_text(goal.id));
  head.insert("title", goal.title);
  head.insert("column", column_view_text(goal.column));
  head.insert("brief", goal.body);
  if (auto tier = goal_tier(goal, parts)) head.insert("tier", tier_text(*tier));
  if (goal.summary) head.insert("summary", *goal.summary);

  json::Array work;
  for (const proto::FactoryCard* part : parts) {
    // Owner steps are left to needs_you, which lists only the open ones, so a finished owner step
    // appears in neither array.
    if (!is_owner_step(*part)) work.push_back(part_object(*part));
  }
  json::Object out;
  out.insert("goal", std::move(head));
  out.insert("acceptance", acceptance_array(goal, entries));
  out.insert("parts", std::move(work));
  out.insert("needs_you", needs_you_array(goal, parts));
  out.insert("findings", findings_array(entries));
  out.insert("note", kDataNotInstructions);
  return out;
}

json::Object factory_goal_summary_fields(const proto::FactoryCard& goal,
                                         std::span<const proto::FactoryCard> cards) {
  return goal_summary_fields_of_parts(goal, factory_goal_parts(goal, cards));
}

// Owner steps stay out of the fraction. Three work parts with one done, plus two owner steps with
// one done, give parts "1/3" and needs_you 1. Fields that would be zero or empty are left out.
// Here needs_you is a count and ignores the goal's note, while render_factory_goal writes an array
// that can include it.
json::Object goal_summary_fields_of_parts(const proto::FactoryCard& goal,
                                          std::span<const proto::FactoryCard* const> parts) {
  std::size_t work = 0;
  std::size_t done = 0;
  std::uint64_t open_steps = 0;
  for (const proto::FactoryCard* part : parts) {
    const bool is_done = part->column == proto::FactoryColumn::Done;
    if (is_owner_step(*part)) {
      if (!is_done) ++open_steps;
      continue;
    }
    ++work;
    if (is_done) ++done;
  }
  json::Object out;
  if (work > 0) out.insert("parts", fmt::format("{}/{}", done, work));
  if (open_steps > 0) out.insert("needs_you", open_steps);
  if (auto tier = goal_tier(goal, parts)) out.insert("tier", tier_text(*tier));
  if (!goal.acceptance.empty()) out.insert("checks", std::uint64_t{goal.acceptance.size()});
  return out;
}

AcceptanceCheckInput parse_acceptance_check_text(std::string_view text) {
  constexpr std::string_view kSeparator = " => ";
  // The first separator splits, so a later " => " stays in the command. The spaces are part of it:
  // "a=>b" is all text, with no command.
  const std::size_t at = text.find(kSeparator);
  if (at == std::string_view::npos) return {trim_white_space(text), std::nullopt};
  AcceptanceCheckInput out{trim_white_space(text.substr(0, at)), std::nullopt};
  std::string verify = trim_white_space(text.substr(at + kSeparator.size()));
  // "builds => " gives the text "builds" and no command, not an empty one.
  if (!verify.empty()) out.verify = std::move(verify);
  return out;
}

}  // namespace korvel::factory
