/*
 * Turns board cards into the JSON entries and text lines of a listing. A listing normally picks
 * cards with select_board_cards, orders them with sort_cards_for_list and passes them to
 * card_list_entries, which keeps the order it is given. That function indexes the board and the
 * runs once, then builds each entry through summary_of and adds the run's stage lines. The indexes
 * and selections hold plain pointers into the caller's spans, so those records must stay alive and
 * unmoved while the results are in use.
 */
#include "client/factory/card_list.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/factory/goals.h"
#include "client/factory/names.h"
#include "client/factory/stages.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "protocol/codec/write.h"

namespace korvel::factory {

namespace {

constexpr std::size_t kBriefChars = 160;
constexpr std::size_t kReasonChars = 60;

// Gives the first line of the body that is not blank, trimmed, so "\n  \nFix login\nmore" becomes
// "Fix login". A body without such a line gives an empty string.
std::string one_line_brief(std::string_view body) {
  std::size_t start = 0;
  // start may equal the size, after a final newline or for an empty body; that pass sees an empty
  // line, and start then moves past the size and ends the loop.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string line = trim_white_space(body.substr(start, end - start));
    if (!line.empty()) {
      // The cut counts characters, not bytes. A line of exactly 160 is returned whole, and one of
      // 161 keeps 160 and gains the dots, so the result can reach 163.
      if (auto cut = bytes_of_first(line, kBriefChars)) return line.substr(0, *cut) + "...";
      return line;
    }
    start = end + 1;
  }
  return "";
}

// The listing order is spelled out here and does not depend on the enum's numeric values. Blocked
// sorts after Review and before Done, and a value outside the enum sorts with Backlog.
int column_order(proto::FactoryColumn column) {
  switch (column) {
    case proto::FactoryColumn::Backlog:
      return 0;
    case proto::FactoryColumn::Ready:
      return 1;
    case proto::FactoryColumn::InProgress:
      return 2;
    case proto::FactoryColumn::Review:
      return 3;
    case proto::FactoryColumn::Blocked:
      return 4;
    case proto::FactoryColumn::Done:
      return 5;
  }
  return 0;
}

// The board looked up by card id and by goal once per listing, so a listing stays near linear in
// the size of the board however many goals and dependencies it has.
struct BoardIndex {
  std::map<json::Uuid, const proto::FactoryCard*> by_id;  // the first card with each id
  std::map<json::Uuid, std::vector<const proto::FactoryCard*>> parts;  // live cards by parent

  explicit BoardIndex(std::span<const proto::FactoryCard> cards) {
    for (const auto& card : cards) {
      // Removed cards are indexed here on purpose of lookup: waiting_on must tell a removed
      // dependency, which no longer blocks, from an id the board does not know. Only the parts map
      // leaves them out.
      by_id.try_emplace(card.id, &card);
      if (card.parent_id && !card.removed) parts[*card.parent_id].push_back(&card);
    }
  }

  const proto::FactoryCard* find(const json::Uuid& id) const {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  }

  // The span points into the index, so it must not outlive it. A card without live parts gives an
  // empty span.
  std::span<const proto::FactoryCard* const> parts_of(const json::Uuid& goal) const {
    const auto it = parts.find(goal);
    if (it == parts.end()) return {};
    return it->second;
  }
};

json::Value goal_reference(const json::Uuid& parent_id, const BoardIndex& board) {
  json::Object goal;
  goal.insert("id", json::to_string(parent_id));
  // A parent that is not on the board still yields its id, just without a title.
  if (const proto::FactoryCard* parent = board.find(parent_id)) {
    goal.insert("title", parent->title);
  }
  return goal;
}

// The first item of each run id, snapshots in the board's order.
std::map<json::Uuid, const proto::FactoryItem*> runs_by_id(
    std::span<const proto::FactorySnapshot> snapshots) {
  // The pointers refer to items inside the snapshots, which must outlive the map.
  std::map<json::Uuid, const proto::FactoryItem*> out;
  for (const auto& snapshot : snapshots) {
    for (const auto& item : snapshot.items) out.try_emplace(item.id, &item);
  }
  return out;
}

// Lists the dependencies that still hold the card back, in the order the card names them. One that
// is done or removed is dropped. An id not found on the board stays in the list with a null title
// and column, so it also keeps the card from being startable.
json::Value waiting_on(const proto::FactoryCard& card, const BoardIndex& board) {
  json::Array out;
  for (const json::Uuid& id : card.depends_on) {
    const proto::FactoryCard* dependency = board.find(id);
    if (dependency != nullptr &&
        (dependency->removed || dependency->column == proto::FactoryColumn::Done)) {
      continue;
    }
    json::Object entry;
    entry.insert("id", json::to_string(id));
    entry.insert("title", dependency ? json::Value(dependency->title) : json::Value());
    entry.insert("column",
                 dependency ? json::Value(column_view_text(dependency->column)) : json::Value());
    out.push_back(std::move(entry));
  }
  return out;
}

json::Object summary_of(const proto::FactoryCard& card, const BoardIndex& board,
                        const CardListSwitches& switches);

}  // namespace

