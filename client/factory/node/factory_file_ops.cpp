/*
 * Lists, reads and writes factory files through requests to a node, and turns the results into
 * JSON. factory_files_scope and factory_file_target first check the options without any traffic
 * and keep names as typed. The operations then fetch only the lists those names need, resolve them
 * to ids and send the request. A write with no revision reads the file first and saves against the
 * revision it finds.
 */
#include "client/factory/node/factory_file_ops.h"

#include <fmt/format.h>

#include "client/factory/file_label.h"
#include "client/factory/github_accounts.h"
#include "client/factory/names.h"
#include "client/factory/node/factory_requests.h"
#include "client/node_requests/projects.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"
#include "protocol/github.h"

namespace korvel::factory {

namespace asio = boost::asio;
using M = ServerMessage;
using codec::to_json_value;
using Ref = proto::FactoryFileRef;
using Scope = proto::FactoryFilesScope;

namespace {

// The lists that typed names are resolved against. A list that was not asked for stays empty, so a
// name looked up in it finds nothing; the flags given to the fetch must match what the resolving
// step reads.
struct Lookups {
  std::vector<proto::FactoryProject> projects;
  std::vector<proto::GithubAccountConfig> accounts;
};

// Fetches one list after the other, and the first failure ends the whole lookup. With both flags
// false nothing is sent.
asio::awaitable<Result<Lookups>> fetch_factory_lookup_lists(node::NodeConnection& connection,
                                                            bool projects, bool accounts) {
  Lookups lists;
  if (projects) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto board, co_await fetch_factory_board(connection));
    lists.projects = std::move(board.projects);
  }
  if (accounts) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::github_accounts(
                                               connection, nullptr, node::reply_timeout()));
    lists.accounts = std::move(reply.accounts);
  }
  co_return lists;
}

// The resolver returns a pointer into lists.projects. Copying the id out means the result does not
// depend on how long the lists live.
Result<json::Uuid> project_id(const Lookups& lists, std::string_view name) {
  KORVEL_ASSIGN_OR_RETURN(auto project,
                          factory::resolve_factory_project_by_name(lists.projects, name));
  return project->id;
}

Result<json::Uuid> account_id(const Lookups& lists, std::string_view name) {
  KORVEL_ASSIGN_OR_RETURN(auto account, factory::find_github_account(lists.accounts, name));
  return account->id;
}

// Settings and the folder team resolve without a list; a company file needs the accounts and both
// project kinds need the projects.
Result<Ref> resolve_factory_file_target(const FileTargetArg& target, const Lookups& lists) {
  using K = FileTargetArg::Kind;
  switch (target.kind) {
    case K::Settings:
      return Ref{Ref::FactorySettings{}};
    case K::FolderTeam:
      return Ref{Ref::LocalTeam{target.path}};
    case K::CompanyRepo: {
      KORVEL_ASSIGN_OR_RETURN(auto id, account_id(lists, target.name));
      return Ref{Ref::CompanyRepo{id, target.path}};
    }
    case K::ProjectOverlay:
    case K::ProjectRepo: {
      KORVEL_ASSIGN_OR_RETURN(auto id, project_id(lists, target.name));
      // Both project kinds share the lookup above and part only here: an overlay is named by its
      // kind, a repository file by its path.
      if (target.kind == K::ProjectOverlay) return Ref{Ref::ProjectOverlay{id, target.overlay}};
      return Ref{Ref::ProjectRepo{id, target.path}};
    }
  }
  // Reached only by a kind value that has no case above.
  return Error{"unknown file target"};
}

std::string files_request_id() {
  return factory_request_id("files-");
}

// needs_projects and needs_accounts choose what is fetched, so they must cover each list
// resolve_factory_file_target reads for that kind.
asio::awaitable<Result<Ref>> resolved_target(const FileTargetArg& target,
                                             node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto lists, co_await fetch_factory_lookup_lists(connection, target.needs_projects(),
                                                      target.needs_accounts()));
  co_return resolve_factory_file_target(target, lists);
}

asio::awaitable<Result<FactoryFileReadResult>> request_factory_file_text(
    node::NodeConnection& connection, Ref file) {
  ClientMessage::ReadFactoryFile request{std::move(file), files_request_id()};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto text, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  // An error inside the reply becomes this call's error, just like a failed request. Otherwise
  // text and revision stay optional, and the file returned is the one the reply names.
  if (text.error) co_return Error{std::move(*text.error)};
  co_return FactoryFileReadResult{std::move(text.text), std::move(text.revision),
                                  std::move(text.file)};
}

