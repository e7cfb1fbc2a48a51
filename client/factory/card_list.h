#pragma once

// Factory boards as agents see them: the cards a listing shows, each as a compact object with
// what it waits for and whether it can be started now, and the run stages of its current run.

#include <span>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::factory {

struct CardListSwitches {
  bool brief = false;
  bool checklist = false;
  bool acceptance = false;
};

// A card's stage overrides as "id=mode, ..." in stage id order.
std::string card_stage_modes_text(const codec::StringMap<proto::FactoryStageMode>& stages);

std::vector<const proto::FactoryCard*> select_board_cards(
    std::span<const proto::FactoryCard> cards, const proto::FactoryProject& project,
    std::optional<proto::FactoryColumn> column, const proto::FactoryCard* goal, bool include_parts);

// By column (done last), then rank as bytes, then age; stable.
void sort_cards_for_list(std::vector<const proto::FactoryCard*>& cards);

json::Value card_waiting_on(const proto::FactoryCard& card,
                            std::span<const proto::FactoryCard> board_cards);
json::Object card_summary_json(const proto::FactoryCard& card,
                               std::span<const proto::FactoryCard> board_cards,
                               const CardListSwitches& switches);
json::Value checklist_items_json(std::span<const proto::FactoryCheckItem> checklist);

std::vector<proto::FactoryCard> live_card_copies(std::span<const proto::FactoryCard> cards);
std::vector<proto::FactoryCard> project_card_copies(std::span<const proto::FactoryCard> cards,
                                                    const proto::FactoryProject& project);
Result<std::vector<json::Uuid>> resolve_card_refs(std::span<const proto::FactoryCard> cards,
                                                  std::span<const std::string> references);

// One line per stage of a run: "id status (details)".
std::string stage_run_line(const proto::FactoryStageRun& stage);
std::vector<std::string> run_stage_lines(const proto::FactoryItem& item);

// The card objects of a listing with their run stages; startable cards only when asked.
json::Array card_list_entries(std::span<const proto::FactoryCard* const> cards,
                              std::span<const proto::FactoryCard> board_cards,
                              std::span<const proto::FactorySnapshot> snapshots,
                              const CardListSwitches& switches, bool startable_only);

}  // namespace korvel::factory
