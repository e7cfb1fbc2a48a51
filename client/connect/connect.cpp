/*
 * Connects a command to a node and supplies the identity record that the handshake consults. A
 * single connection runs the handshake with a KnownNodesBook, then turns on TCP keep-alive and
 * installs a gate that refuses sends once the command is ending. A node list goes through that
 * same path entry by entry, in order, under one shared deadline. The first success is returned at
 * once; otherwise the collected reasons become one error text.
 */
#include "client/connect/connect.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <ostream>
#include <set>

#include "client/scope/command_ending.h"
#include "client/settings/config_dir.h"
#include "client/settings/known_nodes.h"
#include "core/asio_helpers.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"

namespace korvel::connect {

namespace asio = boost::asio;

namespace {
// TCP keep-alive on every node connection: the first probe after this much silence, then one at
// each interval.
constexpr std::chrono::seconds kTcpKeepAliveIdle{30};
constexpr std::chrono::seconds kTcpKeepAliveInterval{10};
// How much of an entry, and of why it failed, one line of the failover's failure shows.
constexpr std::size_t kFailureLineBytes = 512;

std::string failure_line(std::string_view entry, std::string_view why) {
  return fmt::format("{}: {}", one_line_text(entry, kFailureLineBytes).text(),
                     one_line_text(why, kFailureLineBytes).text());
}
}  // namespace

// A pin that pinned_identity_for finds wins, and known_nodes.toml is then not read at all. Without
// one, the file's identity for the address fills the same lookup; if the file has none either, the
// lookup goes back without a pin but still with its path, which record() needs later.
Result<node::PinLookup> KnownNodesBook::pin_for(const node::IdentityPins& pins,
                                                const node::NodeAddress& node) const {
  auto lookup = pinned_identity_for(pins, node);
  if (!lookup || lookup->pin) return lookup;
  const std::filesystem::path& path = lookup->known_nodes_path;
  if (path.empty()) return lookup;
  // A file that cannot be loaded fails the lookup. Going on without a pin would treat a node with
  // a recorded identity as one never seen.
  KORVEL_ASSIGN_OR_RETURN(auto known, settings::load_known_nodes(path));
  KORVEL_ASSIGN_OR_RETURN(auto recorded,
                          settings::known_node_identity_for_address(known, path, node.key()));
  if (recorded) lookup->pin = node::IdentityPin{*recorded, ""};
  return lookup;
}

// Returns nothing: a failure to record becomes a warning on `err`, so it does not undo a
// connection.
void KnownNodesBook::record(const node::PinLookup& where, const std::string& address,
                            const identity::NodeKey& key, const std::string& node_id,
                            std::ostream& err) const {
  if (where.known_nodes_path.empty()) {
    // The lookup carries only an empty path, not why it is empty, so the path is asked for again
    // to get the error for the warning.
    const auto unknown = settings::known_nodes_path();
    if (!unknown) err << settings::record_failure_warning(address, unknown.error()) << '\n';
    return;
  }
  auto recorded = settings::record_known_node(
      where.known_nodes_path, address, key,
      node_id.empty() ? std::nullopt : std::optional<std::string_view>(node_id));
  if (!recorded) err << settings::record_failure_warning(address, recorded.error()) << '\n';
}

asio::awaitable<Result<node::NodeConnection>> connect_to_node(const node::NodeAddress& node,
                                                              std::string token,
                                                              const node::ConnectOptions& options,
                                                              std::ostream& err) {
  // Lives in this coroutine's frame, so it is still there while the handshake is suspended.
  const KnownNodesBook identities;
  auto connected = co_await handshake(node, std::move(token), options, identities, err);
  // Once the command is ending (a signal, a failed output) it sends nothing more: a step that
  // runs on before the command's runtime stops cannot start a request.
  if (connected) {
    // A node whose host vanished is found by the kernel too, for a connection that waits long.
    (void)connected->socket().set_keep_alive(kTcpKeepAliveIdle, kTcpKeepAliveInterval);
    // The gate captures nothing, so it stays valid when the connection is moved out to the caller.
    connected->set_send_gate([]() -> Status<> {
      if (scope::command_is_ending()) return Error{scope::kEndingText};
      return Unit{};
    });
  }
  co_return connected;
}

// Entries are tried one at a time, not in parallel. A bad or unreachable entry adds a line to
// `failures` and the loop goes on; only a success or the deadline ends it early.
asio::awaitable<Result<Connected>> connect_any_node(std::vector<std::string> nodes,
                                                    std::string token,
                                                    const node::ConnectOptions& options,
                                                    std::ostream& err) {
  using namespace asio::experimental::awaitable_operators;
  const std::chrono::seconds limit = node_list_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The comparison keeps the unsigned subtraction from wrapping on a short list. With 20 entries 4
  // are dropped and 16 stay; with 3, none are dropped.
  const std::size_t dropped = nodes.size() > kNodeListTried ? nodes.size() - kNodeListTried : 0;
  nodes.resize(nodes.size() - dropped);
  std::vector<std::string> failures;
  std::set<std::string> tried;
  for (const std::string& entry : nodes) {
    auto parsed = node::parse_node_address(entry);
    if (!parsed) {
      failures.push_back(failure_line(entry, "invalid address format"));
      continue;
    }
    const std::string endpoint = fmt::format("{}:{}", parsed->host, parsed->port);
    // Keyed by the parsed host and port, so two entries that parse to the same endpoint are
    // dialled once. The repeat is passed over without a failure line.
    if (!tried.insert(endpoint).second) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      failures.push_back(
          fmt::format("the list's {} s had passed before the rest was tried", limit.count()));
      break;
    }
    // The timer is set to the shared deadline, not to a fresh span: with a limit of 60 s, a first
    // entry that fails after 45 s leaves the next one 15 s.
    asio::steady_timer due(co_await asio::this_coro::executor, deadline);
    // Whichever finishes first cancels the other. A connection that fails is also a finished one,
    // so a refused entry gives index 0 straight away and does not wait for the timer. The token is
    // copied, not moved, because later entries need it.
    auto first =
        co_await (connect_to_node(*parsed, token, options, err) || due.async_wait(kNoThrow));
    if (first.index() == 1) {
      failures.push_back(failure_line(
          entry, fmt::format("the list's {} s passed while it was tried", limit.count())));
      break;
    }
    auto& connected = std::get<0>(first);
    // Earlier failures are discarded here; the caller learns only which entry answered.
    if (connected) co_return Connected{std::move(*connected), entry};
    failures.push_back(failure_line(entry, connected.error().full_text()));
  }
  if (dropped > 0) {
    failures.push_back(
        fmt::format("{} more nodes past the first {} were not tried", dropped, kNodeListTried));
  }
  std::string text = "failed to connect to any cluster node.\nTried:\n";
  // The break goes between lines, so the text does not end in one unless the list was empty.
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i != 0) text += '\n';
    text += "  - " + failures[i];
  }
  co_return Error{std::move(text)};
}

}  // namespace korvel::connect
