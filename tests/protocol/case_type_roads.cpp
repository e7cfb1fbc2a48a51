// The roads of golden cases that need the type itself, for the types the case files read on
// them.
#include <algorithm>
#include <utility>
#include <vector>

#include "protocol/agent_conversation.h"
#include "protocol/agent_docs.h"
#include "protocol/agent_records.h"
#include "protocol/agents.h"
#include "protocol/app_files.h"
#include "protocol/app_records.h"
#include "protocol/assistant_actions.h"
#include "protocol/azure_devops.h"
#include "protocol/cluster.h"
#include "protocol/cluster_records.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/codec/write.h"
#include "protocol/company_employee_records.h"
#include "protocol/company_records.h"
#include "protocol/connection.h"
#include "protocol/desktop_records.h"
#include "protocol/factory.h"
#include "protocol/factory_actions.h"
#include "protocol/factory_board_records.h"
#include "protocol/factory_cards.h"
#include "protocol/factory_item_records.h"
#include "protocol/factory_records.h"
#include "protocol/factory_share_records.h"
#include "protocol/forge_records.h"
#include "protocol/git.h"
#include "protocol/git_records.h"
#include "protocol/github.h"
#include "protocol/gitlab.h"
#include "protocol/knowledge.h"
#include "protocol/messages.h"
#include "protocol/node_admin.h"
#include "protocol/node_files.h"
#include "protocol/notes.h"
#include "protocol/plugin_records.h"
#include "protocol/plugins.h"
#include "protocol/project_files.h"
#include "protocol/projects.h"
#include "protocol/release_manifest.h"
#include "protocol/reports.h"
#include "protocol/sessions.h"
#include "protocol/ssh.h"
#include "protocol/tags.h"
#include "protocol/task_records.h"
#include "protocol/tasks.h"
#include "protocol/team_records.h"
#include "protocol/teams.h"
#include "protocol/terminals.h"
#include "protocol/time_tracking.h"
#include "protocol/updates.h"
#include "protocol/usage.h"
#include "protocol/voice_records.h"
#include "protocol/workspace_layouts.h"
#include "tests/protocol/case_roads.h"

