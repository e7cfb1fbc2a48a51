#include "app/stores/store_file_stamp.h"

#include "core/files/entry_status.h"
#include "core/files/file_uses.h"

namespace korvel::app {

Result<StoreFileStamp> store_file_stamp(const std::filesystem::path& path) {
  auto status = files::status_at(path, files::uses::kStoreFolder);
  if (!status) return std::move(status).error();
  if (!*status) return StoreFileStamp{};
  return StoreFileStamp{true, (*status)->identity, (*status)->size, (*status)->changed_ns};
}

}  // namespace korvel::app
