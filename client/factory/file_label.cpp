/*
 * Tests which kind of file the reference holds: settings and overlays get fixed words, the others
 * show their own path.
 */
#include "client/factory/file_label.h"

namespace korvel::factory {

std::string factory_file_label(const proto::FactoryFileRef& file) {
  using F = proto::FactoryFileRef;
  if (std::holds_alternative<F::FactorySettings>(file.value)) return "factory settings";
  if (const auto* overlay = std::get_if<F::ProjectOverlay>(&file.value)) {
    return overlay->file == proto::FactoryOverlayFile::Rules ? "rules overlay" : "risk overlay";
  }
  if (const auto* repo = std::get_if<F::ProjectRepo>(&file.value)) return repo->path;
  if (const auto* company = std::get_if<F::CompanyRepo>(&file.value)) return company->path;
  // std::get throws on any kind not handled above, so a new kind needs its own branch first.
  return std::get<F::LocalTeam>(file.value).path;
}

}  // namespace korvel::factory
