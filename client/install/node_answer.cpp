#include "client/install/node_answer.h"

#include <fmt/format.h>

#include "client/install/install_daemon.h"
#include "client/install/pairing_notice.h"
#include "client/scope/command_ending.h"
#include "client/settings/node_listen_address.h"
#include "core/loopback_host.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::install {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLook = std::chrono::milliseconds(200);
constexpr auto kOneAsk = std::chrono::seconds(2);

// Where the node of the settings listens, and whether this machine can tell who holds that port
// (its loopback and wildcard listeners alone).
struct NodePort {
  std::string host;
  std::uint16_t port = product::kDefaultNodePort;
  bool loopback = true;
};

NodePort node_port_of(const std::filesystem::path& config) {
  const auto listens =
      settings::read_node_listen_address(config).value_or(settings::NodeListenAddress{});
  NodePort at;
  at.host = settings::node_probe_host(listens);
  at.port = listens.port.value_or(product::kDefaultNodePort);
  at.loopback = !listens.bind || is_loopback_host(at.host);
  return at;
}

// Another account's listener on the port, or, once the node is gone, one of this account's that
// is not the node.
std::optional<std::string> taken_words(const NodePort& at, bool node_gone) {
  if (!at.loopback) return std::nullopt;
  using Holder = platform::local_boundary::LoopbackPortHolder;
  const Holder holder = platform::local_boundary::loopback_port_holder(at.port);
  if (holder.kind == Holder::Kind::another_account ||
      (holder.kind == Holder::Kind::ours && node_gone)) {
    return "korveld cannot listen: " + holder.words;
  }
  return std::nullopt;
}

}  // namespace

Status<> wait_for_node_to_answer(const std::filesystem::path& config,
                                 platform::ServiceBackend& services) {
  const NodePort at = node_port_of(config);
  const auto deadline = Clock::now() + kNodeAnswerWait;
  while (true) {
    // Nothing is asked of another account's listener.
    if (auto taken = taken_words(at, false)) return Error{*taken};
    if (read_identify_answer(at.host, at.port, std::min(deadline, Clock::now() + kOneAsk))) {
      return Unit{};
    }
    if (!install_daemon_running(services)) {
      if (auto taken = taken_words(at, true)) return Error{*taken};
      return Error{fmt::format(
          "korveld stopped as it started, without answering on port {} (`korvel doctor` looks "
          "into why)",
          at.port)};
    }
    if (Clock::now() >= deadline) {
      return Error{fmt::format("korveld did not answer on port {} within {} seconds", at.port,
                               kNodeAnswerWait.count())};
    }
    KORVEL_TRY(scope::pause_blocking(kLook));
  }
}

std::optional<std::string> why_node_cannot_listen(const std::filesystem::path& config,
                                                  bool node_gone) {
  return taken_words(node_port_of(config), node_gone);
}

}  // namespace korvel::install
