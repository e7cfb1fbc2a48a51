// The open file's rules, written once on the calls each system's body makes: the words of a
// file's kind, a window read whole, a close that tells its failure, and the forms a named path is
// refused in before anything is opened.

#include "core/files/open_file.h"

#include <fmt/format.h>

#include "core/files/durable_copy.h"
#include "core/files/folder_rules.h"
#include "core/files/named_path_forms.h"
#include "core/files/path_text.h"

namespace korvel::files {

std::string_view file_kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::regular:
      return "a regular file";
    case FileKind::folder:
      return "a folder";
    case FileKind::link:
      return "a symbolic link";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::character_device:
      return "a character device";
    case FileKind::block_device:
      return "a block device";
    case FileKind::socket:
      return "a socket";
    case FileKind::other:
      break;
  }
  return "not a regular file";
}

Result<std::string> OpenFile::read_window(std::uint64_t offset, std::size_t size) const {
  std::string out(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    auto n = read_at(offset + filled, std::span<char>(out.data() + filled, size - filled));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

Status<> OpenFile::copy_into(OpenFile& to, StopToken stop) const {
  return copy_contents(fd_.get(), to.fd_.get(), stop);
}

Status<> OpenFile::close() {
  if (const SystemError failed = fd_.close()) return make_error(os_error_text(failed));
  return Unit{};
}

Result<OpenFile> open_named_file(const std::filesystem::path& path, const FileUse& use) {
  const std::string shown = path_utf8(path);
  if (use.opening != FileOpening::read) {
    return make_error(fmt::format("{}: {} is not opened for reading", shown, use.purpose));
  }
  if (auto refusal = named_path_form_refusal(shown, this_systems_path_forms())) {
    return make_error(std::move(*refusal));
  }
  return detail::open_named_file_beneath_folders(path, use);
}

}  // namespace korvel::files
