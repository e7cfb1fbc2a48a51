#pragma once

// Which torn-out windows each running instance of the account holds open. Instances that share
// the stores (two sessions on two displays with one home) share "torn-out-windows.json"; beside
// it each instance keeps the labels of the torn-out windows it has open in a record of its own
// (".torn-out-windows.held.{pid}.{32 hex digits}.labels", one label a line), written with each save
// of the list under the folder's lock. A save then removes from the list no window another
// running instance holds open, and a start restores none of them (it is open there already). The
// record of a run that has ended is no holder's: it is removed by the next instance that reads
// the records. A record is written when the windows this instance holds change, and read again
// when its stamp moved.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/state/detached_window_state.h"
#include "core/result/result.h"

namespace korvel::app {

// This instance's record, in the store folder `folder`: the labels it holds, one a line (none:
// no record). Error: the store's words.
Status<> write_own_held_windows(const std::filesystem::path& folder, std::string_view lines);

// Looks at the other running instances' records in `folder` and notes in `windows` what they
// hold: a record is read again only when its stamp moved since the last look, so a look at
// records that did not change costs a listing of the folder, however many windows they hold.
// The records of runs that have ended are removed. A record that cannot be read holds nothing.
void look_at_held_elsewhere(const std::filesystem::path& folder, DetachedWindowState& windows);

}  // namespace korvel::app
