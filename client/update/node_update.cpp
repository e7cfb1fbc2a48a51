/*
 * Previews or requests updates of a cluster's nodes over an open node connection.
 * run_cluster_update fetches the cluster status, turns it into rows and may switch to the release
 * a chosen node runs; it then either prints what would happen to the rows or sends one request and
 * waits for the answer. request_daemon_self_update is the shorter path for a single daemon.
 * Progress goes to `io.out`, and node names and acknowledgement texts pass through one_line_text
 * before they are printed.
 */
#include "client/update/node_update.h"

#include <fmt/format.h>

#include <ostream>

#include "client/update/off_loop.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text_case.h"
#include "node/ask.h"
#include "node/request.h"
#include "protocol/cluster.h"
#include "protocol/json/uuid.h"
#include "protocol/updates.h"

namespace korvel::update {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// What a node would do against the pinned release, for the nodes never to be downgraded.
bool ahead_of(const UpdateNode& node, std::string_view pinned) {
  if (!node.version || node.version->empty()) return false;
  // A version that cannot be compared counts as not ahead, so only a node shown to be newer is
  // announced as left alone. Against 1.4.0, a node on 1.5.0 gives true and one on 1.4.0 gives
  // false.
  auto order = release::compare_release_versions(*node.version, pinned);
  return order && *order == std::strong_ordering::greater;
}

asio::awaitable<Result<proto::ClusterInfo>> request_cluster_status(node::NodeConnection& node,
                                                                   const NodeUpdateIo& io) {
  const ClientMessage::ClusterStatus request{};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await node::ask(node, request, &io.err, io.single_wait));
  co_return std::move(reply.cluster);
}

}  // namespace

std::vector<UpdateNode> update_nodes_from_cluster_status(const proto::ClusterInfo& cluster) {
  std::vector<UpdateNode> nodes;
  const std::string self_id = json::to_string(cluster.node_id);
  // The answering node has to come first, because run_cluster_update keeps just the first row when
  // the cluster is not asked for. It is marked connected, and it has no platform here, so
  // update_target_version falls back to the manifest's version for it.
  nodes.push_back(
      {self_id, cluster.display_name.value_or(self_id), cluster.version, std::nullopt, true});
  for (const auto& peer : cluster.peers) {
    const std::string id = json::to_string(peer.id);
    nodes.push_back(
        {id, peer.display_name.value_or(id), peer.version, peer.platform, peer.connected});
  }
  return nodes;
}

std::string update_target_version(const release::VerifiedManifest& manifest,
                                  const UpdateNode& node) {
  if (node.platform) {
    if (const auto* daemon =
            release::find_artifact(manifest, release::ArtifactKind::daemon, *node.platform)) {
      // A daemon artifact carries its own version, which may differ from the manifest's: in a
      // 2.0.0 manifest whose daemon for this platform is 1.9.0, the node's target is 1.9.0.
      return daemon->artifact.version;
    }
  }
  return manifest.version;
}

std::string node_update_summary(const UpdateNode& node, std::string_view target) {
  std::string status;
  // There are two layers: the outer optional is empty when no version was reported, and the inner
  // result fails when the versions cannot be compared. Both end as "version unknown" below.
  const auto order = node.version && !node.version->empty()
                         ? std::optional(release::compare_release_versions(*node.version, target))
                         : std::nullopt;
  // Versions are judged before the connection, so an offline node already on the target reads
  // "already on", and "offline, skipped" is left for nodes that are behind.
  if (!order || !*order) {
    status = "version unknown, skipped";
  } else if (**order == std::strong_ordering::equal) {
    status = fmt::format("already on v{}", target);
  } else if (**order == std::strong_ordering::greater) {
    status = fmt::format("ahead of v{}, left alone (nodes are never downgraded)", target);
  } else if (node.connected) {
    status = fmt::format("update to v{}", target);
  } else {
    status = "offline, skipped";
  }
  return fmt::format("{} (v{}): {}", one_line_text(node.name),
                     one_line_text(node.version.value_or("unknown")), status);
}

Result<UpdateNode> find_update_node(const std::vector<UpdateNode>& nodes, std::string_view given) {
  // Ids are searched through before any name, so a node whose name equals another node's id cannot
  // take its place.
  for (const auto& node : nodes) {
    if (node.id == given) return node;
  }
  std::vector<const UpdateNode*> named;
  for (const auto& node : nodes) {
    if (equal_ignoring_ascii_case(node.name, given)) named.push_back(&node);
  }
  if (named.size() == 1) return *named.front();
  std::vector<std::string> listed;
  if (named.empty()) {
    for (const auto& node : nodes) listed.push_back(one_line_text(node.name));
    return make_error(fmt::format("no node named {} in the cluster (nodes: {})",
                                  one_line_text(given), joined(listed)));
  }
  // Names are what tie here, so the ids are listed; passing one back is settled by the first loop.
  for (const auto* node : named) listed.push_back(node->id);
  return make_error(fmt::format("{} nodes are named {}; pass a node id instead ({})", named.size(),
                                one_line_text(given), joined(listed)));
}

asio::awaitable<Status<>> request_daemon_self_update(node::NodeConnection& node,
                                                     const UpdateSource& source,
                                                     bool refresh_artifacts,
                                                     const NodeUpdateIo& io) {
  io.out << fmt::format("Asking daemon to update itself and its CLI from {}...\n",
                        source.manifest_url)
         << std::flush;
  const ClientMessage::DaemonSelfUpdateFromUrl request{source.manifest_url, source.token,
                                                       refresh_artifacts};
  // Failure has three levels: the macro returns when the exchange itself fails, the inner result
  // holds the node's refusal, and an acknowledgement can still decline with `ok` false.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply,
                             co_await node::ask_or_refused(node, request, &io.err, io.single_wait));
  if (!reply) co_return Error{"server error: " + one_line_text(reply.error().message)};
  const auto& ack = *reply;
  if (!ack.ok) co_return Error{"daemon refused update: " + one_line_text(ack.message)};
  io.out << "daemon: " << one_line_text(ack.message) << "\n" << std::flush;
  co_return Unit{};
}

