#include "app/shell/device_files.h"

#include <algorithm>
#include <filesystem>

#include "core/files/file_uses.h"
#include "core/files/named_path_forms.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "platform/path_status.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {
namespace {

struct Named {
  std::string name;
};

Result<Named> file_name(const std::string& path) {
  const std::string last = files::path_utf8(files::path_of_utf8(path).filename());
  if (last.empty() || last == "." || last == "..") {
    return Error{"picked file has no name: " + path};
  }
  return Named{utf8_lossy(last)};
}

// A picked path the system would take for another place than the file it spells (a share, a
// device, a step ending in a dot or a space) is refused whole, in words naming it, before any
// path of the answer is looked at.
Status<> refuse_other_places(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (auto refusal = files::named_path_form_refusal(path, files::this_systems_path_forms())) {
      return make_error(std::move(*refusal));
    }
  }
  return Unit{};
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void patch_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

Error read_error(const std::string& name, const files::SystemError& error) {
  return Error{"read " + name + ": " + files::os_error_text(error)};
}

Error too_large(const std::string& name) {
  return Error{name + " is too large to attach from this device"};
}

// Appends the file's whole content to `out` and answers its length. A file that grows while it is
// read is read up to `most_bytes` and refused there.
Result<std::uint64_t> append_file(std::string& out, const std::string& path,
                                  const std::string& name, std::uint64_t most_bytes) {
  auto file = files::open_named_file(files::path_of_utf8(path), files::uses::kPickedDeviceFile);
  if (!file) return Error{"read " + name, file.error().message};
  const std::size_t window = files::uses::kPickedDeviceFile.bound;
  std::uint64_t total = 0;
  for (;;) {
    auto chunk = file->read_window(total, window);
    if (!chunk) return Error{"read " + name, chunk.error().message};
    total += chunk->size();
    if (total >= most_bytes) return too_large(name);
    out += *chunk;
    if (chunk->size() < window) break;
  }
  return total;
}

}  // namespace

Result<std::string> read_device_file_bundle(const std::vector<std::string>& paths) {
  return read_device_file_bundle(paths, kMaxBundledFile);
}

Result<std::string> read_device_file_bundle(const std::vector<std::string>& paths,
                                            std::uint64_t most_bytes) {
  most_bytes = std::min(most_bytes, kMaxBundledFile);
  KORVEL_TRY(refuse_other_places(paths));
  // The final size, from what the files say of themselves now; a file that changes before it is
  // read only costs a larger buffer.
  std::uint64_t expected = 0;
  for (const std::string& path : paths) {
    const auto info =
        platform::path_status(files::path_of_utf8(path), platform::LinkAtEnd::followed);
    if (info && info->kind == files::FileKind::regular) {
      expected += info->size + path.size() + 8;
    }
  }
  std::string bundle;
  bundle.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(expected, std::uint64_t{1} << 40)));
  for (const std::string& path : paths) {
    KORVEL_ASSIGN_OR_RETURN(auto named, file_name(path));
    const std::string& name = named.name;
    const auto info =
        platform::path_status(files::path_of_utf8(path), platform::LinkAtEnd::followed);
    if (!info) return read_error(name, info.error());
    if (info->kind == files::FileKind::folder)
      return read_error(name, files::system_error_of(files::SystemCondition::is_a_folder));
    if (info->size >= most_bytes) return too_large(name);
    put_u32(bundle, static_cast<std::uint32_t>(name.size()));
    bundle += name;
    const std::size_t length_at = bundle.size();
    put_u32(bundle, 0);
    KORVEL_ASSIGN_OR_RETURN(auto length, append_file(bundle, path, name, most_bytes));
    patch_u32(bundle, length_at, static_cast<std::uint32_t>(length));
  }
  return bundle;
}

Result<std::string> picked_device_files_json(const std::vector<std::string>& paths,
                                             const std::function<void(const std::string&)>& pick) {
  KORVEL_TRY(refuse_other_places(paths));
  std::string out = "[";
  for (const std::string& path : paths) {
    KORVEL_ASSIGN_OR_RETURN(auto named, file_name(path));
    const auto info =
        platform::path_status(files::path_of_utf8(path), platform::LinkAtEnd::followed);
    if (!info) return read_error(named.name, info.error());
    pick(path);
    if (out.size() > 1) out += ',';
    out += "{\"path\":" + codec::to_json_text(utf8_lossy(path)) +
           ",\"name\":" + codec::to_json_text(named.name) +
           ",\"size\":" + std::to_string(info->size) + "}";
  }
  return out + "]";
}

}  // namespace korvel::app
