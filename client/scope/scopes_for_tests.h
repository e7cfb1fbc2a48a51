#pragma once

// Command scopes for the tests, benchmarks and fuzzers, which stand where the program's entry does
// and make the scope a command runs in. The program never includes this header (the check of its
// waits refuses it in client/): in the program only the entry makes a command's scope.

#include <boost/asio/any_io_executor.hpp>

#include "client/scope/command_scope.h"

namespace korvel::scope {

struct CommandScopeForTests {
  // A scope on `runtime`, the executor the command under test runs on.
  static CommandScope on(boost::asio::any_io_executor runtime) {
    return CommandScope(std::move(runtime));
  }
};

}  // namespace korvel::scope