asio::awaitable<Status<>> run_cluster_update(node::NodeConnection& node, const UpdateSource& source,
                                             const ClusterUpdateOptions& options,
                                             const NodeUpdateIo& io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto cluster, co_await request_cluster_status(node, io));
  std::vector<UpdateNode> rows = update_nodes_from_cluster_status(cluster);
  // There is always at least the answering node's row, so this only shrinks the list. It also
  // narrows the `match_node` lookup below to that one node.
  if (!options.cluster) rows.resize(1);

  std::string manifest_url = source.manifest_url;
  if (options.match_node) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto matched, find_update_node(rows, *options.match_node));
    const std::string name = one_line_text(matched.name);
    if (!matched.version) {
      co_return make_error(fmt::format("node {} has not reported its version", name));
    }
    // Only a version that parses may go into the manifest URL and, as it stands, into the line
    // printed below. One that fails can hold any text, so the error passes it through
    // one_line_text.
    if (auto parsed = release::parse_release_version(*matched.version); !parsed) {
      co_return with_context(fmt::format("node {} runs v{}, which is not a published release", name,
                                         one_line_text(*matched.version)),
                             parsed.error());
    }
    io.out << fmt::format("{} runs v{}: rolling that release out.\n", name, *matched.version);
    manifest_url = release::versioned_manifest_url(manifest_url, *matched.version);
  }
  // Read after the match, so that a matched node's release counts. It is none when the URL names
  // no version, and the "Left alone" lines are then skipped.
  const std::optional<std::string> pinned = release::version_from_manifest_url(manifest_url);

  if (options.dry_run) {
    const std::optional<std::string> token = source.token;
    // The fetch runs apart from this coroutine, so it captures its own copies of the token and
    // URL; the view given to http_client points into the captured token.
    const auto fetch = start_off_loop<Result<release::VerifiedManifest>>(
        [token, manifest_url](const http::TransferStop& stop) -> Result<release::VerifiedManifest> {
          KORVEL_ASSIGN_OR_RETURN(
              auto client,
              http::http_client(token ? std::optional<std::string_view>(*token) : std::nullopt,
                                stop));
          return release::fetch_verified_manifest(client, manifest_url);
        });
    KORVEL_CO_ASSIGN_OR_RETURN(auto manifest, co_await await_off_loop(*fetch));
    const std::size_t count = manifest.artifacts.size();
    io.out << fmt::format("Manifest:   {} (release v{}, {} artifact{}, all verified)\n",
                          manifest_url, manifest.version, count, count == 1 ? "" : "s")
           << "Nodes:\n";
    for (const auto& row : rows) {
      io.out << "  " << node_update_summary(row, update_target_version(manifest, row)) << "\n";
    }
    io.out << "Dry run: no node was asked to update.\n" << std::flush;
    co_return Unit{};
  }

  if (pinned) {
    // No manifest is fetched on this path, so versions per platform are not known and nodes are
    // compared with the version in the URL.
    for (const auto& row : rows) {
      if (ahead_of(row, *pinned))
        io.out << "Left alone: " << node_update_summary(row, *pinned) << "\n";
    }
  }
  io.out << fmt::format("Asking the cluster to update from {}...\n", manifest_url) << std::flush;
  ClientMessage::ClusterSelfUpdateFromUrl fields{};
  fields.manifest_url = manifest_url;
  fields.token = source.token;
  fields.refresh_artifacts = options.refresh_artifacts;
  // `fields` is copied rather than moved, because declared_answers still reads it below.
  const ClientMessage request{fields};
  if (auto sent = co_await node.send(request); !sent) co_return std::move(sent).error();
  // Acknowledgements that name a node report one node's staging; the answer names none.
  const node::Accepts answered = node::declared_answers(fields);
  const auto started = std::chrono::steady_clock::now();
  // The request has already gone out, so ask_node gets none and only waits. With
  // NodeErrors::answer a node's error arrives as a reply, which is why M::Error is handled after
  // the failure branch.
  auto reply = co_await node::ask_node(node, nullptr, answered, &io.err, io.cluster_wait,
                                       node::NodeErrors::answer);
  if (!reply) {
    // Elapsed time tells a timeout from other failures: with a wait of 90 s, a failure after 3 s
    // keeps its own error, and one at 90 s is reported as no answer. The steady clock keeps
    // changes of the system time out of this.
    if (std::chrono::steady_clock::now() - started >= io.cluster_wait) {
      co_return make_error(
          fmt::format("the daemon did not answer within {}s",
                      std::chrono::duration_cast<std::chrono::seconds>(io.cluster_wait).count()));
    }
    co_return std::move(reply).error();
  }
  if (const auto* error = reply->get_if<M::Error>()) {
    co_return Error{"server error: " + one_line_text(error->message)};
  }
  // With errors handled above, this relies on the declared answers holding no other kind than this
  // acknowledgement; a new kind would need its own branch first.
  const auto& ack = reply->get<M::DaemonUpdateAck>();
  if (!ack.ok) co_return Error{"cluster update refused: " + one_line_text(ack.message)};
  io.out << "daemon: " << one_line_text(ack.message) << "\n"
         << "Each node reports as it is staged, then they restart together. Follow it with "
            "`korvel cluster-status`.\n"
         << std::flush;
  // Success means the daemon accepted the request, not that the nodes have been staged or
  // restarted.
  co_return Unit{};
}

}  // namespace korvel::update
