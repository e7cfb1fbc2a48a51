/*
 * Reads the olmetd daemon's config for its address and token, connects, and asks the daemon to
 * update itself when its version is below this program's. update_old_node reads the endpoint once
 * and then loops: it looks whether korveld runs, makes one connection attempt, and then retries,
 * fails or hands over to wait_for_cutover. An attempt reports apart whether it connected and how
 * the request ended, because only a failed connection may be tried again.
 */
#include "client/node_doctor/old_node_update.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include <exception>
#include <ostream>

#include "client/connect/connect.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_ending.h"
#include "client/scope/command_scope.h"
#include "client/settings/config_dir.h"
#include "client/settings/update_settings.h"
#include "client/update/node_update.h"
#include "client/update/update_source.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/toml/toml_read.h"
#include "release/remote_update.h"

namespace korvel::node_doctor {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kStartGrace{90};
// Both graces count from the start of update_old_node, so this one ends 300 seconds in, not 390.
// It is also the limit given to wait_for_cutover after an update was requested.
constexpr std::chrono::seconds kCutoverGrace{300};

struct Endpoint {
  std::string host;
  std::uint16_t port = product::kDefaultNodePort;
  std::string token;
};

// Prefers the config path the service itself names and falls back to the project's config folder.
// An unreadable file, an absent file and a parse failure each end in an error that names the path.
Result<Endpoint> old_node_endpoint(const platform::ServiceInfo& olmetd) {
  std::optional<fs::path> config = olmetd.config;
  if (!config) {
    if (auto folder = settings::project_config_dir(settings::kOlmetProject)) {
      config = *folder / "config.toml";
    }
  }
  if (!config) return make_error("cannot tell which config the olmetd service uses");
  auto text = files::read_store_text(files::stores::kNodeConfig, *config);
  if (!text)
    return with_context(fmt::format("reading {}", files::path_utf8(*config)), text.error().error);
  if (!*text) {
    return Error{fmt::format("reading {}", files::path_utf8(*config)), "No such file or directory"};
  }
  auto table = toml_io::parse_toml(**text);
  if (!table)
    return with_context(fmt::format("parsing {}", files::path_utf8(*config)), table.error());
  Endpoint endpoint;
  const std::string bind = (*table)["bind"].value_or(std::string());
  endpoint.host = bind.empty() || bind == "0.0.0.0" || bind == "::" || bind == "[::]"
                      ? std::string("127.0.0.1")
                      : bind;
  // Read as 64 bits and range-checked before the cast, which would otherwise wrap: 70000 would
  // turn into 4464. A port that is absent or out of range leaves the default in place.
  if (auto port = (*table)["port"].value<std::int64_t>(); port && *port > 0 && *port <= 65535) {
    endpoint.port = static_cast<std::uint16_t>(*port);
  }
  auto token = (*table)["token"].value<std::string>();
  if (!token) return make_error("the local daemon config has no token");
  endpoint.token = *token;
  return endpoint;
}

bool running(const platform::ServiceInfo& service) {
  return service.state.kind == platform::ServiceState::Kind::running;
}

// One attempt on a loop of its own: connect, and when the daemon is behind, ask it to update.
// Gives whether the connection was made (and the request answered), or the error.
struct Attempt {
  bool connected = false;
  std::optional<std::string> version;
  Status<> outcome = Unit{};
};

Attempt attempt(const Endpoint& endpoint, const CutoverContext& context) {
  Attempt result;
  const node::NodeAddress address = node::node_address(endpoint.host, endpoint.port);
  const node::ConnectOptions options{};
  auto steps = [&]() -> asio::awaitable<void> {
    std::ostream quiet(nullptr);
    auto connection = co_await connect::connect_to_node(address, endpoint.token, options, quiet);
    if (!connection) {
      result.outcome = std::move(connection).error();
      co_return;
    }
    // Set before the version check and the request, so a failure in either is not mistaken by the
    // caller for a daemon that is still coming up.
    result.connected = true;
    result.version = connection->daemon_version;
    const std::string version = result.version.value_or("");
    auto order = release::compare_release_versions(version, context.this_version);
    // A version that cannot be compared, such as the empty text used when the daemon gave none,
    // counts as behind and is asked to update.
    if (order && *order != std::strong_ordering::less) co_return;
    context.out << fmt::format("  the node runs v{}; updating it\n", version) << std::flush;
    auto source =
        update::resolve_update_source({}, settings::read_local_node_update_settings(), context.out);
    if (!source) {
      result.outcome = std::move(source).error();
      co_return;
    }
    const update::NodeUpdateIo io{context.out, context.out, std::chrono::minutes(10),
                                  std::chrono::minutes(10)};
    result.outcome = co_await update::request_daemon_self_update(*connection, *source, false, io);
  };
  try {
    // The command's end stops the attempt wherever it waits.
    if (!scope::run_on_own_loop(context.scope, steps)) {
      result.outcome = context.scope.ended_error();
    }
  } catch (...) {
    result.outcome = make_error("the update request stopped unexpectedly");
  }
  return result;
}

}  // namespace

Status<> update_old_node(const LocalNodeState&, const CutoverContext& context,
                         bool olmetd_started_here) {
  KORVEL_ASSIGN_OR_RETURN(auto endpoint, old_node_endpoint(context.services.query("olmetd")));
  const auto started = Clock::now();
  for (;;) {
    if (running(context.services.query("korveld"))) {
      context.out << "  ok the node switched to korveld\n" << std::flush;
      return Unit{};
    }
    const auto waited = Clock::now() - started;
    bool tolerated = false;
    if (olmetd_started_here && waited < kStartGrace) {
      tolerated = true;
    } else if (olmetd_started_here && waited < kCutoverGrace) {
      // The state is inspected afresh here, since the caller's snapshot predates the repairs.
      // Tolerance is settled before the attempt: one begun at 89 seconds that fails at 95 is still
      // retried. At 120 seconds a retry needs a cutover in progress, and from 300 on, or when
      // olmetd was not started here, the first failed connection is final.
      tolerated = diagnose_local_node(inspect_local_node(context.services)) ==
                  NodeDiagnosis::CutoverInProgress;
    }
    Attempt tried = attempt(endpoint, context);
    if (!tried.connected) {
      if (tolerated) {
        KORVEL_TRY(scope::pause_blocking(context.poll));
        continue;
      }
      return with_context(
          fmt::format("the olmetd daemon did not answer on {}:{}", endpoint.host, endpoint.port),
          tried.outcome.error());
    }
    if (!tried.outcome) return tried.outcome;
    const std::string version = tried.version.value_or("");
    // The attempt does not say whether it asked for an update, so the same comparison is made
    // again. A daemon already at this version or newer gets 45 seconds to cut over instead of the
    // full grace.
    auto order = release::compare_release_versions(version, context.this_version);
    if (order && *order != std::strong_ordering::less) {
      context.out << fmt::format("  the node already runs v{}\n", version) << std::flush;
      return wait_for_cutover(std::chrono::seconds(45), context);
    }
    return wait_for_cutover(kCutoverGrace, context);
  }
}

}  // namespace korvel::node_doctor
