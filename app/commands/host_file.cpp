#include "app/commands/host_file.h"

#include <optional>
#include <system_error>

#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "platform/path_status.h"

namespace korvel::app {
namespace {

HostFileFault system_fault(const files::SystemError& error) {
  return {false, error.message()};
}

HostFileFault kind_fault(files::FileKind kind) {
  if (kind == files::FileKind::folder)
    return {true, system_fault(files::system_error_of(files::SystemCondition::is_a_folder)).text};
  return {true, std::string(kNotRegularFile)};
}

}  // namespace

bool holds_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

Result<files::OpenFile, HostFileFault> open_host_file_for_reading(const std::string& path,
                                                                  bool follow_links) {
  if (holds_nul(path)) return HostFileFault{false, std::string(kNulInPath)};
  const std::filesystem::path named = files::path_of_utf8(path);
  const auto found = platform::path_status(
      named, follow_links ? platform::LinkAtEnd::followed : platform::LinkAtEnd::not_followed);
  if (!found) return system_fault(found.error());
  if (found->kind != files::FileKind::regular) return kind_fault(found->kind);
  auto file = files::open_named_file(
      named, follow_links ? files::uses::kListedUploadSource : files::uses::kUploadSource);
  if (!file) return HostFileFault{false, files::words_after(named, file.error())};
  return std::move(*file);
}

}  // namespace korvel::app
