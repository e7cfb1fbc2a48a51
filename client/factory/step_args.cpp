/*
 * Checks arguments against the data of one card and turns them into a checklist operation, a
 * script run request, a filtered history or a verdict on stage settings. Each function works only
 * on what it is passed and sends nothing. For history, history_since and history_kinds prepare the
 * values that card_history_json then filters by. Stage settings come from the parsers in
 * stages.cpp and are compared here with the pipeline of the card's project.
 */
#include "client/factory/step_args.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/factory/card_text.h"
#include "client/factory/goals.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel::factory {

namespace {

// Shorter texts are never tried as an id: "3fa" can only match an item's text.
constexpr std::size_t kMinIdPrefix = 4;
constexpr std::size_t kSha256Hex = 64;

// Succeeds only when exactly one item matches. The pointer refers into the checklist, so it is
// valid only while that storage lives.
Result<const proto::FactoryCheckItem*> find_check_item(
    std::span<const proto::FactoryCheckItem> checklist, const std::string& value) {
  std::vector<const proto::FactoryCheckItem*> found;
  for (const auto& item : checklist) {
    // Only the item's side is trimmed, so value has to arrive trimmed. Case counts here, unlike in
    // the id search below.
    if (trim_white_space(item.text) == value) found.push_back(&item);
  }
  // Ids are looked at only when no text matches, so an item whose text looks like an id prefix
  // is still named by its text.
  if (found.empty()) {
    const std::string prefix = ascii_lower(value);
    if (prefix.size() >= kMinIdPrefix) {
      for (const auto& item : checklist) {
        // Only the typed prefix is lowered, which relies on json::to_string writing ids in lower
        // case.
        if (json::to_string(item.id).starts_with(prefix)) found.push_back(&item);
      }
    }
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return Error{fmt::format("no checklist item \"{}\" on this card", value)};
  // Two items with the same text always end here when named by that text; an id prefix that fits
  // just one of them tells them apart.
  return Error{fmt::format("\"{}\" names more than one checklist item; pass its id", value)};
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Returns the first match in node order, as a pointer into the board, or null when no node has a
// pipeline for the project.
const proto::FactoryPipeline* pipeline_of(const proto::FactoryBoard& board,
                                          const json::Uuid& project_id) {
  for (const auto& node : board.nodes) {
    for (const auto& pipeline : node.pipelines) {
      if (pipeline.project_id == project_id) return &pipeline;
    }
  }
  return nullptr;
}

}  // namespace

Result<proto::FactoryChecklistOp> checklist_op(const ChecklistChange& change,
                                               std::span<const proto::FactoryCheckItem> checklist) {
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"add", &change.add},
      {"check", &change.check},
      {"uncheck", &change.uncheck},
      {"remove", &change.remove}};
  std::optional<std::pair<std::string_view, std::string>> chosen;
  std::size_t given = 0;
  // Goes through all four instead of stopping at the first, so that "add" given together with
  // "remove" is counted as 2 and refused.
  for (const auto& [key, text] : texts) {
    if (!*text) continue;
    ++given;
    chosen.emplace(key, **text);
  }
  // Has to come before chosen is dereferenced, since chosen is empty when nothing was given.
  if (given != 1) return Error{"pass exactly one of add, check, uncheck or remove"};
  const auto& [key, value] = *chosen;
  using Op = proto::FactoryChecklistOp;
  // New text needs no existing item, so add returns before the lookup. A text already on the list
  // is not refused here.
  if (key == "add") return Op{Op::Add{value}};
  KORVEL_ASSIGN_OR_RETURN(auto item, find_check_item(checklist, value));
  const json::Uuid id = item->id;
  if (key == "remove") return Op{Op::Remove{id}};
  // Only check and uncheck are left at this point: check sets the item to true, uncheck to false.
  return Op{Op::Set{id, key == "check"}};
}

