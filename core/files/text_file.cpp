#include "core/files/text_file.h"

#include "core/files/bounded_read.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

// The read's cause alone, as the callers put the path in front.
Result<std::optional<std::string>> cause_only(
    Result<std::optional<std::string>, FileReadError> read) {
  if (!read) return std::move(read.error().error);
  return std::move(*read);
}

}  // namespace

Result<std::optional<Utf8Text>> read_utf8_text_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
  KORVEL_ASSIGN_OR_RETURN(
      auto text, cause_only(read_bounded_file(path, max_bytes, ReadBytes::utf8, ReadFrom::anyone)));
  if (!text) return std::optional<Utf8Text>();
  // The store's read refuses content that is not UTF-8, so this check always holds.
  auto checked = Utf8Text::checked(std::move(*text));
  if (!checked) return make_error("stream did not contain valid UTF-8");
  return std::optional<Utf8Text>(std::move(*checked));
}

Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
  return cause_only(read_bounded_file(path, max_bytes, ReadBytes::utf8, ReadFrom::anyone));
}

Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path,
                                                   std::size_t max_bytes) {
  return cause_only(read_bounded_file(path, max_bytes, ReadBytes::as_they_are, ReadFrom::anyone));
}

Result<std::optional<std::string>> read_private_settings_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  return cause_only(read_bounded_file(path, max_bytes, ReadBytes::utf8, ReadFrom::own_account));
}

}  // namespace korvel::files
