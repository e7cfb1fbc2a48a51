#pragma once

// The factory file tools' steps on an open node connection, from the arguments of a call: the
// files of one Files tab, one file with its revision, and a write or deletion. `korvel factory
// files` hands its options to them as the same arguments.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/factory/node/factory_file_ops.h"
#include "core/result.h"
#include "node/node_connection.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

boost::asio::awaitable<Result<FactoryFilesListing>> factory_files_list_tool(
    const json::Value& arguments, connect::NodeConnection& connection);
boost::asio::awaitable<Result<FactoryFileReadResult>> factory_file_read_tool(
    const json::Value& arguments, connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> factory_file_write_tool(
    const json::Value& arguments, connect::NodeConnection& connection);

}  // namespace korvel::mcp