// The texts come from stage_settings_texts; an empty map gives an empty string.
std::string card_stage_modes_text(const codec::StringMap<proto::FactoryStageMode>& stages) {
  return fmt::format("{}", fmt::join(stage_settings_texts(stages), ", "));
}

// Picks live cards of one project as pointers into `cards`, in their given order. No column means
// no column filter. With a goal, just its direct parts match and include_parts has no effect;
// without one, cards that have a parent appear only if include_parts is set.
std::vector<const proto::FactoryCard*> select_board_cards(
    std::span<const proto::FactoryCard> cards, const proto::FactoryProject& project,
    std::optional<proto::FactoryColumn> column, const proto::FactoryCard* goal,
    bool include_parts) {
  std::vector<const proto::FactoryCard*> out;
  for (const auto& card : cards) {
    if (card.project_id != project.id || card.removed) continue;
    if (column && card.column != *column) continue;
    const bool placed =
        goal != nullptr ? card.parent_id == goal->id : (include_parts || !card.parent_id);
    if (placed) out.push_back(&card);
  }
  return out;
}

void sort_cards_for_list(std::vector<const proto::FactoryCard*>& cards) {
  std::stable_sort(cards.begin(), cards.end(), [](const auto* a, const auto* b) {
    const int ca = column_order(a->column);
    const int cb = column_order(b->column);
    if (ca != cb) return ca < cb;
    if (a->rank != b->rank) return a->rank < b->rank;
    return a->created_at < b->created_at;
  });
}

// Builds an index of the whole board for this one answer. For many cards use card_list_entries,
// which shares one index. Pass removed cards in board_cards too, because a dependency that cannot
// be found counts as still waiting.
json::Value card_waiting_on(const proto::FactoryCard& card,
                            std::span<const proto::FactoryCard> board_cards) {
  return waiting_on(card, BoardIndex(board_cards));
}

json::Object card_summary_json(const proto::FactoryCard& card,
                               std::span<const proto::FactoryCard> board_cards,
                               const CardListSwitches& switches) {
  return summary_of(card, BoardIndex(board_cards), switches);
}

namespace {

// Builds the entry of one card. Optional facts are left out when they don't apply, while id,
// title, column, brief, startable and waiting_on are present on every entry.
json::Object summary_of(const proto::FactoryCard& card, const BoardIndex& board,
                        const CardListSwitches& switches) {
  json::Object out;
  out.insert("id", json::to_string(card.id));
  out.insert("title", card.title);
  out.insert("column", column_view_text(card.column));
  out.insert("brief", switches.brief ? card.body : one_line_brief(card.body));
  json::Value waiting = waiting_on(card, board);
  const bool taken = card.hold.has_value() || card.claimed_by.has_value();
  const bool open_column =
      card.column == proto::FactoryColumn::Backlog || card.column == proto::FactoryColumn::Ready;
  // Startable needs three things: nobody holds or has claimed the card, it sits in Backlog or
  // Ready, and nothing is left to wait on. This must run before `waiting` is moved into the object
  // on the next step.
  out.insert("startable", !taken && open_column && waiting.as_array().empty());
  out.insert("waiting_on", std::move(waiting));
  if (!card.labels.empty()) out.insert("labels", codec::to_json_value(card.labels));
  if (card.parent_id) {
    out.insert("goal", goal_reference(*card.parent_id, board));
    if (is_owner_step(card)) out.insert("owner_step", true);
  } else {
    // A card without a parent may be a goal, so the summary fields worked out from its live parts
    // are merged into the entry at top level.
    const json::Object goal_fields = goal_summary_fields_of_parts(card, board.parts_of(card.id));
    for (const auto& member : goal_fields.members()) {
      out.insert(member.key, member.value);
    }
  }
  if (taken) out.insert("taken", true);
  if (!card.stages.empty()) out.insert("stages", card_stage_modes_text(card.stages));
  if (card.step_script) {
    json::Object script;
    script.insert("script", card.step_script->script);
    script.insert("sha256", card.step_script->sha256);
    out.insert("step_script", std::move(script));
  }
  if (!card.checklist.empty()) {
    const auto done = std::count_if(card.checklist.begin(), card.checklist.end(),
                                    [](const auto& item) { return item.done; });
    // Progress is text, so 2 ticked items of 5 read "2/5".
    out.insert("checklist_done", fmt::format("{}/{}", done, card.checklist.size()));
  }
  // A note of white space alone is skipped, but any other is stored untrimmed.
  if (card.note && !trim_white_space(*card.note).empty()) out.insert("note", *card.note);
  // These two switches add their field even when the list is empty, so a reader who asked for it
  // gets an empty array.
  if (switches.checklist) out.insert("checklist", checklist_items_json(card.checklist));
  if (switches.acceptance) out.insert("acceptance", codec::to_json_value(card.acceptance));
  return out;
}

}  // namespace