namespace korvel::testing {
namespace {

// Reads in two steps: the text is first buffered as JSON, then the buffered root is read as a T.
// Broken JSON therefore fails before any rule of T is looked at. Both kinds of failure come back
// as the error of one Result, so value_form and multi_line_debug need a single check each.
template <class T>
Result<T> read_buffered_text(std::string_view text) {
  // A local of this function: it lasts through the read_buffered call below and ends on return.
  // Anything in the returned T that still pointed into it would dangle, so the result has to hold
  // its own data.
  json::BufferedDoc doc;
  auto root = json::buffer_json_text(text, doc);
  // The callers print just the message of the error, so the whole text of the parse error, as
  // to_string() gives it, is folded into that message here.
  if (!root) return Error{root.error().to_string()};
  // An error of this second step, such as a missing field, is handed on as it is, without a
  // further prefix.
  return codec::read_buffered<T>(*root);
}

// Reads a T through the buffer, turns it into a JSON value and writes that value compactly, so a
// case on this road also covers the step through the value. A failed read is an ordinary outcome
// and becomes text too, which lets a case expect a refusal just as it expects a result.
template <class T>
std::string value_form(std::string_view text) {
  auto read = read_buffered_text<T>(text);
  if (!read) return "error: " + read.error().message;
  using codec::to_json_value;
  // The unqualified call sees the overloads of codec, through the using-declaration above, and
  // also those that argument-dependent lookup finds in the namespace of T. Qualifying it with
  // codec:: would turn that lookup off and lose the second group.
  return json::to_compact(to_json_value(*read));
}

// Shares its read with value_form, so for one T the same bad text gives the same error text on
// both roads. Just the way a good value is shown differs.
template <class T>
std::string multi_line_debug(std::string_view text) {
  auto read = read_buffered_text<T>(text);
  if (!read) return "error: " + read.error().message;
  return codec::multi_line_diagnostic_text(*read);
}

// A list document is written back as an array of its elements.
template <class T>
std::string document(std::string_view text) {
  // This template hands the text straight to the document reader, without the BufferedDoc step of
  // the two above. A type moved from one road to another may thus meet different error texts for
  // the same input.
  auto read = codec::read_json_text_document<T>(text);
  // The error is shown through to_string() here, while the other two templates print its message
  // member. The expected texts of document cases depend on that form.
  if (!read) return "error: " + read.error().to_string();
  return codec::to_json_text(*read);
}

using Named = std::pair<std::string_view, TextRoad>;

// Finds a road by its exact name, capitals included: with the value_form table, "AgentEvent" gives
// its road and "agentEvent" gives null. If a name stood in a table twice, the first row would win
// and the second would be out of reach.
TextRoad find(std::span<const Named> roads, std::string_view type) {
  // A plain scan from the front, so the rows need no sorted order for the search to work. The
  // comparison is by the characters of the name, not by the address of the literal.
  const auto at =
      std::find_if(roads.begin(), roads.end(), [&](const Named& n) { return n.first == type; });
  // The end position has no row behind it and must not be read, so it is turned into null first. A
  // caller has to test the result before calling it.
  return at == roads.end() ? nullptr : at->second;
}

}  // namespace

// Looks in its own table and nowhere else. The three tables share no name: "TrustZone" has a road
// here, while "TrustZonesConfig" gives null here and is found by multi_line_debug_road. A type
// moved between roads must move between tables.
TextRoad value_form_road(std::string_view type) {
  // Taking the address of value_form<T> instantiates it, so a row builds only if T can be read
  // from the buffer and has a to_json_value overload; the header of T must be included above.
  // Nothing ties the string to the template argument, so a mistyped name still builds, and the
  // road is then missing under the right name. The array is static and constant, so calls share
  // one copy.
  static constexpr Named kRoads[] = {
      {"AgentApplicability", &value_form<proto::AgentApplicability>},
      {"AgentAssetRecord", &value_form<proto::AgentAssetRecord>},
      {"AgentAssetStatusItem", &value_form<proto::AgentAssetStatusItem>},
      {"AgentDocTarget", &value_form<proto::AgentDocTarget>},
      {"AgentEvent", &value_form<proto::AgentEvent>},
      {"AgentInfo", &value_form<proto::AgentInfo>},
      {"AgentProviderInfo", &value_form<proto::AgentProviderInfo>},
      {"AgentRenderContext", &value_form<proto::AgentRenderContext>},
      {"AgentSlot", &value_form<proto::AgentSlot>},
      {"AgentTailTurn", &value_form<proto::AgentTailTurn>},
      {"AgentWorkspaceRecord", &value_form<proto::AgentWorkspaceRecord>},
      {"AiSetupStatus", &value_form<proto::AiSetupStatus>},
      {"AzureDevopsAuth", &value_form<proto::AzureDevopsAuth>},
      {"AzureDevopsReviewer", &value_form<proto::AzureDevopsReviewer>},
      {"AzureDevopsWorkItem", &value_form<proto::AzureDevopsWorkItem>},
      {"ChangeEntryDetail", &value_form<proto::ChangeEntryDetail>},
      {"ClientIdentity", &value_form<proto::ClientIdentity>},
      {"ClientNotice", &value_form<proto::ClientNotice>},
      {"ClusterFeatureConfig", &value_form<proto::ClusterFeatureConfig>},
      {"ClusterMember", &value_form<proto::ClusterMember>},
      {"ClusterPreferences", &value_form<proto::ClusterPreferences>},
      {"CompanyAsk", &value_form<proto::CompanyAsk>},
      {"CompanyBacklogDuty", &value_form<proto::CompanyBacklogDuty>},
      {"CompanyEmployee", &value_form<proto::CompanyEmployee>},
      {"CompanyEmployeeState", &value_form<proto::CompanyEmployeeState>},
      {"CompanyMessage", &value_form<proto::CompanyMessage>},
      {"CompanyProposal", &value_form<proto::CompanyProposal>},
      {"CompanyScope", &value_form<proto::CompanyScope>},
      {"CompanySnapshot", &value_form<proto::CompanySnapshot>},
      {"CompanyTurn", &value_form<proto::CompanyTurn>},
      {"ConnectedClientInfo", &value_form<proto::ConnectedClientInfo>},
      {"DiscoveredAssetFile", &value_form<proto::DiscoveredAssetFile>},
      {"DiscoveredNode", &value_form<proto::DiscoveredNode>},
      {"FactoryAcceptanceCheck", &value_form<proto::FactoryAcceptanceCheck>},
      {"FactoryAgentChoice", &value_form<proto::FactoryAgentChoice>},
      {"FactoryAutonomy", &value_form<proto::FactoryAutonomy>},
      {"FactoryBoard", &value_form<proto::FactoryBoard>},
      {"FactoryCard", &value_form<proto::FactoryCard>},
      {"FactoryCardAuthor", &value_form<proto::FactoryCardAuthor>},
      {"FactoryCardEntry", &value_form<proto::FactoryCardEntry>},
      {"FactoryCheckItem", &value_form<proto::FactoryCheckItem>},
      {"FactoryColumn", &value_form<proto::FactoryColumn>},
      {"FactoryCompany", &value_form<proto::FactoryCompany>},
      {"FactoryContext", &value_form<proto::FactoryContext>},
      {"FactoryContextSample", &value_form<proto::FactoryContextSample>},
      {"FactoryDecision", &value_form<proto::FactoryDecision>},
      {"FactoryDecisionOption", &value_form<proto::FactoryDecisionOption>},
      {"FactoryDelivery", &value_form<proto::FactoryDelivery>},
      {"FactoryDetected", &value_form<proto::FactoryDetected>},
      {"FactoryEntryAuthor", &value_form<proto::FactoryEntryAuthor>},
      {"FactoryEntryKind", &value_form<proto::FactoryEntryKind>},
      {"FactoryFileEntry", &value_form<proto::FactoryFileEntry>},
      {"FactoryFileKind", &value_form<proto::FactoryFileKind>},
      {"FactoryFileRef", &value_form<proto::FactoryFileRef>},
      {"FactoryFileSave", &value_form<proto::FactoryFileSave>},
      {"FactoryFilesScope", &value_form<proto::FactoryFilesScope>},
      {"FactoryHold", &value_form<proto::FactoryHold>},
      {"FactoryHolder", &value_form<proto::FactoryHolder>},
      {"FactoryHoldout", &value_form<proto::FactoryHoldout>},
      {"FactoryHoldoutResult", &value_form<proto::FactoryHoldoutResult>},
      {"FactoryItem", &value_form<proto::FactoryItem>},
      {"FactoryLimit", &value_form<proto::FactoryLimit>},
      {"FactoryOverview", &value_form<proto::FactoryOverview>},
      {"FactoryPipeline", &value_form<proto::FactoryPipeline>},
      {"FactoryProject", &value_form<proto::FactoryProject>},
      {"FactoryProjectOverview", &value_form<proto::FactoryProjectOverview>},
      {"FactoryProjectProposal", &value_form<proto::FactoryProjectProposal>},
      {"FactoryProjectSource", &value_form<proto::FactoryProjectSource>},
      {"FactoryProjectStats", &value_form<proto::FactoryProjectStats>},
      {"FactoryPushHold", &value_form<proto::FactoryPushHold>},
      {"FactoryRunSummary", &value_form<proto::FactoryRunSummary>},
      {"FactoryRunaway", &value_form<proto::FactoryRunaway>},
      {"FactoryRunawayKind", &value_form<proto::FactoryRunawayKind>},
      {"FactoryRunner", &value_form<proto::FactoryRunner>},
      {"FactoryShare", &value_form<proto::FactoryShare>},
      {"FactoryShareRole", &value_form<proto::FactoryShareRole>},
      {"FactorySharedFrom", &value_form<proto::FactorySharedFrom>},
      {"FactorySnapshot", &value_form<proto::FactorySnapshot>},
      {"FactorySource", &value_form<proto::FactorySource>},
      {"FactoryStageDecider", &value_form<proto::FactoryStageDecider>},
      {"FactoryStageDef", &value_form<proto::FactoryStageDef>},
      {"FactoryStageRun", &value_form<proto::FactoryStageRun>},
      {"FactoryState", &value_form<proto::FactoryState>},
      {"FactoryStats", &value_form<proto::FactoryStats>},
      {"FactoryTier", &value_form<proto::FactoryTier>},
      {"FactoryUser", &value_form<proto::FactoryUser>},
      {"FileChangeBatch", &value_form<proto::FileChangeBatch>},
      {"FsEntry", &value_form<proto::FsEntry>},
      {"GitChange", &value_form<proto::GitChange>},
      {"GitLogCommit", &value_form<proto::GitLogCommit>},
      {"GitRefLabel", &value_form<proto::GitRefLabel>},
      {"GitRefsSnapshot", &value_form<proto::GitRefsSnapshot>},
      {"GithubAccountConfig", &value_form<proto::GithubAccountConfig>},
      {"GithubAuth", &value_form<proto::GithubAuth>},
      {"GithubPrFile", &value_form<proto::GithubPrFile>},
      {"GithubProjectItem", &value_form<proto::GithubProjectItem>},
      {"GitlabAccountConfig", &value_form<proto::GitlabAccountConfig>},
      {"GitlabMergeRequest", &value_form<proto::GitlabMergeRequest>},
      {"GitlabSnapshot", &value_form<proto::GitlabSnapshot>},
      {"KnowledgeEntry", &value_form<proto::KnowledgeEntry>},
      {"LocalNodeService", &value_form<proto::LocalNodeService>},
      {"McpServerInfo", &value_form<proto::McpServerInfo>},
      {"MemberRecord", &value_form<proto::MemberRecord>},
      {"NodeCommand", &value_form<proto::NodeCommand>},
      {"NodeHost", &value_form<proto::NodeHost>},
      {"NodeInfo", &value_form<proto::NodeInfo>},
      {"NodeMetricsSample", &value_form<proto::NodeMetricsSample>},
      {"NotesSettings", &value_form<proto::NotesSettings>},
      {"NotificationRecord", &value_form<proto::NotificationRecord>},
      {"OpenRouterSettings", &value_form<proto::OpenRouterSettings>},
      {"OsUserInfo", &value_form<proto::OsUserInfo>},
      {"PairFailure", &value_form<proto::PairFailure>},
      {"PairingStatus", &value_form<proto::PairingStatus>},
      {"PluginManifest", &value_form<proto::PluginManifest>},
      {"PluginNodeStatus", &value_form<proto::PluginNodeStatus>},
      {"PluginRecord", &value_form<proto::PluginRecord>},
      {"PluginViewReply", &value_form<proto::PluginViewReply>},
      {"ProcessInfo", &value_form<proto::ProcessInfo>},
      {"Project", &value_form<proto::Project>},
      {"ProjectImportCandidate", &value_form<proto::ProjectImportCandidate>},
      {"ProjectImportSkip", &value_form<proto::ProjectImportSkip>},
      {"ProjectUsageEntry", &value_form<proto::ProjectUsageEntry>},
      {"ProjectWorkspace", &value_form<proto::ProjectWorkspace>},
      {"Report", &value_form<proto::Report>},
      {"ResolvedFeature", &value_form<proto::ResolvedFeature>},
      {"ScheduledSend", &value_form<proto::ScheduledSend>},
      {"ShellOpenRequest", &value_form<proto::ShellOpenRequest>},
      {"SshConnection", &value_form<proto::SshConnection>},
      {"SshFailureReason", &value_form<proto::SshFailureReason>},
      {"Task", &value_form<proto::Task>},
      {"TaskRun", &value_form<proto::TaskRun>},
      {"TeamMember", &value_form<proto::TeamMember>},
      {"TextSearchHit", &value_form<proto::TextSearchHit>},
      {"TimeConnectorInfo", &value_form<proto::TimeConnectorInfo>},
      {"TimeEntry", &value_form<proto::TimeEntry>},
      {"TokenRotationNode", &value_form<proto::TokenRotationNode>},
      {"TrustZone", &value_form<proto::TrustZone>},
      {"UsageLimitWindow", &value_form<proto::UsageLimitWindow>},
      {"UsageRow", &value_form<proto::UsageRow>},
      {"VaultSummary", &value_form<proto::VaultSummary>},
      {"VoiceNodeStatus", &value_form<proto::VoiceNodeStatus>},
      {"WatchTokenInfo", &value_form<proto::WatchTokenInfo>},
      {"WorkItemFieldChange", &value_form<proto::WorkItemFieldChange>},
      {"WorktreeInfo", &value_form<proto::WorktreeInfo>},
  };
  // The array turns into a span whose length comes from its type, so a new row needs no count to
  // be changed with it.
  return find(kRoads, type);
}

// The road for types whose cases compare the multi-line diagnostic text instead of JSON. A name
// without a row gives null, even when another table has it.
TextRoad multi_line_debug_road(std::string_view type) {
  // A row here asks for a diagnostic text of T, not for a to_json_value overload, since
  // multi_line_debug instantiates just the read and the diagnostic writer.
  static constexpr Named kRoads[] = {
      {"AgentAssetFileStatus", &multi_line_debug<proto::AgentAssetFileStatus>},
      {"AgentAssetKind", &multi_line_debug<proto::AgentAssetKind>},
      {"TrustZonesConfig", &multi_line_debug<proto::TrustZonesConfig>},
  };
  return find(kRoads, type);
}

// The road for types that are read as whole documents and written again with to_json_text. The
// name is the one a case gives and need not be that of a C++ type.
TextRoad document_road(std::string_view type) {
  // "TornOutList" is the one row here whose name differs from its type: it stands for a vector of
  // TornOutEntry, so the template is instantiated with the vector. The other rows use the name of
  // the record itself.
  static constexpr Named kRoads[] = {
      {"AccountFile", &document<proto::AccountFile>},
      {"ProjectUiState", &document<proto::ProjectUiState>},
      {"RemoteArtifact", &document<proto::RemoteArtifact>},
      {"RemoteUpdateManifest", &document<proto::RemoteUpdateManifest>},
      {"SshAuthMethod", &document<proto::SshAuthMethod>},
      {"TornOutList", &document<std::vector<proto::TornOutEntry>>},
  };
  // What is returned points to a function, not into the table, so a caller may keep it as long as
  // it likes.
  return find(kRoads, type);
}

}  // namespace korvel::testing
