#pragma once

// The desktop application's shared state: one per process, built before the shell, shared by
// every command, hook and connection task. It is the composition of the owners below, each with
// its own locks, handed to the code that uses them: the current node connection (with the
// replies commands wait for on it), the saved profiles, the session cache, the detached windows
// and the small tables the event loop fills for commands to read.

#include <filesystem>
#include <memory>
#include <mutex>

#include "app/paths/folders.h"
#include "app/state/artifact_stream_slot.h"
#include "app/state/background_profiles.h"
#include "app/state/clipboard_stagings.h"
#include "app/state/connection_slot.h"
#include "app/state/detached_window_state.h"
#include "app/state/host_reads.h"
#include "app/state/member_cert.h"
#include "app/state/page_reads.h"
#include "app/state/pending_slot.h"
#include "app/state/picked_device_files.h"
#include "app/state/saved_profiles.h"
#include "app/state/session_cache.h"
#include "app/state/store_locks.h"
#include "app/state/terminal_echo_probe.h"
#include "app/stores/storage_walks.h"
#include "app/waits/application_scope.h"
#include "app/waits/program_end.h"
#include "app/waits/service_calls.h"
#include "app/waits/wait_scope.h"
#include "core/threads/named_path_calls.h"
#include "platform/mdns/mdns_browse.h"

namespace korvel::app {

class AppLog;
class LocalRuntime;

namespace conn {
class ConnectionRuntime;
}  // namespace conn

class AppState {
 public:
  // Reads the saved profiles at the path `paths` gives (before the set-up hook: the environment
  // override or the product's configuration folder).
  AppState(StorePaths paths, AppLog* log);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppLog* log() const { return log_; }

  // Store paths; the set-up hook records the shell's configuration folder once.
  StorePaths paths() const;
  void record_config_folder(const std::filesystem::path& folder);

  // The application's end for what waits on outside services and programs: the calls to the
  // HTTP services stop and no later one starts; the changes waiting at a store folder's lock fail.
  void end_outside_waits();

  // Every wait of the application belongs to it or to a scope inside it; the orderly exit ends
  // it first.
  ApplicationScope application;

  // The current node connection.
  ConnectionSlot connection;
  // The saved connection profiles.
  SavedProfiles profiles;
  // The current node's sessions and the ones this application is attached to.
  SessionCache sessions;

  // Connections to the nodes of other saved profiles, and their refused tokens.
  BackgroundProfiles background;

  // The device files picked for the front end, until it releases them.
  PickedDeviceFiles picked_device_files;
  TerminalEchoProbe terminal_echo_probe;
  // Detached windows open in this run and the torn-out workspace windows remembered across runs.
  DetachedWindowState windows;

  // Where connections run; set once at start.
  std::shared_ptr<conn::ConnectionRuntime> runtime;

  // The node this application runs on its own machine; set once by the set-up hook, before any
  // command runs, and absent when there is no local data folder.
  std::shared_ptr<LocalRuntime> local_runtime;

  // The client artifact a node streams to this application, while one is awaited.
  ArtifactStreamSlot artifact_stream;

  // Team member certificates by licence, for the life of the process.
  MemberCertCache member_certs;

  // The pending GitHub App set-up, whose local listener waits for GitHub's redirect.
  PendingSlot github_app_setup;
  // The locks of the local store files and of the Downloads folder.
  StoreLocks store_locks;
  // What each page last read of the lists it saves whole, for the merge of its saves.
  PageReads page_reads;
  // The host files listed to the front end and those its uploads read.
  HostReads host_reads;
  // The services called over HTTP, each with its own bound of calls under way.
  HttpServices http_services;
  // A command's request that the program end shortly after its answer (an update's install).
  ProgramEnd program_end;
  // The calls on paths named from outside, on threads the program's end leaves.
  NamedPathCalls named_paths;
  // The walk of the storage folders under way, made through `named_paths`.
  StorageWalks storage_walks;
  // The multicast DNS browse the discovery scans read, held across them from the first.
  platform::HeldMdnsBrowse mdns;
  // The clipboard files this run staged; shared with the calls that stage and remove them.
  std::shared_ptr<ClipboardStagings> clipboard_stagings = std::make_shared<ClipboardStagings>();

 private:
  AppLog* log_;
  mutable std::mutex paths_lock_;
  StorePaths paths_;
};

}  // namespace korvel::app