// The checks run from the card to the hash: owner step, script present, hash well formed, hash
// equal. The request is filled in only after all of them pass.
Result<proto::client_message::RunFactoryStep> run_step_request_for_card(
    const proto::FactoryCard& card, std::string_view sha256, std::string request_id) {
  if (!is_owner_step(card)) {
    return Error{fmt::format("card {} is not an owner step", json::to_string(card.id))};
  }
  if (!card.step_script) {
    return Error{fmt::format("owner step {} has no script to run", json::to_string(card.id))};
  }
  // The caller's hash may be in capitals or padded with spaces. The stored one is compared as it
  // is, so it has to be in lower case to match.
  std::string hash = ascii_lower(trim_white_space(sha256));
  // Tested apart from equality so that a cut-off hash is reported as malformed, not as a sign that
  // the script changed.
  if (hash.size() != kSha256Hex || !is_lower_hex(hash)) {
    return Error{
        "script_sha256 must be the 64-character sha256 listed with the card's step_script"};
  }
  // The approval holds only for the script the caller read.
  if (hash != card.step_script->sha256) {
    return Error{fmt::format(
        "script_sha256 does not match the card's step_script (sha256 {}); read the script again",
        card.step_script->sha256)};
  }
  proto::client_message::RunFactoryStep request;
  request.card_id = card.id;
  request.script_sha256 = std::move(hash);
  request.request_id = std::move(request_id);
  return request;
}

Result<std::optional<json::Timestamp>> history_since(const std::optional<std::string>& text) {
  // An absent text is a success holding none, which card_history_json reads as no lower bound.
  // Only unreadable text is an Error.
  if (!text) return std::optional<json::Timestamp>{};
  auto at = json::parse_timestamp(*text);
  if (!at)
    return Error{fmt::format("since is not an RFC 3339 time: {}", *text), at.error().message};
  return std::optional<json::Timestamp>{*at};
}

// "Some-Kind" becomes "some_kind". Names are not checked, so a kind that does not exist simply
// matches no entry later.
std::vector<std::string> history_kinds(std::vector<std::string> kinds) {
  for (std::string& kind : kinds) {
    kind = ascii_lower(kind);
    std::replace(kind.begin(), kind.end(), '-', '_');
  }
  return kinds;
}

// The entries have to come oldest first, because the limit is applied by cutting from the front
// and nothing is sorted here.
CardHistory card_history_json(const CardHistoryArgs& args,
                              std::vector<proto::FactoryCardEntry> entries) {
  CardHistory out;
  for (const auto& entry : entries) {
    // An entry exactly at since is left out, so passing the time of the last entry seen does not
    // return that entry again.
    if (args.since && entry.at <= *args.since) continue;
    const std::string_view kind = proto::wire_name(entry.kind);
    // No kinds means every kind. Names are compared exactly with the wire name, hence the need for
    // history_kinds beforehand.
    if (!args.kinds.empty() &&
        std::find(args.kinds.begin(), args.kinds.end(), kind) == args.kinds.end()) {
      continue;
    }
    json::Object object;
    object.insert("at", json::to_string(entry.at));
    object.insert("by", proto::to_json_value(entry.author));
    if (entry.column) object.insert("column", column_view_text(*entry.column));
    object.insert("kind", kind);
    object.insert("text", entry.text);
    out.entries.push_back(std::move(object));
  }
  // The limit counts entries that passed the filters: with 45 left and a limit of 40, left_out is
  // 5 and the five oldest go. A limit of 0 drops them all but still reports how many there were.
  if (out.entries.size() > args.limit) {
    out.left_out = out.entries.size() - args.limit;
    out.entries.erase(out.entries.begin(),
                      out.entries.begin() + static_cast<std::ptrdiff_t>(out.left_out));
  }
  return out;
}

Status<> check_card_stage_keys(const proto::FactoryBoard& board, const proto::FactoryCard& card,
                               const StageModes& stages) {
  const proto::FactoryPipeline* pipeline = pipeline_of(board, card.project_id);
  // Without a pipeline there is nothing to compare with, so any stage is let through.
  if (pipeline == nullptr) return Unit{};
  for (const auto& [id, mode] : stages) {
    // Auto is accepted even for a stage the pipeline does not have, so such a setting can still be
    // put back to auto.
    if (mode == proto::FactoryStageMode::Auto) continue;
    if (is_built_in_stage(id)) continue;
    const bool known =
        std::any_of(pipeline->stages.begin(), pipeline->stages.end(),
                    [&wanted = id](const auto& stage) { return stage.id == wanted; });
    if (!known) {
      std::vector<std::string_view> ids;
      for (const auto& stage : pipeline->stages) ids.push_back(stage.id);
      return Error{fmt::format("the project's pipeline has no stage '{}' (it has {})", id,
                               fmt::join(ids, ", "))};
    }
  }
  return Unit{};
}

}  // namespace korvel::factory
