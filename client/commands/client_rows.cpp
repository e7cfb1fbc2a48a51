#include "client/commands/client_rows.h"

#include <fmt/format.h>

#include <ostream>
#include <variant>

#include "client/commands/command_steps.h"
#include "core/text/terminal_text.h"

namespace korvel::commands {

std::string node_named(const ClusterNodeNames& names, const json::Uuid& node) {
  return one_line_text(names.label(node)) + " (" + uuid_text(node) + ")";
}

Error stopped_at(const ClusterNodeNames& names, const std::vector<json::Uuid>& nodes,
                 std::size_t at, const std::string& why) {
  std::string text = "stopped at " + node_named(names, nodes[at]) + ": " + why;
  for (std::size_t next = at + 1; next < nodes.size(); ++next) {
    text += next == at + 1 ? "; not reached: " : ", ";
    text += node_named(names, nodes[next]);
  }
  return Error{std::move(text)};
}

std::string listing_time_passed(const factory::NodeWalkDeadline& deadline) {
  return fmt::format("the listing's {} s had passed before it was asked",
                     std::chrono::ceil<std::chrono::seconds>(deadline.whole()).count());
}

std::string no_answer_within(std::chrono::milliseconds limit) {
  return fmt::format("no answer within {} s",
                     std::chrono::ceil<std::chrono::seconds>(limit).count());
}

void print_clients(const proto::server_message::ClientList& list, const std::string& label,
                   std::ostream& out) {
  for (const auto& c : list.clients) {
    std::string kind = "?";
    std::string platform;
    if (c.kind) {
      if (const auto* app = std::get_if<proto::ClientKind::App>(&c.kind->value)) {
        kind = "app";
        platform = safe_or_dash(app->platform);
        if (!app->platform) platform.clear();
      } else if (const auto* cli = std::get_if<proto::ClientKind::Cli>(&c.kind->value)) {
        kind = "cli";
        if (cli->platform) platform = one_line_text(*cli->platform);
      }
    }
    out << fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} {}\n", one_line_text(c.connection_id),
                       label, kind, platform, one_line_text(c.peer),
                       c.name ? one_line_text(*c.name) : std::string());
  }
}

void print_clients_head(std::ostream& out) {
  out << fmt::format("{:<38} {:<18} {:<8} {:<14} {:<22} NAME\n", "CONNECTION_ID", "NODE", "KIND",
                     "PLATFORM", "PEER");
}

}  // namespace korvel::commands
