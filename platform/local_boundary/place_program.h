#pragma once

// Putting a program file in place (the local node's program, this program's new release, the
// installer's node): the one way the programs write a file that is then run. Its bytes go to a
// stage beside the target under a name of this run's own ("{name}.new-{pid}-{random}", made with
// O_EXCL and without following a link, for the owner alone while it is written), are flushed,
// given their mode on the descriptor, renamed over the target, and the folder is flushed. Two
// runs at once each write their own stage; the stage is removed by the run that made it, and
// only while its name still leads to the file that run made, or, once that run is gone (killed),
// by the next run that takes the folder's turn. On Windows the stage's access list is its owner's
// alone while it is written, its access is given on its handle, it is renamed over the target by
// its handle, and the folder is flushed as Folder::sync flushes one there; a target a running
// process keeps from being replaced (a terminal holder of the node runs it) is moved aside to
// "{name}.old-{ticks}" ({ticks}: 100 ns since the year 1, UTC) and the stage takes its name, the
// old program put back when it cannot.

#include <filesystem>
#include <string_view>

#include "core/files/file_use.h"
#include "core/files/handle.h"
#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform::local_boundary {

class StagedProgram {
 public:
  // A fresh stage beside `target`. Error: "staging {target}" over the system's words.
  static Result<StagedProgram> beside(const std::filesystem::path& target);
  // Removes the stages beside `target` ("{name}.new-{pid}-{random}", this account's) of runs that
  // no longer run: what a killed run left. A living run's stage is never touched.
  static void remove_ended_stages(const std::filesystem::path& target);

  // Removes the programs moved aside beside `target` ("{name}.old-{ticks}", this account's
  // regular files) that nothing runs any more, while a program is whole at `target` itself (one
  // moved aside is never the only copy left): a file a process still runs is kept (Windows
  // refuses its removal) for a later call.
  static void remove_moved_aside(const std::filesystem::path& target);

  StagedProgram(StagedProgram&& other) noexcept;
  StagedProgram& operator=(StagedProgram&&) = delete;
  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;
  // Removes the stage unless it was placed.
  ~StagedProgram();

  Status<> write(std::string_view bytes);
  // What `source` holds, to its end; gives up once `stop` is ready (files::copy_contents).
  Status<> copy_from(const files::OpenFile& source, files::StopToken stop);
  // Flushes the bytes and gives the stage `access`, as the file door gives a file a use makes
  // (core/files/file_use.h: on Linux its mode, e.g. rwxr-xr-x for owner_writes_others_run; on
  // Windows its access list), on its handle, and closes it.
  Status<> finish(files::FileAccess access);
  // Flushes the bytes and gives the stage the access of the program it replaces, `replaced` (its
  // link followed), on its handle, and closes it. On Linux that is the replaced file's mode, all
  // of it, or rwxr-xr-x when there is none to read; a Windows body copies the replaced file's
  // access list instead, and gives the stage to its owner alone when that list cannot be read.
  Status<> finish_as(const std::filesystem::path& replaced);
  // Renames the finished stage over the target and flushes the folder.
  Status<> place();
  // The stage was moved into place by the caller (a swap that moves the old program aside).
  void placed() { placed_ = true; }

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

 private:
  StagedProgram(files::UniqueFd file, std::filesystem::path path, std::filesystem::path target,
                files::FileIdentity identity);
  files::UniqueFd file_;
  std::filesystem::path path_;
  std::filesystem::path target_;
  files::FileIdentity identity_;
  bool placed_ = false;
};

// Flushes the folder that holds `file`, so that a rename in it reaches the disk (as Folder::sync
// does on Windows). Error: "syncing
// {folder}, so the new program may not survive a power loss" over the system's words.
Status<> sync_folder_of(const std::filesystem::path& file);

}  // namespace korvel::platform::local_boundary
