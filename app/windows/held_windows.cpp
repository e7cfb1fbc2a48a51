#include "app/windows/held_windows.h"

#include <optional>
#include <string_view>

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
// One record a run: its process's id names it, so the hex part is fixed.
const std::string kRunHex(32, '0');
// A label is "detached-<kind>-" and 16 hex digits: a line longer than this is none.
constexpr std::size_t kLongestLabel = 64;

std::string own_record_name() {
  return files::run_temporary_name(kPrefix, kRunHex, kSuffix);
}

std::optional<files::Folder> store_folder(const std::filesystem::path& folder) {
  auto opened = files::open_store_folder(folder, files::stores::kTornOutWindows.trust,
                                         files::StoreFolderMissing::none_there);
  if (!opened || !*opened) return std::nullopt;
  return std::move(**opened);
}

}  // namespace

Status<> write_own_held_windows(const std::filesystem::path& folder,
                                const std::vector<std::string>& labels) {
  const std::filesystem::path path = folder / own_record_name();
  if (labels.empty()) {
    auto opened = store_folder(folder);
    if (!opened) return Unit{};
    auto name = files::Name::of(own_record_name());
    if (!name) return std::move(name).error();
    auto there = opened->status_of(*name);
    if (!there || !*there) return Unit{};
    return opened->remove(*name);
  }
  std::string text;
  for (const std::string& label : labels) text += label + "\n";
  auto written = files::write_store_text(files::stores::kTornOutWindows, path, text);
  if (!written) return std::move(written).error().error;
  return Unit{};
}

DetachedWindowState::HeldElsewhere windows_held_elsewhere(const std::filesystem::path& folder) {
  DetachedWindowState::HeldElsewhere held;
  auto opened = store_folder(folder);
  if (!opened) return held;
  auto names = opened->list();
  if (!names) return held;
  const std::string own = own_record_name();
  const files::AccountId me = files::this_account();
  for (const std::string& text : *names) {
    const auto run = files::run_of_temporary(text, kPrefix, kSuffix);
    if (!run || text == own) continue;
    auto name = files::Name::of(text);
    if (!name) continue;
    // Only this account's own records say what its instances hold.
    auto there = opened->status_of(*name);
    if (!there || !*there || (*there)->kind != files::FileKind::regular || (*there)->owner != me) {
      continue;
    }
    if (files::run_has_ended(*run)) {
      (void)opened->remove(*name);
      continue;
    }
    auto read = files::read_store_text(files::stores::kTornOutWindows, folder / text);
    if (!read || !*read) continue;
    std::string_view rest = **read;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.size() <= kLongestLabel) held[std::string(line)].push_back(*run);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return held;
}

}  // namespace korvel::app
