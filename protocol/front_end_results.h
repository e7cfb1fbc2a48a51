#pragma once

// The JSON text that desktop commands hand to the front end as their result. Each record is
// taken by value and released when its text is made; writing into memory cannot fail.

#include <string>

#include "protocol/factory.h"
#include "protocol/updates.h"

namespace korvel::proto {

std::string write_watch_token_created_json(WatchTokenCreatedResult result);
std::string write_update_download_result_json(UpdateDownloadResult result);
std::string write_remote_manifest_summary_json(RemoteManifestSummary result);
// {"share": ..., "link": ...}: a share just made and its single-use invite link.
std::string write_factory_share_created_json(FactoryShare share, std::string link);

}  // namespace korvel::proto
