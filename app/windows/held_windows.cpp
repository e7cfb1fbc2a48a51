#include "app/windows/held_windows.h"

#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "app/state/instance_runs.h"
#include "core/files/account.h"
#include "core/files/process_id.h"
#include "core/files/run_temporary.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_place.h"

namespace korvel::app {
namespace {

constexpr std::string_view kPrefix = ".torn-out-windows.held.";
constexpr std::string_view kSuffix = ".labels";
// One record a run: its run (its process's id and start) names it, so the hex part is fixed.
const std::string kRunHex(32, '0');
// A label is "detached-<kind>-" and 16 hex digits: a line longer than this is none.
constexpr std::size_t kLongestLabel = 64;

std::optional<files::Folder> store_folder(const std::filesystem::path& folder) {
  auto opened = files::open_store_folder(folder, files::stores::kTornOutWindows.trust,
                                         files::StoreFolderMissing::none_there);
  if (!opened || !*opened) return std::nullopt;
  return std::move(**opened);
}

}  // namespace

std::string held_windows_record_name_of_this_run() {
  return files::run_temporary_name(kPrefix, kRunHex, kSuffix);
}

Status<> write_own_held_windows(const std::filesystem::path& folder, const std::string& name,
                                std::string_view lines) {
  const std::filesystem::path path = folder / name;
  if (lines.empty()) {
    auto opened = store_folder(folder);
    if (!opened) return Unit{};
    auto record = files::Name::of(name);
    if (!record) return std::move(record).error();
    auto there = opened->status_of(*record);
    if (!there || !*there) return Unit{};
    return opened->remove(*record);
  }
  auto written = files::write_store_text(files::stores::kTornOutWindows, path, lines);
  if (!written) return std::move(written).error().error;
  return Unit{};
}

namespace {

std::vector<std::string> labels_of_record(std::string_view rest) {
  std::vector<std::string> labels;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.size() <= kLongestLabel) labels.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return labels;
}

}  // namespace

void look_at_held_elsewhere(const std::filesystem::path& folder, DetachedWindowState& windows) {
  std::set<std::string, std::less<>> there;
  DetachedWindowState::HeldRecords read;
  auto opened = store_folder(folder);
  if (!opened) return windows.note_held_records(there, std::move(read));
  auto names = opened->list();
  if (!names) return windows.note_held_records(there, std::move(read));
  const auto known = windows.held_record_stamps();
  const std::string own = windows.own_record_name();
  const files::AccountId me = files::this_account();
  for (const std::string& text : *names) {
    const auto run = files::run_of_temporary(text, kPrefix, kSuffix);
    if (!run || text == own) continue;
    auto name = files::Name::of(text);
    if (!name) continue;
    // Only this account's own records say what its instances hold.
    auto status = opened->status_of(*name);
    if (!status || !*status || (*status)->kind != files::FileKind::regular ||
        (*status)->owner != me) {
      continue;
    }
    // One of this process's id that is not its own is a run's that had the id before it.
    if (run->pid == files::this_process() || instance_has_ended(*run)) {
      (void)opened->remove(*name);
      continue;
    }
    there.insert(text);
    const StoreFileStamp stamp{true, (*status)->identity, (*status)->size, (*status)->changed_ns};
    if (const auto it = known.find(text); it != known.end() && it->second == stamp) continue;
    // A record read as it is replaced holds what the next look reads: its stamp is the one
    // looked at first, which the replacement moved. One that cannot be read holds nothing, and
    // is read again at the next look (no stamp is the empty one).
    DetachedWindowState::HeldRecord record{*run, {}, {}};
    auto content = files::read_store_text(files::stores::kTornOutWindows, folder / text);
    if (content && *content) {
      record.stamp = stamp;
      record.labels = labels_of_record(**content);
    }
    read.insert_or_assign(text, std::move(record));
  }
  windows.note_held_records(there, std::move(read));
}

}  // namespace korvel::app