json::Value factory_file_entry_to_json(const proto::FactoryFileEntry& entry) {
  json::Object out;
  out.insert("bytes", json::Value(entry.bytes));
  out.insert("exists", json::Value(entry.exists));
  out.insert("kind", to_json_value(entry.kind));
  out.insert("name", json::Value(factory::factory_file_label(entry.file)));
  out.insert("save", to_json_value(entry.save));
  out.insert("target", factory_file_target_to_json(entry.file));
  return json::Value(std::move(out));
}

// An absent text becomes a default json::Value, so the key is still written and the object keeps
// the same set of keys.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

Result<FilesScopeArg> factory_files_scope(const std::optional<std::string>& project,
                                          const std::optional<std::string>& company,
                                          bool folder_team) {
  // Counts the places named, and exactly one must be. A project together with folder_team true
  // makes 2 and is refused, while folder_team false counts as not named.
  const int named = int(project.has_value()) + int(company.has_value()) + int(folder_team);
  if (named == 0) return Error{"name the files: project, company or folder_team"};
  if (named > 1) return Error{"name only one of project, company and folder_team"};
  if (project) return FilesScopeArg{FilesScopeArg::Kind::Project, *project};
  if (company) return FilesScopeArg{FilesScopeArg::Kind::Company, *company};
  return FilesScopeArg{FilesScopeArg::Kind::FolderTeam, {}};
}

// Works out which single file is meant, from the options alone. The place (settings, project,
// company or folder team) is settled first, then what path or overlay may go with it.
Result<FileTargetArg> factory_file_target(const FileTargetOptions& options) {
  // The overlay word is checked before the place, so an unknown one is reported even when no
  // project is named.
  std::optional<proto::FactoryOverlayFile> overlay;
  if (options.overlay) {
    if (*options.overlay == "rules") {
      overlay = proto::FactoryOverlayFile::Rules;
    } else if (*options.overlay == "risk") {
      overlay = proto::FactoryOverlayFile::Risk;
    } else {
      return Error{fmt::format("overlay must be rules or risk, not '{}'", *options.overlay)};
    }
  }
  const auto& project = options.project;
  const auto& company = options.company;
  const auto& path = options.path;
  // path and overlay are left out of the count because they pick a file within a place and do not
  // name one.
  const int named = int(options.settings) + int(project.has_value()) + int(company.has_value()) +
                    int(options.folder_team);
  if (named == 0) return Error{"name the file: settings, project, company or folder_team"};
  if (named > 1) return Error{"name only one of settings, project, company and folder_team"};
  // Catches a company, settings or the folder team combined with an overlay, so the branches below
  // need to consider overlay only for a project.
  if (overlay && !project) return Error{"overlay is a project's: pass project"};
  using K = FileTargetArg::Kind;
  if (project) {
    if (path && overlay) return Error{"pass path or overlay, not both"};
    if (overlay) return FileTargetArg{K::ProjectOverlay, *project, {}, *overlay};
    if (!path)
      return Error{"with project pass path (a repository file) or overlay (rules or risk)"};
    return FileTargetArg{K::ProjectRepo, *project, *path};
  }
  if (company) {
    if (!path) return Error{"with company pass path (a company repository file)"};
    return FileTargetArg{K::CompanyRepo, *company, *path};
  }
  // The path may be left out here: folder_team alone means company.toml.
  if (options.folder_team) return FileTargetArg{K::FolderTeam, {}, path.value_or("company.toml")};
  // Exactly one place was named and the other three have returned, so this is settings.
  if (path) return Error{"settings takes no path"};
  return FileTargetArg{K::Settings, {}, {}};
}

// Exactly one of the two must be chosen. An empty text still counts as text, so it asks for an
// empty file and not for a deletion.
Status<> check_file_write_choice(const std::optional<std::string>& text, bool remove) {
  if (text && remove) return Error{"pass text or delete, not both"};
  if (!text && !remove) return Error{"pass text, or delete true to remove the file"};
  return Unit{};
}

asio::awaitable<Result<FactoryFilesListing>> list_factory_files(const FilesScopeArg& scope_arg,
                                                                node::NodeConnection& connection) {
  using K = FilesScopeArg::Kind;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto lists, co_await fetch_factory_lookup_lists(connection, scope_arg.kind == K::Project,
                                                      scope_arg.kind == K::Company));
  // The folder team needs no lookup and is the starting value; the other two kinds replace it once
  // their name has resolved to an id.
  Scope scope{Scope::FolderTeam{}};
  if (scope_arg.kind == K::Project) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto id, project_id(lists, scope_arg.name));
    scope = Scope{Scope::Project{id}};
  } else if (scope_arg.kind == K::Company) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto id, account_id(lists, scope_arg.name));
    scope = Scope{Scope::Company{id}};
  }
  ClientMessage::ListFactoryFiles request{std::move(scope), files_request_id()};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto files, co_await node::ask(connection, request, nullptr, node::reply_timeout()));
  // An error fails the call only when no files came with it. With, say, three files and an error,
  // the listing is returned and carries the error beside them.
  if (files.error && files.files.empty()) co_return Error{std::move(*files.error)};
  co_return FactoryFilesListing{std::move(files.files), std::move(files.repo),
                                std::move(files.branch), std::move(files.error)};
}