json::Value checklist_items_json(std::span<const proto::FactoryCheckItem> checklist) {
  json::Array out;
  for (const auto& item : checklist) {
    json::Object entry;
    entry.insert("text", item.text);
    entry.insert("done", item.done);
    out.push_back(std::move(entry));
  }
  return out;
}

// The copies own their data and stay valid after the caller's records change or go away, unlike
// the pointers of select_board_cards.
std::vector<proto::FactoryCard> live_card_copies(std::span<const proto::FactoryCard> cards) {
  std::vector<proto::FactoryCard> out;
  for (const auto& card : cards) {
    if (!card.removed) out.push_back(card);
  }
  return out;
}

std::vector<proto::FactoryCard> project_card_copies(std::span<const proto::FactoryCard> cards,
                                                    const proto::FactoryProject& project) {
  std::vector<proto::FactoryCard> out;
  for (const auto& card : cards) {
    if (!card.removed && card.project_id == project.id) out.push_back(card);
  }
  return out;
}

// Resolves id prefixes in order and keeps repeats. The first reference that fails ends the call
// with its error, and the ids found so far are dropped.
Result<std::vector<json::Uuid>> resolve_card_refs(std::span<const proto::FactoryCard> cards,
                                                  std::span<const std::string> references) {
  std::vector<json::Uuid> out;
  for (const std::string& reference : references) {
    KORVEL_ASSIGN_OR_RETURN(auto card, resolve_card_by_id_prefix(cards, reference));
    out.push_back(card->id);
  }
  return out;
}

std::string stage_run_line(const proto::FactoryStageRun& stage) {
  std::vector<std::string> details;
  // Dereferences decided_by, so call it only where that is known to be set.
  const auto decider = [&] { return std::string(proto::wire_name(*stage.decided_by)); };
  if (stage.reason) {
    // Blankness is tested on the full reason. A blank one leaves just the decider, or no detail at
    // all if there is none; with decider "x" and reason "too small" the detail is "x: too small".
    const bool blank = trim_white_space(*stage.reason).empty();
    const std::string reason = truncate_with_ellipsis(*stage.reason, kReasonChars);
    if (stage.decided_by) {
      details.push_back(blank ? decider() : fmt::format("{}: {}", decider(), reason));
    } else if (!blank) {
      details.push_back(reason);
    }
  } else if (stage.decided_by) {
    details.push_back(decider());
  }
  if (stage.recommended) {
    // The value is the recommendation that was made, so true reads "against recommendation: run".
    details.push_back(
        fmt::format("against recommendation: {}", *stage.recommended ? "run" : "skip"));
  }
  std::string line = fmt::format("{} {}", stage.id, proto::wire_name(stage.status));
  if (!details.empty()) line += fmt::format(" ({})", fmt::join(details, "; "));
  return line;
}

std::vector<std::string> run_stage_lines(const proto::FactoryItem& item) {
  std::vector<std::string> out;
  for (const auto& stage : item.stages) out.push_back(stage_run_line(stage));
  return out;
}

json::Array card_list_entries(std::span<const proto::FactoryCard* const> cards,
                              std::span<const proto::FactoryCard> board_cards,
                              std::span<const proto::FactorySnapshot> snapshots,
                              const CardListSwitches& switches, bool startable_only) {
  const BoardIndex board(board_cards);
  const auto runs = runs_by_id(snapshots);
  json::Array out;
  for (const proto::FactoryCard* card : cards) {
    json::Object entry = summary_of(*card, board, switches);
    // An entry gets run_stages only when the card's run is found in the snapshots and has stages;
    // otherwise the key is absent.
    if (card->run_id) {
      const auto found = runs.find(*card->run_id);
      const proto::FactoryItem* item = found == runs.end() ? nullptr : found->second;
      if (item != nullptr && !item->stages.empty()) {
        json::Array lines;
        for (std::string& line : run_stage_lines(*item)) lines.push_back(std::move(line));
        entry.insert("run_stages", std::move(lines));
      }
    }
    // The filter reads the flag that summary_of wrote, so the rule for startable lives in one
    // place. A missing or non-boolean flag counts as not startable.
    if (startable_only) {
      const json::Value* startable = entry.find("startable");
      if (startable == nullptr || startable->kind() != json::Kind::Bool || !startable->as_bool()) {
        continue;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace korvel::factory
