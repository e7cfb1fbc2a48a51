#include "protocol/front_end_results.h"

#include <utility>

#include "protocol/codec/entry.h"

namespace korvel::proto {

std::string write_watch_token_created_json(WatchTokenCreatedResult result) {
  return codec::to_json_text(result);
}

std::string write_update_download_result_json(UpdateDownloadResult result) {
  return codec::to_json_text(result);
}

std::string write_remote_manifest_summary_json(RemoteManifestSummary result) {
  return codec::to_json_text(result);
}

std::string write_factory_share_created_json(FactoryShare share, std::string link) {
  return codec::to_json_text(FactoryShareCreatedResult{std::move(share), std::move(link)});
}

}  // namespace korvel::proto
