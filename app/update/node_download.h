#pragma once

// Fetching the application's installer over plain HTTP from a node on this machine, resuming an
// unfinished download, into the update folder.

#include <cstdint>
#include <functional>
#include <string>

#include "core/result/result.h"
#include "protocol/updates.h"
#include "release/http/transfer_stop.h"

namespace korvel::app {

class AppLog;

struct NodeDownloadRequest {
  std::string base_url;
  std::string token;
  proto::ClientArtifactInfo artifact;
};

// Called with the bytes received so far and the signed size.
using DownloadProgressSink = std::function<void(std::uint64_t offset, std::uint64_t total)>;

// The final path of the verified installer; the error is the front end's text. Blocking, until
// done or `stop` is requested.
Result<std::string> download_from_local_node(const NodeDownloadRequest& request,
                                             const DownloadProgressSink& progress, AppLog& log,
                                             const http::TransferStop& stop);

}  // namespace korvel::app
