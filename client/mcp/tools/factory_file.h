#pragma once

// The factory file tools' steps on an open node connection, from the tools' judged values: the
// files of one Files tab, one file with its revision, and a write or deletion. `korvel factory
// files` hands its options to them as the tools' values.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/factory/node/factory_file_ops.h"
#include "client/mcp/gen/factory_file_tools.h"
#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::mcp::factory_file_tools {

boost::asio::awaitable<Result<FactoryFilesListing>> list_files(const FactoryFilesArgs& args,
                                                               connect::NodeConnection& connection);
boost::asio::awaitable<Result<FactoryFileReadResult>> read_file(
    const FactoryFileReadArgs& args, connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> write_file(const FactoryFileWriteArgs& args,
                                                       connect::NodeConnection& connection);

}  // namespace korvel::mcp::factory_file_tools
