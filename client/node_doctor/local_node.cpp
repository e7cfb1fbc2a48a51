#include "client/node_doctor/local_node.h"

#include <fmt/format.h>

#include <algorithm>

#include "client/node_doctor/service_definition.h"
#include "client/settings/config_dir.h"
#include "core/build_info.h"
#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/files/text_file.h"
#include "core/text/terminal_text.h"
#include "platform/local_boundary/program.h"
#include "platform/machine_places.h"
#include "platform/program_file_name.h"
#include "platform/user_folders.h"
#include "protocol/json/value.h"

namespace korvel::node_doctor {

namespace {

using platform::ServiceState;
using Kind = platform::ServiceState::Kind;

bool running(const platform::ServiceInfo& service) {
  return service.state.kind == Kind::running;
}
bool missing(const platform::ServiceInfo& service) {
  return service.state.kind == Kind::missing;
}

bool under_way(std::string_view phase) {
  return phase == "staging" || phase == "staged" || phase == "executing" ||
         phase == "helper_launched" || phase == "rolling_back" || phase == "failed";
}

const CutoverJournal* found(const JournalRead& journal) {
  return std::get_if<CutoverJournal>(&journal);
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  if (object.kind() != json::Kind::Object) return std::nullopt;
  const json::Value* member = object.as_object().find(key);
  if (member == nullptr || member->kind() != json::Kind::String) return std::nullopt;
  return member->as_string();
}

// The older product's per-user data folder, laid out as the system lays out a program's own
// folders: "$XDG_DATA_HOME/olmet"; Windows "%APPDATA%\olmet\Olmet\data".
std::optional<std::filesystem::path> older_product_data_dir() {
  auto data = platform::user_folder(platform::UserFolder::data);
  if (!data) return std::nullopt;
  const settings::ProjectId& older = settings::kOlmetProject;
  switch (platform::project_folder_layout()) {
    case platform::ProjectFolderLayout::xdg:
      return *data / settings::xdg_project_folder_name(older);
    case platform::ProjectFolderLayout::known_folders:
      return *data / std::string(older.organization) / std::string(older.application) / "data";
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path cutover_journal_dir() {
  return platform::machine_cutover_journal_folder();
}

JournalRead read_cutover_journal(const std::filesystem::path& dir) {
  std::filesystem::path records = dir / "records";
  std::error_code error;
  std::filesystem::directory_iterator listing(records, error);
  if (error) {
    if (error == files::SystemCondition::not_found) return JournalNone{};
    return JournalUnreadable{error.message()};
  }
  std::optional<std::filesystem::path> newest;
  for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = files::path_utf8(it->path().filename());
    if (name.size() <= 6 || !name.starts_with("record-") || !name.ends_with(".json")) continue;
    if (!newest || *newest < it->path()) newest = it->path();
  }
  if (!newest) return JournalNone{};
  std::string path = files::path_utf8(*newest);
  // The journal decides what a fix does: one another account could have written is not taken.
  auto text = files::read_private_settings_file(*newest, 4 * 1024 * 1024);
  if (!text) return JournalUnreadable{path + ": " + text.error().message};
  if (!*text) return JournalUnreadable{path + ": No such file or directory (os error 2)"};
  auto value = json::parse_value(**text);
  if (!value) return JournalUnreadable{path + ": " + value.error().to_string()};
  const json::Value* payload =
      value->kind() == json::Kind::Object ? value->as_object().find("payload") : nullptr;
  auto phase = payload ? string_member(*payload, "phase") : std::nullopt;
  if (!phase) return JournalUnreadable{path + " has no phase"};
  CutoverJournal journal;
  journal.phase = *phase;
  journal.target_version = string_member(*payload, "target_version");
  journal.last_error = string_member(*payload, "last_error");
  if (!journal.last_error) {
    const json::Value* actions = payload->as_object().find("actions");
    if (actions != nullptr && actions->kind() == json::Kind::Array) {
      for (auto it = actions->as_array().rbegin(); it != actions->as_array().rend(); ++it) {
        if (auto last = string_member(*it, "last_error")) {
          journal.last_error = last;
          break;
        }
      }
    }
  }
  auto modified = std::filesystem::last_write_time(*newest, error);
  if (!error) {
    auto now = std::filesystem::file_time_type::clock::now();
    if (modified <= now) {
      journal.age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
    }
  }
  return journal;
}

std::vector<std::filesystem::path> find_olmet_leftovers(const platform::ServiceInfo& olmetd) {
  std::vector<std::filesystem::path> candidates;
  if (olmetd.config) candidates.push_back(*olmetd.config);
  if (auto config = settings::project_config_dir(settings::kOlmetProject)) {
    candidates.push_back(*config / "config.toml");
    if (auto data = older_product_data_dir()) candidates.push_back(*data);
  }
  candidates.push_back(platform::older_machine_program_folder() /
                       platform::program_file_name("olmetd"));
  candidates.push_back(platform::older_shared_node_program());
  if (auto program = platform::older_user_node_program()) candidates.push_back(*program);
  std::vector<std::filesystem::path> kept;
  for (const auto& candidate : candidates) {
    if (!files::entry_is_there(candidate, files::uses::kNodeStateFolder)) continue;
    if (std::find(kept.begin(), kept.end(), candidate) != kept.end()) continue;
    kept.push_back(candidate);
  }
  return kept;
}

LocalNodeState inspect_local_node(platform::ServiceBackend& services) {
  LocalNodeState state;
  state.korveld = services.query("korveld");
  state.olmetd = services.query("olmetd");
  state.olmet_leftovers = find_olmet_leftovers(state.olmetd);
  state.journal = read_cutover_journal(cutover_journal_dir());
  if (auto review = review_node_definition(services)) {
    state.definition = std::move(*review);
  } else {
    state.definition_unread = review.error().full_text();
  }
  return state;
}

NodeDiagnosis diagnose_local_node(const LocalNodeState& state) {
  const CutoverJournal* journal = found(state.journal);
  if (journal && under_way(journal->phase)) {
    if (running(state.olmetd) || (journal->age && *journal->age >= std::chrono::seconds(600))) {
      return NodeDiagnosis::CutoverStalled;
    }
    return NodeDiagnosis::CutoverInProgress;
  }
  bool rolled_back = journal && journal->phase == "rolled_back";
  if (!missing(state.korveld) && !(rolled_back && !running(state.korveld))) {
    if (running(state.olmetd)) return NodeDiagnosis::BothRunning;
    if (running(state.korveld)) return NodeDiagnosis::KorveldRunning;
    return NodeDiagnosis::KorveldStopped;
  }
  if (missing(state.olmetd)) {
    return state.olmet_leftovers.empty() ? NodeDiagnosis::NothingInstalled
                                         : NodeDiagnosis::OlmetDataOnly;
  }
  if (state.olmetd.program &&
      !platform::local_boundary::program_file_is_there(*state.olmetd.program))
    return NodeDiagnosis::OldProgramMissing;
  if (rolled_back) return NodeDiagnosis::CutoverRolledBack;
  if (running(state.olmetd)) return NodeDiagnosis::OldNodeRunning;
  return NodeDiagnosis::OldNodeStopped;
}

std::string describe_service(const platform::ServiceInfo& service) {
  if (missing(service)) return "not installed";
  std::string text;
  switch (service.state.kind) {
    case Kind::stopped:
      text = "stopped";
      break;
    case Kind::running:
      text = "running";
      break;
    default:
      text = service.state.other;
      break;
  }
  if (service.program) {
    text += ", " + files::path_utf8(*service.program);
    if (!platform::local_boundary::program_file_is_there(*service.program)) {
      text += " (missing)";
    }
  }
  if (service.config) text += ", config " + files::path_utf8(*service.config);
  return text;
}

namespace {

// The detail holds what the daemon's service, files and journal say: shown as it is, every
// control and format character visible, since a repair is asked for after it.
std::string row(std::string_view status, std::string_view label, std::string_view detail) {
  return fmt::format("  [{}] {} - {}\n", status, label, visible_one_line_text(detail));
}

std::string joined_changes(const platform::DefinitionReview& review) {
  std::string joined;
  for (const std::string& change : review.changes) joined += (joined.empty() ? "" : "; ") + change;
  return joined;
}

// The korveld service's definition where it is not as this release writes it: an earlier
// release's, to be rewritten, or the user's own, named and kept.
std::string definition_row(const LocalNodeState& state) {
  constexpr std::string_view label = "korveld service definition";
  if (state.definition_unread) {
    return row("warn", label, "not read: " + *state.definition_unread);
  }
  const platform::DefinitionReview& review = state.definition;
  const std::string changes = joined_changes(review);
  switch (review.standing) {
    case platform::DefinitionReview::Standing::earlier:
      return row("warn", label,
                 fmt::format("{} is an earlier release's: v{} writes {}", review.place,
                             build_info::kVersion, changes));
    case platform::DefinitionReview::Standing::users_own:
      return row("info", label,
                 fmt::format("{} was edited beyond what korvel writes ({}), so it is kept as it "
                             "is{}",
                             review.place, review.beyond,
                             changes.empty()
                                 ? std::string()
                                 : fmt::format("; v{} writes {}", build_info::kVersion, changes)));
    case platform::DefinitionReview::Standing::none:
    case platform::DefinitionReview::Standing::current:
      break;
  }
  return {};
}

std::string verdict(const LocalNodeState& state, NodeDiagnosis diagnosis) {
  const CutoverJournal* journal = found(state.journal);
  std::string phase = journal ? visible_one_line_text(journal->phase) : std::string();
  std::string last_error = journal && journal->last_error
                               ? visible_one_line_text(*journal->last_error)
                               : std::string("no error recorded");
  switch (diagnosis) {
    case NodeDiagnosis::NothingInstalled:
      return "No Korvel daemon is installed on this machine. Run `korvel install` to set one up.";
    case NodeDiagnosis::KorveldRunning:
      return missing(state.olmetd) ? "korveld is running."
                                   : "korveld is running. The old olmetd service stays registered "
                                     "but disabled until the rollback window ends.";
    case NodeDiagnosis::KorveldStopped:
      return "The korveld service is installed but not running.";
    case NodeDiagnosis::BothRunning:
      return "The old olmetd daemon is running although korveld is installed. Only korveld may "
             "run on a node.";
    case NodeDiagnosis::CutoverInProgress:
      return fmt::format(
          "The Olmet to Korvel cutover is in progress (journal phase `{}`). It finishes on its "
          "own, and a cutover cut short by a reboot resumes at the next boot. Check again in a "
          "minute.",
          phase);
    case NodeDiagnosis::CutoverStalled:
      return fmt::format(
          "The Olmet to Korvel cutover stopped part-way (journal phase `{}`: {}) and will not "
          "finish on its own; {}.",
          phase, last_error,
          running(state.olmetd) ? "olmetd keeps the node running" : "the node is down");
    case NodeDiagnosis::CutoverRolledBack:
      return fmt::format(
          "This is a Olmet-era node. Its cutover to Korvel v{} failed and was rolled back: {}. The "
          "node keeps working as olmetd, and each newer daemon version retries the cutover once.",
          journal && journal->target_version ? visible_one_line_text(*journal->target_version)
                                             : std::string("unknown"),
          last_error);
    case NodeDiagnosis::OldProgramMissing:
      return fmt::format("The olmetd service is registered, but its program {} no longer exists.",
                         state.olmetd.program
                             ? visible_one_line_text(files::path_utf8(*state.olmetd.program))
                             : std::string());
    case NodeDiagnosis::OldNodeStopped:
      return "This is a Olmet-era node: the olmetd service is installed but stopped. It holds this "
             "node's sessions, token and cluster identity, so it is upgraded in place rather than "
             "replaced.";
    case NodeDiagnosis::OldNodeRunning:
      return "This is a Olmet-era node still running as olmetd. It is upgraded in place: the "
             "update moves its data to the Korvel layout and replaces olmetd with korveld.";
    case NodeDiagnosis::OlmetDataOnly:
      return "Olmet data is on this machine, but no daemon service uses it. To keep that node, "
             "reinstall the Olmet daemon it came from and update it. Otherwise move the paths "
             "listed above somewhere else (nothing is deleted for you), then run `korvel install`.";
  }
  return {};
}

}  // namespace

std::string render_node_report(const LocalNodeState& state, NodeDiagnosis diagnosis) {
  std::string out = "Local install\n";
  std::string_view korveld_status =
      running(state.korveld)   ? "ok  "
      : missing(state.korveld) ? (diagnosis == NodeDiagnosis::NothingInstalled ? "MISS" : "n/a ")
                               : "FAIL";
  out += row(korveld_status, "korveld service", describe_service(state.korveld));
  out += definition_row(state);
  if (!missing(state.olmetd)) {
    std::string_view status = diagnosis == NodeDiagnosis::BothRunning && running(state.olmetd)
                                  ? "FAIL"
                              : diagnosis == NodeDiagnosis::KorveldRunning ? "ok  "
                                                                           : "warn";
    out += row(status, "olmetd service (Olmet)", describe_service(state.olmetd));
  }
  for (const auto& path : state.olmet_leftovers) {
    std::string text = files::path_utf8(path);
    std::size_t cut = text.find_last_of("/\\");
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    bool program = last == "olmetd.exe" || last == "olmetd";
    out += row("info", program ? "Olmet program" : "Olmet state", text);
  }
  if (auto* unreadable = std::get_if<JournalUnreadable>(&state.journal)) {
    out += row("warn", "cutover journal",
               "unreadable (" + unreadable->text + "); run as administrator or root to see it");
  } else if (const CutoverJournal* journal = found(state.journal)) {
    std::string detail = "phase " + journal->phase;
    if (journal->target_version) detail += ", target v" + *journal->target_version;
    if (journal->last_error) detail += ", last error: " + *journal->last_error;
    out += row("info", "cutover journal", detail);
  }
  out += "\n" + verdict(state, diagnosis) + "\n";
  return out;
}

namespace {

std::vector<RepairAction> plan_service_repairs(NodeDiagnosis diagnosis,
                                               const LocalNodeState& state) {
  bool journal_found = found(state.journal) != nullptr;
  switch (diagnosis) {
    case NodeDiagnosis::KorveldStopped:
      return {{RepairKind::StartNamedService, "korveld"}};
    case NodeDiagnosis::BothRunning: {
      std::vector<RepairAction> plan{{RepairKind::StopAndDisableOldService, {}}};
      if (!running(state.korveld)) plan.push_back({RepairKind::StartNamedService, "korveld"});
      return plan;
    }
    case NodeDiagnosis::CutoverStalled:
      if (!state.olmetd.program) return {};
      return {{RepairKind::RollBackCutover, {}}, {RepairKind::ReplaceOldProgram, {}}};
    case NodeDiagnosis::CutoverRolledBack: {
      std::vector<RepairAction> plan;
      if (!missing(state.korveld)) plan.push_back({RepairKind::RemoveLeftoverService, {}});
      plan.push_back({RepairKind::ReplaceOldProgram, {}});
      return plan;
    }
    case NodeDiagnosis::OldProgramMissing:
      return {{RepairKind::RemoveOldService, {}}};
    case NodeDiagnosis::OldNodeStopped:
      if (journal_found) return {{RepairKind::ReplaceOldProgram, {}}};
      return {{RepairKind::StartNamedService, "olmetd"}, {RepairKind::UpdateNode, {}}};
    case NodeDiagnosis::OldNodeRunning:
      if (journal_found) return {{RepairKind::ReplaceOldProgram, {}}};
      return {{RepairKind::UpdateNode, {}}};
    default:
      return {};
  }
}

}  // namespace

std::vector<RepairAction> plan_node_repairs(NodeDiagnosis diagnosis, const LocalNodeState& state) {
  std::vector<RepairAction> plan = plan_service_repairs(diagnosis, state);
  const bool korveld_is_the_node = diagnosis == NodeDiagnosis::KorveldRunning ||
                                   diagnosis == NodeDiagnosis::KorveldStopped ||
                                   diagnosis == NodeDiagnosis::BothRunning;
  if (korveld_is_the_node &&
      state.definition.standing == platform::DefinitionReview::Standing::earlier) {
    plan.insert(plan.begin(), {RepairKind::UpdateServiceDefinition, {}});
  }
  return plan;
}

bool repairs_need_rights(const std::vector<RepairAction>& plan, const LocalNodeState& state) {
  for (const auto& action : plan) {
    if (action.kind == RepairKind::UpdateNode) continue;
    if (action.kind == RepairKind::UpdateServiceDefinition && state.definition.user) continue;
    return true;
  }
  return false;
}

std::string describe_repair(const RepairAction& action) {
  switch (action.kind) {
    case RepairKind::StartNamedService:
      return action.service == "korveld" ? "start the korveld service" : "start the olmetd service";
    case RepairKind::StopAndDisableOldService:
      return "stop and disable the old olmetd service";
    case RepairKind::UpdateNode:
      return "update the node to this release, which replaces olmetd with korveld and keeps its "
             "data, token and sessions";
    case RepairKind::ReplaceOldProgram:
      return "install this release's daemon in place of the olmetd program and restart it, which "
             "runs the cutover to korveld with this release's code";
    case RepairKind::RollBackCutover:
      return "roll the stopped cutover back with this release's daemon, which returns the node to "
             "olmetd with its data, token and sessions";
    case RepairKind::RemoveOldService:
      return "remove the olmetd service registration";
    case RepairKind::RemoveLeftoverService:
      return "remove the korveld service the rolled-back cutover left registered";
    case RepairKind::UpdateServiceDefinition:
      return fmt::format("bring the korveld service's definition up to v{}'s",
                         build_info::kVersion);
  }
  return {};
}

std::string describe_repairs(const std::vector<RepairAction>& plan) {
  std::string out;
  for (const auto& action : plan) {
    if (!out.empty()) out += ", then ";
    out += describe_repair(action);
  }
  return out;
}

std::string capitalize_first(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace korvel::node_doctor
