#include "client/main/async_main.h"

#include <ostream>

#include "client/cli/cli.h"
#include "client/connect/pins.h"
#include "client/main/dispatch.h"
#include "core/result/result_try.h"

namespace korvel::entry {

namespace asio = boost::asio;

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The identity every node of this run must present; an empty or blank value is ignored.
Status<ErrorChain> apply_identity_option(const std::optional<std::string>& identity,
                                         node::IdentityPins& pins) {
  if (!identity || blank(*identity)) return Unit{};
  auto key = node::parse_identity_argument(*identity);
  if (!key) {
    return error_chain(with_context("invalid --identity / KORVEL_IDENTITY", key.error()));
  }
  pins.explicit_pin = *key;
  return Unit{};
}

}  // namespace

Result<cli::Cli, int> parse_command_line(std::span<const std::string> argv,
                                         const CommandStreams& io) {
  auto cli = cli::parse_cli(argv);
  if (cli) return std::move(*cli);
  const cli::Exit& exit = cli.error();
  (exit.to_stderr ? io.err : io.out) << exit.text << std::flush;
  return exit.status;
}

asio::awaitable<Outcome> async_main(std::vector<std::string> argv, CommandIo io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto cli, parse_command_line(argv, io));
  co_return co_await run_parsed(std::move(cli), io);
}

asio::awaitable<Outcome> run_parsed(cli::Cli cli, CommandIo io) {
  // GnuTLS sets itself up when the library loads, so there is no cryptography provider to
  // install before the first connection.
  AppContext context{io, Logger::from_environment(io.err, io.err_takes_escapes)};

  if (cli.sources.token == cli::ValueSource::CommandLine) {
    io.err << kTokenOnCommandLineWarning << '\n' << std::flush;
  }
  if (auto pinned = apply_identity_option(cli.identity, context.pins); !pinned) {
    co_return std::move(pinned).error();
  }

  co_return co_await dispatch_command(cli, context);
}

}  // namespace korvel::entry
