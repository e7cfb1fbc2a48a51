// The client storage commands: how much room the application's folders take, and opening one of
// them in the file manager. The folders may lie on a network mount whose server went away: the
// walk and the making of a folder run in calls on named paths, so a folder that does not answer
// holds no worker and the command answers in words by its deadline.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "app/api/answer_bounds.h"
#include "app/commands/gen/storage_commands.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "app/stores/storage_folders.h"
#include "app/waits/callback_wait.h"
#include "app/waits/named_path_waits.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/text/utf8.h"

namespace korvel::app {
namespace {

constexpr std::size_t kMaxWalk = 200000;

using UsedBytes = std::vector<std::uint64_t>;

// The bytes below each of `folders`, from the walk shared with every caller meanwhile.
Result<UsedBytes> walked(WaitingCommand& context, const std::vector<StorageFolder>& folders) {
  WaitScope& scope = context.scope;
  if (auto ended = scope.end_text()) return Error{std::move(*ended)};
  std::vector<std::filesystem::path> paths;
  for (const StorageFolder& f : folders) paths.push_back(f.path);
  const auto deadline = TaskClock::now() + kNamedPathWorkLimit;
  std::shared_ptr<const std::atomic<bool>> began;
  auto answer = await_callback<Result<UsedBytes>>(
      [&](auto answered) {
        began = context.state.storage_walks.join(context.state.named_paths, std::move(paths),
                                                 kMaxWalk, deadline, answered);
      },
      deadline, &scope);
  if (answer) return std::move(*answer);
  if (auto ended = scope.end_text()) return Error{std::move(*ended)};
  return Error{began->load() ? no_answer_text(kNamedPathWorkLimit)
                             : context.state.named_paths.waited_text(kNamedPathWorkLimit)};
}

}  // namespace

namespace handlers {

Answer run(const desktop::GetClientStorageInfoArgs&, WaitingCommand& context) {
  auto folders = client_storage_folders();
  if (!folders) return Answer::error(folders.error().full_text());
  if (auto past = desktop::past_answer_bound(
          folders->size(), desktop::kGetClientStorageInfoAnswerMaxItems, "storage folders")) {
    return Answer::error(std::move(*past));
  }
  auto used = walked(context, *folders);
  if (!used) return Answer::error(used.error().full_text());
  std::string locations;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const StorageFolder& f = (*folders)[i];
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    total = (*used)[i] > max - total ? max : total + (*used)[i];
    if (!locations.empty()) locations += ',';
    locations +=
        fmt::format("{{\"label\":{},\"path\":{},\"used_bytes\":{}}}", json::quoted(f.label),
                    json::quoted(strip_verbatim_prefix(files::path_utf8(f.path))), (*used)[i]);
  }
  return Answer::json_text(
      fmt::format("{{\"locations\":[{}],\"total_used_bytes\":{}}}", locations, total));
}

Answer run(const desktop::OpenClientStorageFolderArgs& args, WaitingCommand& context) {
  auto folders = client_storage_folders();
  if (!folders) return Answer::error(folders.error().full_text());
  const std::string key = storage_path_key(args.path);
  const auto known = std::find_if(folders->begin(), folders->end(), [&](const StorageFolder& f) {
    // The listing wrote a folder that is not UTF-8 with U+FFFD: that is the form it comes back in.
    return storage_path_key(utf8_lossy(files::path_utf8(f.path))) == key;
  });
  if (known == folders->end()) return Answer::error("path is not a Korvel client storage location");
  // The folder is the listed one, not the page's spelling of it.
  // The programs' own folders (the command line's holds its tokens): the owner's alone, whatever
  // the umask, as each program makes them.
  auto made = named_path_call<Unit>(
      context.state.named_paths, context.scope, kNamedPathLookLimit,
      [folder = known->path]() -> Result<Unit> {
        if (auto made = files::Folder::open(folder, files::uses::kSettingsFolderMade); !made) {
          return Error{"failed to create storage folder: " + made.error().full_text()};
        }
        return Unit{};
      });
  if (!made) return Answer::error(made.error().full_text());
  context.shell.reveal(files::path_utf8(known->path));
  return Answer::null();
}

}  // namespace handlers
}  // namespace korvel::app
