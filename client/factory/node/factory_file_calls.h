#pragma once

// What the factory file calls do on an open node connection with their values, each judged in
// the order the calls always took them: the files of one Files tab, one file with its revision,
// and a write or deletion. The file tools and `korvel factory files` fill the values from their
// judged arguments.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "client/factory/node/factory_file_ops.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::factory {

// The Files tab a listing names.
struct FilesValues {
  tool_framework::Checked<std::optional<std::string>> project;
  tool_framework::Checked<std::optional<std::string>> company;
  tool_framework::Checked<std::optional<bool>> folder_team;
};

// The one file a read or write names.
struct FileTargetValues {
  tool_framework::Checked<std::optional<std::string>> project;
  tool_framework::Checked<std::optional<std::string>> company;
  tool_framework::Checked<std::optional<bool>> folder_team;
  tool_framework::Checked<std::optional<bool>> settings;
  tool_framework::Checked<std::optional<std::string>> path;
  tool_framework::Checked<std::optional<std::string>> overlay;
};

// A write: the file, its new text or its deletion, and the revision it replaces.
struct FileWriteValues {
  FileTargetValues target;
  tool_framework::Checked<std::optional<std::string>> text;
  tool_framework::Checked<std::optional<bool>> remove;
  tool_framework::Checked<std::optional<std::string>> revision;
};

// The values of any call's arguments that name them all.
template <class Args>
FilesValues files_values(const Args& args) {
  return {.project = args.project, .company = args.company, .folder_team = args.folder_team};
}
template <class Args>
FileTargetValues file_target_values(const Args& args) {
  return {.project = args.project,
          .company = args.company,
          .folder_team = args.folder_team,
          .settings = args.settings,
          .path = args.path,
          .overlay = args.overlay};
}
template <class Args>
FileWriteValues file_write_values(const Args& args) {
  return {.target = file_target_values(args),
          .text = args.text,
          .remove = args.delete_,
          .revision = args.revision};
}

boost::asio::awaitable<Result<factory::FactoryFilesListing>> list_files(
    const FilesValues& values, node::NodeConnection& connection);
boost::asio::awaitable<Result<factory::FactoryFileReadResult>> read_file(
    const FileTargetValues& values, node::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> write_file(const FileWriteValues& values,
                                                       node::NodeConnection& connection);

}  // namespace korvel::factory
