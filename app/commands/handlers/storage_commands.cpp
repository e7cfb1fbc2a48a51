// The client storage commands: how much room the application's folders take, and opening one of
// them in the file manager.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/commands/gen/storage_commands.h"
#include "app/shell/shell.h"
#include "app/stores/storage_folders.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/text/utf8.h"

namespace korvel::app {
namespace {

constexpr std::size_t kMaxWalk = 200000;

}  // namespace

namespace handlers {

Answer run(const desktop::GetClientStorageInfoArgs&, CommandContext&) {
  auto folders = client_storage_folders();
  if (!folders) return Answer::error(folders.error().full_text());
  std::string locations;
  std::uint64_t total = 0;
  for (const StorageFolder& f : *folders) {
    const std::uint64_t used = folder_used_bytes(f.path, kMaxWalk);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    total = used > max - total ? max : total + used;
    if (!locations.empty()) locations += ',';
    locations +=
        fmt::format("{{\"label\":{},\"path\":{},\"used_bytes\":{}}}", json::quoted(f.label),
                    json::quoted(strip_verbatim_prefix(f.path.string())), used);
  }
  return Answer::json_text(
      fmt::format("{{\"locations\":[{}],\"total_used_bytes\":{}}}", locations, total));
}

Answer run(const desktop::OpenClientStorageFolderArgs& args, CommandContext& context) {
  auto folders = client_storage_folders();
  if (!folders) return Answer::error(folders.error().full_text());
  const std::string key = storage_path_key(args.path);
  const auto known = std::find_if(folders->begin(), folders->end(), [&](const StorageFolder& f) {
    // The listing wrote a folder that is not UTF-8 with U+FFFD: that is the form it comes back in.
    return storage_path_key(utf8_lossy(f.path.string())) == key;
  });
  if (known == folders->end()) return Answer::error("path is not a Korvel client storage location");
  // The folder is the listed one, not the page's spelling of it.
  // The programs' own folders (the command line's holds its tokens): the owner's alone, whatever
  // the umask, as each program makes them.
  if (auto made = files::make_store_folders(known->path, files::stores::kOwnerOnlyFolder); !made) {
    return Answer::error("failed to create storage folder: " + made.error().full_text());
  }
  context.shell.reveal(known->path.string());
  return Answer::null();
}

}  // namespace handlers
}  // namespace korvel::app
