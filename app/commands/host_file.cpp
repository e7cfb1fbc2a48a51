#include "app/commands/host_file.h"

#include <optional>
#include <system_error>

#include "core/files/file_uses.h"
#include "core/files/named_path_forms.h"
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

Result<std::filesystem::path> named_host_path(std::string_view text) {
  if (holds_nul(text)) return Error{std::string(kNulInPath)};
  if (auto refusal = files::named_path_form_refusal(text, files::this_systems_path_forms())) {
    return Error{std::move(*refusal)};
  }
  return files::path_of_utf8(text);
}

Result<files::OpenFile, HostFileFault> open_host_file_for_reading(const std::string& path,
                                                                  bool follow_links) {
  auto checked = named_host_path(path);
  if (!checked) return HostFileFault{false, std::move(checked.error().message)};
  const std::filesystem::path& named = *checked;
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
