#pragma once

// Which torn-out windows each running instance of the account holds open. Instances that share
// the stores (two sessions on two displays with one home) share "torn-out-windows.json"; beside
// it each instance keeps the labels of the torn-out windows it has open in a record of its own
// (".torn-out-windows.held.{pid}-{start}.{32 hex digits}.labels", one label a line; an earlier
// release named it by the process id alone), written with each save
// of the list under the folder's lock. A save then removes from the list no window another
// running instance holds open, and a start restores none of them (it is open there already). The
// record of a run that has ended is no holder's: it is removed by the next instance that reads
// the records: one whose process has ended or is another (another start, or for a record of the id
// alone another program or account, instance_runs.h). A record is written when the windows this
// instance holds change, and read again when its stamp moved.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/state/detached_window_state.h"
#include "core/result/result.h"

namespace korvel::app {

// The name of this instance's record, made from its run (its process's id and start): made
// once, at the start, and kept in the window state for the run.
std::string held_windows_record_name_of_this_run();

// This instance's record `name`, in the store folder `folder`: the labels it holds, one a line
// (none: no record). Error: the store's words.
Status<> write_own_held_windows(const std::filesystem::path& folder, const std::string& name,
                                std::string_view lines);

// Looks at the other running instances' records in `folder` and notes in `windows` what they
// hold: a record is read again only when its stamp moved since the last look, so a look at
// records that did not change costs a listing of the folder, however many windows they hold.
// The records of runs that have ended are removed. A record that cannot be read holds nothing.
void look_at_held_elsewhere(const std::filesystem::path& folder, DetachedWindowState& windows);

}  // namespace korvel::app
