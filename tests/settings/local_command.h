#pragma once

// A local command's handler run as the program runs it: its results on `out`, and on failure
// "error: {message}" on `err` and status 1.

#include <boost/asio/io_context.hpp>

#include <ostream>
#include <sstream>
#include <variant>

#include "client/commands/context.h"
#include "client/commands/gen/handlers_credentials.h"
#include "client/scope/scopes_for_tests.h"
#include "core/result/result.h"

namespace korvel::commands::testing {

template <class Variant>
int run_local_command(const Variant& command, std::ostream& out, std::ostream& err) {
  std::istringstream in;
  boost::asio::io_context runtime;
  scope::CommandScope command_scope = scope::CommandScopeForTests::on(runtime.get_executor());
  CommandIo io{{out, err, in}, command_scope};
  LocalContext context{io};
  const Status<> result = std::visit([&](const auto& args) { return run(args, context); }, command);
  if (result) return 0;
  err << "error: " << result.error().full_text() << "\n";
  return 1;
}

}  // namespace korvel::commands::testing