asio::awaitable<Result<FactoryFileReadResult>> read_factory_file(const FileTargetArg& target,
                                                                 node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto file, co_await resolved_target(target, connection));
  co_return co_await request_factory_file_text(connection, std::move(file));
}

// An absent text is sent on as the deletion. Nothing here checks that this was meant, so callers
// run check_file_write_choice first.
asio::awaitable<Result<std::string>> write_factory_file(const FileTargetArg& target,
                                                        std::optional<std::string> text,
                                                        std::optional<std::string> revision,
                                                        node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto file, co_await resolved_target(target, connection));
  // Made now because file is moved into the save request below.
  const std::string label = factory::factory_file_label(file);
  // Kept apart from base, which may be filled in by the read below, since the closing message
  // still depends on whether the caller gave a revision.
  const bool read_first = !revision.has_value();
  std::optional<std::string> base = std::move(revision);
  if (read_first) {
    // file is copied into this read because the save needs it again. If the read fails, the write
    // ends here and nothing is saved.
    KORVEL_CO_ASSIGN_OR_RETURN(auto current, co_await request_factory_file_text(connection, file));
    base = std::move(current.revision);
  }
  // The request takes a copy and the send call takes the original, so both carry the same id.
  std::string id = files_request_id();
  const ClientMessage request{
      ClientMessage::SaveFactoryFile{std::move(file), std::move(text), std::move(base), id}};
  KORVEL_CO_ASSIGN_OR_RETURN(auto message,
                             co_await send_factory_tool_action(connection, request, std::move(id)));
  if (read_first) {
    co_return fmt::format(
        "{}: {} (no revision given, so it was saved over the current version without a conflict "
        "check)",
        message, label);
  }
  co_return fmt::format("{}: {}", message, label);
}

json::Value factory_file_list_to_json(const FactoryFilesListing& listing) {
  json::Array files;
  for (const auto& entry : listing.files) files.push_back(factory_file_entry_to_json(entry));
  json::Object out;
  out.insert("branch", optional_text(listing.branch));
  out.insert("error", optional_text(listing.error));
  out.insert("files", json::Value(std::move(files)));
  out.insert("repo", optional_text(listing.repo));
  return json::Value(std::move(out));
}

json::Value factory_file_read_to_json(const FactoryFileReadResult& result) {
  json::Object out;
  // Existence is derived from the text being present: an empty file has the text "" and exists,
  // while an absent text gives false.
  out.insert("exists", json::Value(result.text.has_value()));
  out.insert("name", json::Value(factory::factory_file_label(result.file)));
  out.insert("revision", optional_text(result.revision));
  out.insert("target", factory_file_target_to_json(result.file));
  out.insert("text", optional_text(result.text));
  return json::Value(std::move(out));
}

// Writes a resolved file under the option names factory_file_target uses, with ids in place of the
// typed project or company names.
json::Value factory_file_target_to_json(const proto::FactoryFileRef& file) {
  json::Object out;
  if (std::holds_alternative<Ref::FactorySettings>(file.value)) {
    out.insert("settings", json::Value(true));
  } else if (const auto* overlay = std::get_if<Ref::ProjectOverlay>(&file.value)) {
    out.insert("overlay", to_json_value(overlay->file));
    out.insert("project", json::Value(json::to_string(overlay->project_id)));
  } else if (const auto* repo = std::get_if<Ref::ProjectRepo>(&file.value)) {
    out.insert("path", json::Value(repo->path));
    out.insert("project", json::Value(json::to_string(repo->project_id)));
  } else if (const auto* company = std::get_if<Ref::CompanyRepo>(&file.value)) {
    out.insert("company", json::Value(json::to_string(company->account_id)));
    out.insert("path", json::Value(company->path));
  } else {
    // The folder team is what remains. std::get throws for any other kind, so a new kind of file
    // needs its own branch above.
    out.insert("folder_team", json::Value(true));
    out.insert("path", json::Value(std::get<Ref::LocalTeam>(file.value).path));
  }
  return json::Value(std::move(out));
}

}  // namespace korvel::factory
