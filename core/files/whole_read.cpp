#include "core/files/whole_read.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"

namespace korvel::files {

namespace {

// Nothing is there: the path leads nowhere, a link at its end included.
bool leads_nowhere(const std::filesystem::path& path) {
  std::error_code unused;
  return std::filesystem::symlink_status(path, unused).type() ==
         std::filesystem::file_type::not_found;
}

}  // namespace

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path,
                                                   const FileUse& use, ReadBytes bytes) {
  if (use.opening != FileOpening::read) return make_error("the use does not read");
  auto file = open_named_file(path, use);
  if (!file) {
    if (leads_nowhere(path)) return std::optional<std::string>();
    return named_file_refusal_cause(path, std::move(file).error());
  }
  const auto too_large = [&] {
    return make_error("larger than " + std::to_string(use.bound) +
                      " bytes, far more than any settings file holds");
  };
  if (file->status().size > use.bound) return too_large();
  // The file may grow after it was opened (one of the process table reports a size of 0): the
  // read stops one byte past the bound, and takes memory as the bytes come, not the bound's.
  std::string text;
  text.reserve(static_cast<std::size_t>(file->status().size));
  char buffer[16384];
  for (;;) {
    const std::uint64_t left = use.bound - text.size();
    const std::size_t want =
        left < sizeof buffer ? static_cast<std::size_t>(left) + 1 : sizeof buffer;
    KORVEL_ASSIGN_OR_RETURN(const std::size_t count,
                            file->read_at(text.size(), std::span<char>(buffer, want)));
    if (count == 0) break;
    text.append(buffer, count);
    if (text.size() > use.bound) return too_large();
  }
  if (bytes == ReadBytes::utf8 && !is_valid_utf8(text)) {
    return make_error("stream did not contain valid UTF-8");
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace korvel::files
