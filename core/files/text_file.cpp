/*
 * Reads small text files whole, keeping three outcomes apart: the text, an empty optional for a
 * missing file, and an error holding the cause. The two functions for named paths share
 * read_named, which opens the file and checks size and encoding itself. The other two leave that
 * to read_bounded_file and differ only in whose files they accept.
 */
#include "core/files/text_file.h"

#include <algorithm>
#include <system_error>

#include "core/files/bounded_read.h"
#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

// The read's cause alone, as the callers put the path in front.
Result<std::optional<std::string>> cause_only(
    Result<std::optional<std::string>, FileReadError> read) {
  if (!read) return std::move(read.error().error);
  return std::move(*read);
}

// status follows links, so a link whose target is missing counts as leading nowhere too. Another
// failure, such as a folder that may not be searched, gives a different type and stays an error.
bool leads_nowhere(const std::filesystem::path& path) {
  std::error_code unused;
  return std::filesystem::status(path, unused).type() == std::filesystem::file_type::not_found;
}

Result<std::optional<std::string>> read_named(const std::filesystem::path& path,
                                              std::size_t max_bytes) {
  // A caller can lower the bound of the named read but not raise it.
  max_bytes = std::min<std::size_t>(max_bytes, uses::kNamedTextRead.bound);
  auto file = open_named_file(path, uses::kNamedTextRead);
  if (!file) {
    // Asked only after the open has failed, to tell a missing file from a refused one.
    if (leads_nowhere(path)) return std::optional<std::string>();
    return named_file_refusal_cause(path, std::move(file).error());
  }
  const auto too_large = [&] {
    return make_error("larger than " + std::to_string(max_bytes) +
                      " bytes, far more than any settings file holds");
  };
  if (file->status().size > max_bytes) return too_large();
  // The file may grow after it was opened: the read stops one byte past the bound.
  KORVEL_ASSIGN_OR_RETURN(std::string text, file->read_window(0, max_bytes + 1));
  // With a bound of 100 the window is 101 bytes: 100 bytes read are the whole file, while a 101st
  // proves it too large. Without the extra byte a grown file would be cut short unnoticed.
  if (text.size() > max_bytes) return too_large();
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::optional<std::string>> read_named_utf8_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes) {
  return read_named(path, max_bytes);
}

Result<std::optional<Utf8Text>> read_named_utf8_text_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes) {
  KORVEL_ASSIGN_OR_RETURN(auto text, read_named(path, max_bytes));
  if (!text) return std::optional<Utf8Text>();
  auto checked = Utf8Text::checked(std::move(*text));
  // read_named has already tested the bytes; checked is called for the type it yields, and its
  // failure is given the same words.
  if (!checked) return make_error("stream did not contain valid UTF-8");
  return std::optional<Utf8Text>(std::move(*checked));
}

Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
  return cause_only(read_bounded_file(path, max_bytes, ReadBytes::utf8, ReadFrom::anyone));
}

Result<std::optional<std::string>> read_private_settings_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  return cause_only(read_bounded_file(path, max_bytes, ReadBytes::utf8, ReadFrom::own_account));
}

}  // namespace korvel::files
