#include "core/files/text_file.h"

#include "core/files/store.h"

namespace korvel::files {

namespace {

StoreEntry reading(std::size_t max_bytes, StoreTrust trust) {
  return {"", StoreFormat::text, max_bytes, 0, 0, trust};
}

Result<std::optional<std::string>> cause_only(
    Result<std::optional<std::string>, StoreReadError> read) {
  if (!read) return std::move(read.error().error);
  return std::move(*read);
}

}  // namespace

Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
  return cause_only(read_store_text(reading(max_bytes, StoreTrust::anyone), path));
}

Result<std::optional<std::string>> read_private_settings_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  return cause_only(read_store_text(reading(max_bytes, StoreTrust::owner_only), path));
}

}  // namespace korvel::files
