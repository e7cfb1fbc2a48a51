#pragma once

// The factory's config files asked of the node on one open connection: the files of one Files
// tab, one file with its revision, and a write or deletion guarded by the revision a read gave.
// The tools and `korvel factory files` build the same argument object.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::factory {

struct FactoryFilesListing {
  std::vector<proto::FactoryFileEntry> files;
  std::optional<std::string> repo;
  std::optional<std::string> branch;
  std::optional<std::string> error;
};

struct FactoryFileReadResult {
  std::optional<std::string> text;  // none when the file does not exist
  std::optional<std::string> revision;
  proto::FactoryFileRef file;
};

json::Value factory_file_list_to_json(const FactoryFilesListing& listing);
json::Value factory_file_read_to_json(const FactoryFileReadResult& result);
// The arguments that name this file again for the read and write tools, ids in place of names.
json::Value factory_file_target_to_json(const proto::FactoryFileRef& file);

// The options that name one config file.
struct FileTargetOptions {
  std::optional<std::string> project;
  std::optional<std::string> company;
  std::optional<std::string> path;
  std::optional<std::string> overlay;
  bool folder_team = false;
  bool settings = false;
};

// One Files tab: a project's, a company's (by account) or the folder team's.
struct FilesScopeArg {
  enum class Kind { Project, Company, FolderTeam } kind;
  std::string name;
};
// Exactly one of the three is named.
Result<FilesScopeArg> factory_files_scope(const std::optional<std::string>& project,
                                          const std::optional<std::string>& company,
                                          bool folder_team);

// One config file, checked before anything is asked of the node.
struct FileTargetArg {
  enum class Kind { Settings, ProjectOverlay, ProjectRepo, CompanyRepo, FolderTeam } kind;
  std::string name;  // the project or account
  std::string path;
  proto::FactoryOverlayFile overlay = proto::FactoryOverlayFile::Rules;

  bool needs_projects() const { return kind == Kind::ProjectOverlay || kind == Kind::ProjectRepo; }
  bool needs_accounts() const { return kind == Kind::CompanyRepo; }
};
// The file the options name: the settings, a project's overlay or repository file, a company
// repository file or a folder team file (company.toml by default).
Result<FileTargetArg> factory_file_target(const FileTargetOptions& options);
// A write is either a new text or a deletion.
Status<> check_file_write_choice(const std::optional<std::string>& text, bool remove);

boost::asio::awaitable<Result<FactoryFilesListing>> list_factory_files(
    const FilesScopeArg& scope, node::NodeConnection& connection);
boost::asio::awaitable<Result<FactoryFileReadResult>> read_factory_file(
    const FileTargetArg& target, node::NodeConnection& connection);
// `text` none deletes the file; without a revision the current one is read first.
boost::asio::awaitable<Result<std::string>> write_factory_file(const FileTargetArg& target,
                                                               std::optional<std::string> text,
                                                               std::optional<std::string> revision,
                                                               node::NodeConnection& connection);

}  // namespace korvel::factory
