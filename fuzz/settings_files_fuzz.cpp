// Any text as one of the settings files the programs read, picked by the first byte: the command
// line's profiles and known nodes (TOML, whatever reads must write and read again to the same),
// the local node's access file, a node config's update table and port, a settings version's
// record, and the desktop's profiles file, whose written form must settle and then read back to
// itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/log/app_log.h"
#include "app/stores/profiles.h"
#include "client/history/config_store.h"
#include "client/install/node_config.h"
#include "client/settings/known_nodes.h"
#include "client/settings/local_daemon_access.h"
#include "client/settings/profiles.h"
#include "client/settings/update_settings.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace korvel;

void profiles_toml(std::string_view text) {
  auto read = settings::parse_profiles_toml(text);
  if (!read) return;
  auto written = settings::profiles_to_toml(*read);
  if (!written) return;
  auto again = settings::parse_profiles_toml(*written);
  if (!again) fuzz::fail("written profiles do not read: " + again.error().full_text(), *written);
  if (!(*again == *read)) fuzz::fail("written profiles read as others", *written);
}

void known_nodes_toml(std::string_view text) {
  auto read = settings::parse_known_nodes_toml(text);
  if (!read) return;
  auto written = settings::known_nodes_to_toml(*read);
  if (!written) return;
  auto again = settings::parse_known_nodes_toml(*written);
  if (!again) fuzz::fail("written known nodes do not read: " + again.error().full_text(), *written);
  if (!(*again == *read)) fuzz::fail("written known nodes read as others", *written);
}

void node_config(std::string_view text) {
  (void)settings::parse_update_settings(text);
  (void)install::configured_port(text);
  (void)install::parse_port_text(text);
  for (const std::string& piece : install::split_address_list(text)) {
    if (piece.empty()) fuzz::fail("an empty address in the list");
  }
}

// A profile whose node entries were all dropped is written with an empty node list, which the
// reader takes for the oldest layout and gives the default node: the written form settles after
// that one step, and reads back to itself from then on.
void desktop_profiles(std::string_view text) {
  static app::AppLog* log = new app::AppLog;
  const auto rewrite = [](std::string_view from) {
    return app::profiles_text(app::profiles_from_text(from, log), true);
  };
  const std::string written = rewrite(text);
  const std::string settled = rewrite(written);
  if (rewrite(settled) != settled) fuzz::fail("written desktop profiles read as others", settled);
  (void)app::profiles_text(app::profiles_from_text(text, log), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      profiles_toml(text);
      break;
    case 1:
      known_nodes_toml(text);
      break;
    case 2:
      (void)settings::parse_local_daemon_access(text);
      break;
    case 3:
      node_config(text);
      break;
    case 4:
      (void)config_history::version_meta_from_json(text);
      break;
    default:
      desktop_profiles(text);
  }
  return 0;
}
