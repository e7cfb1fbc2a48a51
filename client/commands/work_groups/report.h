#pragma once

// `korvel report post|update|attach|ls`: one connection per invocation, opened after the body
// is read so that a missing body file never contacts a node.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <iosfwd>

#include "client/cli/gen/work_groups.h"
#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::commands {

struct ReportIo {
  std::ostream& out;
  std::istream& in;            // the body of `--body-file -`
  scope::CommandScope& scope;  // the command's: its calls on the attachments' paths
};

using OpenConnection = std::function<boost::asio::awaitable<Result<node::NodeConnection>>()>;

// Every subcommand but `mcp`, which the dispatcher serves itself.
boost::asio::awaitable<Status<>> run_report_command(const cli::ReportCommand& command,
                                                    const OpenConnection& open, const ReportIo& io);

}  // namespace korvel::commands
