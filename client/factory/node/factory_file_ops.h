#pragma once

// The factory's config files asked of the node on one open connection: the files of one Files
// tab, one file with its revision, and a write or deletion guarded by the revision a read gave.
// The tools and `korvel factory files` build the same argument object.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "node/node_connection.h"
#include "protocol/factory_records.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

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

boost::asio::awaitable<Result<FactoryFilesListing>> factory_files_list_tool(
    const json::Value& arguments, connect::NodeConnection& connection);
boost::asio::awaitable<Result<FactoryFileReadResult>> factory_file_read_tool(
    const json::Value& arguments, connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> factory_file_write_tool(
    const json::Value& arguments, connect::NodeConnection& connection);

json::Value factory_file_list_to_json(const FactoryFilesListing& listing);
json::Value factory_file_read_to_json(const FactoryFileReadResult& result);
// The arguments that name this file again for the read and write tools, ids in place of names.
json::Value factory_file_target_to_json(const proto::FactoryFileRef& file);

// The argument objects of the command line's file commands, from its options.
struct FileTargetOptions {
  std::optional<std::string> project;
  std::optional<std::string> company;
  std::optional<std::string> path;
  std::optional<std::string> overlay;
  bool folder_team = false;
  bool settings = false;
};
json::Value file_target_args_from_options(const FileTargetOptions& options);
// `text` none deletes the file.
json::Value file_write_args_from_options(const FileTargetOptions& options,
                                         const std::optional<std::string>& text,
                                         const std::optional<std::string>& revision);

}  // namespace korvel::mcp
