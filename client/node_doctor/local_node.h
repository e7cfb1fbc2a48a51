#pragma once

// Which node daemon install is on this machine and whether it is healthy: the korveld service,
// the older olmetd service, files of the older product and the cutover journal, classified into
// one diagnosis with a report, and the repairs that would set it right.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/service.h"

namespace korvel::node_doctor {

struct CutoverJournal {
  std::string phase;
  std::optional<std::string> target_version;
  std::optional<std::string> last_error;
  std::optional<std::chrono::seconds> age;
};

struct JournalNone {};
struct JournalUnreadable {
  std::string text;
};
using JournalRead = std::variant<JournalNone, JournalUnreadable, CutoverJournal>;

struct LocalNodeState {
  std::vector<std::filesystem::path> olmet_leftovers;
  platform::ServiceInfo korveld;
  platform::ServiceInfo olmetd;
  JournalRead journal;
  // How the korveld service's definition stands against this release's, and why it could not
  // be read where it could not.
  platform::DefinitionReview definition{};
  std::optional<std::string> definition_unread{};
};

enum class NodeDiagnosis : std::uint8_t {
  NothingInstalled = 0,
  KorveldRunning = 1,
  KorveldStopped = 2,
  BothRunning = 3,
  CutoverInProgress = 4,
  CutoverStalled = 5,
  CutoverRolledBack = 6,
  OldProgramMissing = 7,
  OldNodeStopped = 8,
  OldNodeRunning = 9,
  OlmetDataOnly = 10,
};

// /var/lib/korvel/migration (under KORVEL_SYSTEM_ROOT).
std::filesystem::path cutover_journal_dir();
JournalRead read_cutover_journal(const std::filesystem::path& dir);

std::vector<std::filesystem::path> find_olmet_leftovers(const platform::ServiceInfo& olmetd);

LocalNodeState inspect_local_node(platform::ServiceBackend& services);
NodeDiagnosis diagnose_local_node(const LocalNodeState& state);
std::string describe_service(const platform::ServiceInfo& service);
std::string render_node_report(const LocalNodeState& state, NodeDiagnosis diagnosis);

enum class RepairKind : std::uint8_t {
  StartNamedService = 0,
  StopAndDisableOldService = 1,
  UpdateNode = 2,
  ReplaceOldProgram = 3,
  RollBackCutover = 4,
  RemoveOldService = 5,
  RemoveLeftoverService = 6,
  UpdateServiceDefinition = 7,
};
struct RepairAction {
  RepairKind kind;
  std::string service;  // StartNamedService only: "korveld" or "olmetd"
  bool operator==(const RepairAction&) const = default;
};

// A definition an earlier release wrote is brought to this release's before anything else is
// asked of the korveld service.
std::vector<RepairAction> plan_node_repairs(NodeDiagnosis diagnosis, const LocalNodeState& state);
// Whether carrying the plan out needs the machine's rights: every repair but the node's update
// and the rewrite of a user's own definition.
bool repairs_need_rights(const std::vector<RepairAction>& plan, const LocalNodeState& state);
std::string describe_repair(const RepairAction& action);
// The descriptions joined with ", then ".
std::string describe_repairs(const std::vector<RepairAction>& plan);
std::string capitalize_first(std::string_view text);

}  // namespace korvel::node_doctor
