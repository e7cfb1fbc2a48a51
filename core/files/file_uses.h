#pragma once

// Every purpose the programs open a file or a folder for through the door, one row each, with no
// field left to a default (file_use.h): the rows stand only in the two tables below, each at its
// id's place (file_use_ids.h), and the names callers use are references into them. No row is made
// elsewhere or at run time (the source check refuses one). The stores keep their own list
// (store_list.h), read and written by store.h on top of these rules. A row added here is met by
// tests/files/door_faults_test.cpp, which walks both tables: another account's planted file and
// folder, a link at the name, in the folder part and in a folder above, a FIFO, a device, a folder
// made first, a loose folder and a swap after the check, each refused in the row's words or used
// as the row states.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/files/file_use.h"

namespace korvel::files::uses {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// A file another process writes as it runs: no single write of ours to bound.
inline constexpr std::uint64_t kAsItRuns = std::numeric_limits<std::uint64_t>::max();
// An installer's error report handed back to the desktop: its error and causes, far less.
inline constexpr std::uint64_t kInstallerErrorBound = 16384;
inline constexpr std::uint32_t kListBound = 100'000;

// ---- Folders ----

inline constexpr std::array<FolderUse, std::size_t(FolderUseId::count)> kFolderUses{{
    // The node kept on this machine ("local-node" in the desktop's data folder, its "config" and
    // "bin"): its settings hold the node's token, and the service runs its program.
    {
        .id = FolderUseId::node,
        .purpose = "a folder of the local node",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The same folder held by one instance of the desktop while it runs the node: locked as found,
    // never made by the lock.
    {
        .id = FolderUseId::node_held,
        .purpose = "the local node's folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The file manager's folder of actions, whose entries name a program it runs for the user:
    // read by the user's own file manager alone, so made 0700.
    {
        .id = FolderUseId::file_manager_actions,
        .purpose = "the file manager's actions",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The same folder when the menu is installed: made when missing.
    {
        .id = FolderUseId::file_manager_actions_made,
        .purpose = "the file manager's actions",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The desktop's data folder, above the local node's: it holds the cloud account's key too.
    {
        .id = FolderUseId::data,
        .purpose = "the application's data folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder of a user's service run without systemd: its pid file and its log, whose first
    // line holds the node's token.
    {
        .id = FolderUseId::service_state,
        .purpose = "the service's state folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The same of a machine-wide service, root's, which others may read.
    {
        .id = FolderUseId::machine_service_state,
        .purpose = "the service's state folder",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The desktop's log folder (its data folder, or one in the temporary folder), beside the cloud
    // account's key and the local node's program.
    {
        .id = FolderUseId::log,
        .purpose = "the application's log folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
        // Its log is a record, and the cloud account's key beside it is refused by its own mode
        // where the file system keeps none.
        .secret = Secret::none,
    },
    // The folder of clipboard data staged as files for the page to upload ("korvel-clipboard" in
    // the
    // runtime folder, or "korvel-clipboard-{uid}" in the temporary folder, where another account
    // may
    // have made it first).
    {
        .id = FolderUseId::clipboard,
        .purpose = "the folder of staged clipboard files",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // A fresh folder for files handed to another process of this user (an update script, a pairing
    // code).
    {
        .id = FolderUseId::private_temp,
        .purpose = "a private temporary folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder a private temporary folder is made in (the system's temporary folder): shared by
    // every account as it is, so used as found, following links; what the call keeps in it is a
    // folder made new by the call.
    {
        .id = FolderUseId::private_temp_base,
        .purpose = "the folder a private temporary folder is made in",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of a program a service runs (the old node's, which a cutover replaces): written
    // only
    // where nobody but this account or root may write.
    {
        .id = FolderUseId::service_program,
        .purpose = "the folder of a service's program",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // A folder of a node's settings, their history or its database, which the history commands
    // prune and restore: used as found.
    {
        .id = FolderUseId::node_state,
        .purpose = "a folder of the node's settings or data",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of the node's settings, which names the files the node serves TLS with: one
    // another
    // account made or may write could have chosen what the node takes for its key.
    {
        .id = FolderUseId::node_settings,
        .purpose = "the node's settings folder",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder beneath it that holds the node's TLS key.
    {
        .id = FolderUseId::node_tls,
        .purpose = "the node's TLS folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder of this program, whose file a new release replaces: written only where nobody but
    // this account or root may write.
    {
        .id = FolderUseId::own_program,
        .purpose = "the folder of this program",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of a service's unit, which names the program the service runs.
    {
        .id = FolderUseId::service_unit,
        .purpose = "the folder of service units",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // A folder the user named, or its Downloads: the folder of a save, an output or a download.
    {
        .id = FolderUseId::user_named,
        .purpose = "a folder the user named",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder a file received from a peer is put in (an update, the node's program): its partial
    // is made new beside its final name and moved onto it.
    {
        .id = FolderUseId::received_file,
        .purpose = "the folder of a file received from a peer",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The downloads folder swept at start for the partial downloads of ended runs: listed, and only
    // this account's old partial files in it removed.
    {
        .id = FolderUseId::partial_downloads,
        .purpose = "the folder of partial downloads",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of the pairing code's file that `local-node setup` is handed: whoever may have
    // written it is checked by its reader (the folder's owner and access), not by the door.
    {
        .id = FolderUseId::pairing_code,
        .purpose = "the folder of the pairing code's file",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of a file an install stages (a downloaded program), removed by its name there when
    // the command ends at a signal.
    {
        .id = FolderUseId::staging,
        .purpose = "the folder of a file an install stages",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder that holds a folder removed with what it holds: opened only to remove that one
    // entry
    // by its name, never through a link at the name.
    {
        .id = FolderUseId::removal_parent,
        .purpose = "the folder holding a folder to remove",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The user's Downloads folder (or the application's local data folder), made when missing.
    {
        .id = FolderUseId::downloads,
        .purpose = "the downloads folder",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // A folder of this machine pasted by the user and listed for an upload to a peer: walked as the
    // user named it; a single folder of more entries than this is not listed whole.
    {
        .id = FolderUseId::listed_host,
        .purpose = "a folder listed for an upload",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = 1'000'000,
    },
    // The account's runtime folder (XDG_RUNTIME_DIR), which holds the single instance's socket.
    {
        .id = FolderUseId::runtime,
        .purpose = "the runtime folder",
        .kind = FolderKind::runtime,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of update downloads ("updates" in the cache folder), whose stale entries go at
    // start.
    {
        .id = FolderUseId::update_download,
        .purpose = "the folder of update downloads",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The desktop's settings folder (the shell's configuration folder, the command line's), whose
    // stores hold tokens: made owner-only when missing.
    {
        .id = FolderUseId::settings_folder_made,
        .purpose = "the application's settings folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder of update downloads, made when a download starts.
    {
        .id = FolderUseId::update_download_folder_made,
        .purpose = "the folder of update downloads",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder of a user's service units, which name the program the service runs: made
    // owner-only when missing.
    {
        .id = FolderUseId::user_service_unit_folder_made,
        .purpose = "the folder of service units",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The machine's folder of service units, made when missing.
    {
        .id = FolderUseId::service_unit_folder_made,
        .purpose = "the folder of service units",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder a user's install puts the node's program in, made owner-only when missing.
    {
        .id = FolderUseId::user_program_folder_made,
        .purpose = "the folder of a service's program",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder a machine-wide install puts the node's program in, made when missing.
    {
        .id = FolderUseId::machine_program_folder_made,
        .purpose = "the folder of a service's program",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // A folder of a node's settings or their history, made owner-only for a new one.
    {
        .id = FolderUseId::node_state_folder_made,
        .purpose = "a folder of the node's settings or data",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
    // The folder of a private key the TLS module saves: the caller's, used as found.
    {
        .id = FolderUseId::private_key_folder,
        .purpose = "the folder of a private key",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The user's own folder of another program's settings (an agent CLI's), read for what it lists.
    {
        .id = FolderUseId::other_program_settings_folder,
        .purpose = "a folder of another program's settings",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // A folder of the user's own settings that other programs read (the desktop's applications, the
    // list of default applications), where a dotfiles manager may keep a file as a link: made when
    // missing; one another account owns or may write is refused, nothing written in it.
    {
        .id = FolderUseId::users_settings_folder,
        .purpose = "a folder of the user's settings",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
        // What it holds is read by other programs and holds no secret; who else may change it is
        // checked all the same.
        .secret = Secret::none,
    },
    // A folder the web engine's sandbox makes for each of its processes in the runtime folder
    // (".flatpak/webkit-{pid}-{n}", its process's details), removed at the program's end: only
    // this run's, never one another account made.
    {
        .id = FolderUseId::engine_sandbox_instance,
        .purpose = "a folder of the web engine's sandbox",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::refused,
        .list_bound = 16,
    },
    // The account's cache folder, made when the window first needs it and it is not there (a new
    // account's): 0700, as the base folders' rules make it, synced in its parent.
    {
        .id = FolderUseId::cache_folder_made,
        .purpose = "the cache folder",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::made,
        .list_bound = 16,
    },
    // The folder the runtime folder's name leads to now, a link at it followed, when the window's
    // start finds the name replaced: what the engine made there through the name is removed, where
    // it is this account's alone.
    {
        .id = FolderUseId::runtime_folder_led_to,
        .purpose = "the folder the runtime folder's name leads to",
        .kind = FolderKind::programs_private,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::this_account,
        .missing = FolderMissing::refused,
        .list_bound = 16,
    },
    // The folder of an owner-only store (store_list.h), reached for a read as for a save
    // (store_place.h; a save makes it as kSettingsFolderMade): it holds a token, a key or a trusted
    // identity, so another account's folder, or one it may write or rename away, is refused.
    {
        .id = FolderUseId::store_folder,
        .purpose = "the folder of a store",
        .kind = FolderKind::programs_private,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // The folder of a store whose file another account may have written, for the reason its entry
    // gives (a machine-wide node's history, the torn-out windows): used as it is, whoever's it is;
    // a link on the way to it is still followed only from the user's own folders.
    {
        .id = FolderUseId::store_folder_of_anyone,
        .purpose = "the folder of a store another account's file is read from",
        .kind = FolderKind::user_named,
        .link = FolderLink::followed_in_own_folders,
        .owner = OwnerRule::anyone,
        .missing = FolderMissing::refused,
        .list_bound = kListBound,
    },
    // That folder made by a save where it is missing, for a store others may read (the versions
    // of the node's settings, 0755 as the node makes their folder); one that holds only the
    // user's own stores is made as kSettingsFolderMade.
    {
        .id = FolderUseId::store_folder_shared_made,
        .purpose = "the folder of a store others may read",
        .kind = FolderKind::programs_shared,
        .link = FolderLink::not_followed,
        .owner = OwnerRule::this_account_or_root,
        .missing = FolderMissing::made,
        .list_bound = kListBound,
    },
}};
static_assert(rows_in_id_order(kFolderUses) &&
                  std::all_of(kFolderUses.begin(), kFolderUses.end(),
                              [](const FolderUse& use) { return stated(use); }),
              "the folder uses are one row each, in their ids' order, each stating its purpose, "
              "kind, owner, what a missing one gets and its listing bound");

// Each row by the name its callers use.
inline constexpr const FolderUse& kNodeFolder = kFolderUses[std::size_t(FolderUseId::node)];
inline constexpr const FolderUse& kNodeFolderHeld =
    kFolderUses[std::size_t(FolderUseId::node_held)];
inline constexpr const FolderUse& kFileManagerActions =
    kFolderUses[std::size_t(FolderUseId::file_manager_actions)];
inline constexpr const FolderUse& kFileManagerActionsMade =
    kFolderUses[std::size_t(FolderUseId::file_manager_actions_made)];
inline constexpr const FolderUse& kDataFolder = kFolderUses[std::size_t(FolderUseId::data)];
inline constexpr const FolderUse& kServiceStateFolder =
    kFolderUses[std::size_t(FolderUseId::service_state)];
inline constexpr const FolderUse& kMachineServiceStateFolder =
    kFolderUses[std::size_t(FolderUseId::machine_service_state)];
inline constexpr const FolderUse& kLogFolder = kFolderUses[std::size_t(FolderUseId::log)];
inline constexpr const FolderUse& kEngineSandboxInstanceFolder =
    kFolderUses[std::size_t(FolderUseId::engine_sandbox_instance)];
inline constexpr const FolderUse& kCacheFolderMade =
    kFolderUses[std::size_t(FolderUseId::cache_folder_made)];
inline constexpr const FolderUse& kRuntimeFolderLedTo =
    kFolderUses[std::size_t(FolderUseId::runtime_folder_led_to)];
inline constexpr const FolderUse& kClipboardFolder =
    kFolderUses[std::size_t(FolderUseId::clipboard)];
inline constexpr const FolderUse& kPrivateTempFolder =
    kFolderUses[std::size_t(FolderUseId::private_temp)];
inline constexpr const FolderUse& kPrivateTempBase =
    kFolderUses[std::size_t(FolderUseId::private_temp_base)];
inline constexpr const FolderUse& kServiceProgramFolder =
    kFolderUses[std::size_t(FolderUseId::service_program)];
inline constexpr const FolderUse& kNodeStateFolder =
    kFolderUses[std::size_t(FolderUseId::node_state)];
inline constexpr const FolderUse& kNodeSettingsFolder =
    kFolderUses[std::size_t(FolderUseId::node_settings)];
inline constexpr const FolderUse& kNodeTlsFolder = kFolderUses[std::size_t(FolderUseId::node_tls)];
inline constexpr const FolderUse& kOwnProgramFolder =
    kFolderUses[std::size_t(FolderUseId::own_program)];
inline constexpr const FolderUse& kServiceUnitFolder =
    kFolderUses[std::size_t(FolderUseId::service_unit)];
inline constexpr const FolderUse& kUserNamedFolder =
    kFolderUses[std::size_t(FolderUseId::user_named)];
inline constexpr const FolderUse& kReceivedFileFolder =
    kFolderUses[std::size_t(FolderUseId::received_file)];
inline constexpr const FolderUse& kPartialDownloadsFolder =
    kFolderUses[std::size_t(FolderUseId::partial_downloads)];
inline constexpr const FolderUse& kPairingCodeFolder =
    kFolderUses[std::size_t(FolderUseId::pairing_code)];
inline constexpr const FolderUse& kStagingFolder = kFolderUses[std::size_t(FolderUseId::staging)];
inline constexpr const FolderUse& kRemovalParent =
    kFolderUses[std::size_t(FolderUseId::removal_parent)];
inline constexpr const FolderUse& kDownloadsFolder =
    kFolderUses[std::size_t(FolderUseId::downloads)];
inline constexpr const FolderUse& kListedHostFolder =
    kFolderUses[std::size_t(FolderUseId::listed_host)];
inline constexpr const FolderUse& kRuntimeFolder = kFolderUses[std::size_t(FolderUseId::runtime)];
inline constexpr const FolderUse& kUpdateDownloadFolder =
    kFolderUses[std::size_t(FolderUseId::update_download)];
inline constexpr const FolderUse& kSettingsFolderMade =
    kFolderUses[std::size_t(FolderUseId::settings_folder_made)];
inline constexpr const FolderUse& kUpdateDownloadFolderMade =
    kFolderUses[std::size_t(FolderUseId::update_download_folder_made)];
inline constexpr const FolderUse& kUserServiceUnitFolderMade =
    kFolderUses[std::size_t(FolderUseId::user_service_unit_folder_made)];
inline constexpr const FolderUse& kServiceUnitFolderMade =
    kFolderUses[std::size_t(FolderUseId::service_unit_folder_made)];
inline constexpr const FolderUse& kUserProgramFolderMade =
    kFolderUses[std::size_t(FolderUseId::user_program_folder_made)];
inline constexpr const FolderUse& kMachineProgramFolderMade =
    kFolderUses[std::size_t(FolderUseId::machine_program_folder_made)];
inline constexpr const FolderUse& kNodeStateFolderMade =
    kFolderUses[std::size_t(FolderUseId::node_state_folder_made)];
inline constexpr const FolderUse& kPrivateKeyFolder =
    kFolderUses[std::size_t(FolderUseId::private_key_folder)];
inline constexpr const FolderUse& kOtherProgramSettingsFolder =
    kFolderUses[std::size_t(FolderUseId::other_program_settings_folder)];
inline constexpr const FolderUse& kUsersSettingsFolder =
    kFolderUses[std::size_t(FolderUseId::users_settings_folder)];
inline constexpr const FolderUse& kStoreFolder =
    kFolderUses[std::size_t(FolderUseId::store_folder)];
inline constexpr const FolderUse& kStoreFolderOfAnyone =
    kFolderUses[std::size_t(FolderUseId::store_folder_of_anyone)];
inline constexpr const FolderUse& kStoreFolderSharedMade =
    kFolderUses[std::size_t(FolderUseId::store_folder_shared_made)];

// ---- Files ----

inline constexpr std::array<FileUse, std::size_t(FileUseId::count)> kFileUses{{
    // A file the user names for the programs to write: `--out`, a save dialog's path.
    {
        .id = FileUseId::user_output,
        .purpose = "a file the user named for output",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4 * kGiB,
        .access = FileAccess::owner_writes_others_read,
    },
    // A file of the host a peer lists and reads window by window: opened once, every window read
    // from that descriptor.
    {
        .id = FileUseId::upload_source,
        .purpose = "a file sent to a peer",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 8 * kMiB,
        .access = FileAccess::not_made,
    },
    // The same of a file a listing showed the user, which may be a link within the listed tree:
    // followed only where the user alone may change the folders on its way.
    {
        .id = FileUseId::listed_upload_source,
        .purpose = "a file sent to a peer",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 8 * kMiB,
        .access = FileAccess::not_made,
    },
    // The output of a service run without systemd, appended as it runs.
    {
        .id = FileUseId::service_log,
        .purpose = "the service's log",
        .opening = FileOpening::append,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kAsItRuns,
        .access = FileAccess::owner_only,
    },
    // The process id of a service run without systemd, which a stop signals: replaced whole.
    {
        .id = FileUseId::service_pid,
        .purpose = "the service's pid file",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64,
        .access = FileAccess::owner_only,
    },
    // A day's file of the desktop's log ("korvel-app.log.{day}"), written as it goes, never read
    // back by the programs; a private record (others may read it only where its folder lets them).
    {
        .id = FileUseId::daily_log,
        .purpose = "the application's log",
        .opening = FileOpening::append,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kAsItRuns,
        .access = FileAccess::owner_writes_private_record,
    },
    // A day's file of the desktop's log read back from its end for the page, as far as the caller's
    // budget of bytes.
    {
        .id = FileUseId::daily_log_read,
        .purpose = "the application's log",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kAsItRuns,
        .access = FileAccess::not_made,
    },
    // A downloaded update read back to check its digest before it is used.
    {
        .id = FileUseId::staged_update_read,
        .purpose = "a downloaded update",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::not_made,
    },
    // Clipboard data staged as a file, replaced whole.
    {
        .id = FileUseId::staged_clipboard_file,
        .purpose = "a staged clipboard file",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4 * kGiB,
        .access = FileAccess::owner_writes_others_read,
    },
    // An entry of the file manager's actions, naming the program it runs: replaced whole.
    {
        .id = FileUseId::file_manager_action,
        .purpose = "an entry of the file manager's actions",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::owner_only,
    },
    // A watch token written where the user asked: a new file, the token alone.
    {
        .id = FileUseId::watch_token_file,
        .purpose = "the watch token's file",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::owner_only,
    },
    // A file on its way from a peer (a download, an update, an upload's copy): a partial file of
    // the
    // call's own beside its final name.
    {
        .id = FileUseId::received_part,
        .purpose = "a file received from a peer",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kAsItRuns,
        .access = FileAccess::owner_only,
        // A release's program, checked against its digest: no secret, its owner checked.
        .secret = Secret::none,
    },
    // A file saved for the user (a download, bytes the page holds): a partial file of the call's
    // own
    // beside its final name, which others may read once it is moved there, as any file the user
    // saves.
    {
        .id = FileUseId::download_part,
        .purpose = "a file received from a peer",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kAsItRuns,
        .access = FileAccess::as_the_users_files,
    },
    // What an earlier call left unfinished, taken over to resume.
    {
        .id = FileUseId::received_part_resumed,
        .purpose = "a file received from a peer",
        .opening = FileOpening::append,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kAsItRuns,
        .access = FileAccess::owner_only,
        .secret = Secret::none,
    },
    // A file the user or the user's agent names to attach to a report, sent to the node window by
    // window from the descriptor it was checked by.
    {
        .id = FileUseId::report_attachment,
        .purpose = "a report's attachment",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 8 * kMiB,
        .access = FileAccess::not_made,
    },
    // The body of a report in a file the user or the user's agent names, read whole.
    {
        .id = FileUseId::report_body,
        .purpose = "a report's body",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 64 * kMiB,
        .access = FileAccess::not_made,
    },
    // The transcript an agent's hook names, read back to front for the last answer: the agent's
    // own,
    // so the user's.
    {
        .id = FileUseId::hook_transcript,
        .purpose = "an agent's transcript",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 8 * 1024,
        .access = FileAccess::not_made,
    },
    // A file the user picks on this device for the page to attach, read whole.
    {
        .id = FileUseId::picked_device_file,
        .purpose = "a file picked on this device",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 64 * 1024,
        .access = FileAccess::not_made,
    },
    // The pairing code handed to the command line, in a private folder of its own.
    {
        .id = FileUseId::pairing_code_handed_on,
        .purpose = "the pairing code's file",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4096,
        .access = FileAccess::owner_only,
    },
    // A pairing code file the user names for `local-node setup`, read once and removed: who may
    // have
    // written it is checked by its reader, which also trusts the account that elevated it.
    {
        .id = FileUseId::pairing_code_taken,
        .purpose = "the pairing code's file",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 4096,
        .access = FileAccess::not_made,
    },
    // The empty file the desktop hands an installer it starts elevated for its error report, in
    // the private folder of the pairing code's file.
    {
        .id = FileUseId::installer_error_handed_on,
        .purpose = "the installer's error file",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kInstallerErrorBound,
        .access = FileAccess::owner_only,
    },
    // That file as the installer writes its report into it: it is never made here (its writer
    // checks first that the file is there, empty, and the caller's own in a folder of the
    // caller's alone), so the door cannot be pointed at another file.
    {
        .id = FileUseId::installer_error_written,
        .purpose = "the installer's error file",
        .opening = FileOpening::append,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = kInstallerErrorBound,
        .access = FileAccess::owner_only,
    },
    // The report read back by the desktop that made the file.
    {
        .id = FileUseId::installer_error_read_back,
        .purpose = "the installer's error file",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kInstallerErrorBound,
        .access = FileAccess::not_made,
    },
    // The node's program this release carries, copied over a service's program.
    {
        .id = FileUseId::node_image,
        .purpose = "the node's program",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = kGiB,
        .access = FileAccess::not_made,
    },
    // That program staged beside the one it replaces, made by this call.
    {
        .id = FileUseId::node_image_staged,
        .purpose = "the node's program",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kGiB,
        .access = FileAccess::owner_writes_others_run,
    },
    // The name of a new version of the node's settings, taken by the run that makes this file (its
    // metadata's, empty until that is written over it): a name another run took is left to it.
    {
        .id = FileUseId::config_version_taken,
        .purpose = "a version of the node's settings",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kMiB,
        .access = FileAccess::owner_only,
    },
    // What tailscale wrote into the install's own folder, read back to be put in place: a
    // certificate or key is a few kilobytes.
    {
        .id = FileUseId::tls_issued_file,
        .purpose = "a file tailscale issued",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = kMiB,
        .access = FileAccess::not_made,
    },
    // The certificate the node serves, put in place in its TLS folder.
    {
        .id = FileUseId::tls_certificate,
        .purpose = "the node's TLS certificate",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = kMiB,
        .access = FileAccess::owner_writes_others_read,
    },
    // The key the node serves TLS with, put in place in its TLS folder.
    {
        .id = FileUseId::tls_key,
        .purpose = "the node's TLS key",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = kMiB,
        .access = FileAccess::owner_only,
    },
    // A text file the user names for a command to read whole (a key, a tool's input, an option's
    // value): each call reads at most its own bound, never more than this.
    {
        .id = FileUseId::named_text_read,
        .purpose = "a file the user named for reading",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 64 * kMiB,
        .access = FileAccess::not_made,
    },
    // The stamp of the version of the local node's program, beside it in its "bin" folder.
    {
        .id = FileUseId::node_version_stamp,
        .purpose = "the local node's version stamp",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = 4096,
        .access = FileAccess::not_made,
    },
    // The same stamp written when a new program is put in place.
    {
        .id = FileUseId::node_version_stamp_written,
        .purpose = "the local node's version stamp",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4096,
        .access = FileAccess::owner_only,
    },
    // A service's unit, which names the program the service manager runs: replaced whole.
    {
        .id = FileUseId::service_unit,
        .purpose = "a service's unit",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::owner_only,
    },
    // A user's service unit, which the user may keep where a dotfiles manager's link leads:
    // written through the user's own link, never through one another account could have placed.
    {
        .id = FileUseId::user_service_unit,
        .purpose = "a user's service unit",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::owner_only,
    },
    // The file that turns the file manager's actions off or on, in the settings folder.
    {
        .id = FileUseId::file_manager_opt_out,
        .purpose = "the file manager actions' switch",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64,
        .access = FileAccess::owner_only,
    },
    // A private key the TLS module saves, replaced whole and readable by its owner alone.
    {
        .id = FileUseId::private_key,
        .purpose = "a private key",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::owner_only,
    },
    // A file of the system's process table ("/proc/{pid}/stat", "cmdline", "status"), which reports
    // a size of 0 and is read to its end: whoever the process's account is.
    {
        .id = FileUseId::process_table_file,
        .purpose = "a file of the process table",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = kMiB,
        .access = FileAccess::not_made,
    },
    // What the web engine's sandbox writes of a process it started ("bwrapinfo.json" in its
    // folder, ".flatpak/webkit-{pid}-{n}"): the process's number, read to see it end.
    {
        .id = FileUseId::engine_sandbox_info,
        .purpose = "the web engine's sandbox's note of its process",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4096,
        .access = FileAccess::not_made,
    },
    // The machine's list of accounts ("/etc/passwd"), root's, read for an account's name.
    {
        .id = FileUseId::account_list,
        .purpose = "the machine's list of accounts",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = 4 * kMiB,
        .access = FileAccess::not_made,
    },
    // Another program's settings (an agent CLI's), the user's own, read for the servers it lists.
    {
        .id = FileUseId::other_program_settings,
        .purpose = "another program's settings",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = 16 * kMiB,
        .access = FileAccess::not_made,
    },
    // A picture the page names by its path, read whole to be shown.
    {
        .id = FileUseId::page_named_picture,
        .purpose = "a picture the page named",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::anyone,
        .bound = 64 * kMiB,
        .access = FileAccess::not_made,
    },
    // The list of the user's folders ("user-dirs.dirs"), which names the Downloads folder.
    {
        .id = FileUseId::user_folder_list,
        .purpose = "the list of the user's folders",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = 64 * 1024,
        .access = FileAccess::not_made,
    },
    // The entry that makes this program the handler of the application's links, which names the
    // program the desktop runs for a link: read to see whether it changed, replaced whole.
    {
        .id = FileUseId::link_handler_entry_read,
        .purpose = "the link handler's entry",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kMiB,
        .access = FileAccess::not_made,
    },
    {
        .id = FileUseId::link_handler_entry,
        .purpose = "the link handler's entry",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kMiB,
        .access = FileAccess::owner_only,
        // The program's path and the scheme it takes: no secret.
        .secret = Secret::none,
    },
    // The user's list of default applications ("mimeapps.list"), read before the link handler is
    // named in it.
    {
        .id = FileUseId::default_applications_read,
        .purpose = "the list of default applications",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kMiB,
        .access = FileAccess::not_made,
    },
    // The user's list of default applications, with this program's line for its links.
    {
        .id = FileUseId::default_applications,
        .purpose = "the list of default applications",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kMiB,
        .access = FileAccess::owner_only,
        // Which program opens which kind of file or link: no secret.
        .secret = Secret::none,
    },
    // The node's settings written back from a version of them, where a deployment's or a dotfiles
    // manager's link leads when they are kept as one.
    {
        .id = FileUseId::restored_node_settings,
        .purpose = "the node's settings",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = kMiB,
        .access = FileAccess::owner_only,
    },
    // The user's folders file (user-dirs.dirs in the configuration folder), which names the
    // Downloads folder and the others: read only when it is the user's own.
    {
        .id = FileUseId::user_folders_file,
        .purpose = "the file of the user's folders",
        .opening = FileOpening::read,
        .links = FileLinks::followed_in_own_folders,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = 64 * 1024,
        .access = FileAccess::not_made,
    },
    // The record of a change of a set of files that belong together (a database and its
    // journals), written before the first of them moves and removed once all have: what a run
    // cut short left is completed from it by the next.
    {
        .id = FileUseId::file_set_record_read,
        .purpose = "the record of a change of a database's files",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4096,
        .access = FileAccess::not_made,
    },
    {
        .id = FileUseId::file_set_record,
        .purpose = "the record of a change of a database's files",
        .opening = FileOpening::replace_whole,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 4096,
        .access = FileAccess::owner_only,
    },
    // The script that installs the application's update once it has ended, made new in a private
    // folder of its own and run from there by the system's PowerShell.
    {
        .id = FileUseId::update_script,
        .purpose = "the update's script",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64 * 1024,
        .access = FileAccess::owner_only,
    },
    // The lock file beside the desktop's hand-over socket, whose lock makes its holder the one
    // instance there: made when missing, never written.
    {
        .id = FileUseId::instance_claim,
        .purpose = "the single instance's lock file",
        .opening = FileOpening::append,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 64,
        .access = FileAccess::owner_only,
    },
    // The first bytes of a node's database, read to tell that SQLite would read it before SQLite
    // opens it (a restore folds its journals in).
    {
        .id = FileUseId::node_database_start,
        .purpose = "the start of a node's database",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 16,
        .access = FileAccess::not_made,
    },
    // A file kept under a second name where the file system makes none (Folder::keep_into): read
    // whole to be copied, the programs' own or root's (a node's database set aside).
    {
        .id = FileUseId::kept_copy_source,
        .purpose = "a file kept aside by a copy",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account_or_root,
        .bound = std::uint64_t{1} << 40,
        .access = FileAccess::not_made,
    },
    // Its copy, made new beside its second name and moved onto it once whole: the owner's alone,
    // however open the file it copies was; it takes the mode a file system that keeps none shows,
    // as the file it copies does there.
    {
        .id = FileUseId::kept_copy,
        .purpose = "the copy of a file kept aside",
        .opening = FileOpening::create_new,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = std::uint64_t{1} << 40,
        .access = FileAccess::owner_only,
        .secret = Secret::none,
    },
    // What holds a name a move must not replace, read to tell the mark a killed move left there
    // (move_claim.h) from the user's own file: this account's alone, a mark's few bytes.
    {
        .id = FileUseId::move_claim_read,
        .purpose = "a name's claim by a move",
        .opening = FileOpening::read,
        .links = FileLinks::never_followed,
        .kinds = FileKinds::regular_only,
        .owner = OwnerRule::this_account,
        .bound = 512,
        .access = FileAccess::not_made,
    },
}};
static_assert(rows_in_id_order(kFileUses) &&
                  std::all_of(kFileUses.begin(), kFileUses.end(),
                              [](const FileUse& use) { return stated(use); }),
              "the file uses are one row each, in their ids' order, each stating its purpose, "
              "opening, links, kinds, owner, bound and access");

// Each row by the name its callers use.
inline constexpr const FileUse& kUserOutput = kFileUses[std::size_t(FileUseId::user_output)];
inline constexpr const FileUse& kUploadSource = kFileUses[std::size_t(FileUseId::upload_source)];
inline constexpr const FileUse& kListedUploadSource =
    kFileUses[std::size_t(FileUseId::listed_upload_source)];
inline constexpr const FileUse& kServiceLog = kFileUses[std::size_t(FileUseId::service_log)];
inline constexpr const FileUse& kServicePid = kFileUses[std::size_t(FileUseId::service_pid)];
inline constexpr const FileUse& kDailyLog = kFileUses[std::size_t(FileUseId::daily_log)];
inline constexpr const FileUse& kInstanceClaim = kFileUses[std::size_t(FileUseId::instance_claim)];
inline constexpr const FileUse& kNodeDatabaseStart =
    kFileUses[std::size_t(FileUseId::node_database_start)];
inline constexpr const FileUse& kDailyLogRead = kFileUses[std::size_t(FileUseId::daily_log_read)];
inline constexpr const FileUse& kStagedUpdateRead =
    kFileUses[std::size_t(FileUseId::staged_update_read)];
inline constexpr const FileUse& kStagedClipboardFile =
    kFileUses[std::size_t(FileUseId::staged_clipboard_file)];
inline constexpr const FileUse& kFileManagerAction =
    kFileUses[std::size_t(FileUseId::file_manager_action)];
inline constexpr const FileUse& kWatchTokenFile =
    kFileUses[std::size_t(FileUseId::watch_token_file)];
inline constexpr const FileUse& kReceivedPart = kFileUses[std::size_t(FileUseId::received_part)];
inline constexpr const FileUse& kDownloadPart = kFileUses[std::size_t(FileUseId::download_part)];
inline constexpr const FileUse& kReceivedPartResumed =
    kFileUses[std::size_t(FileUseId::received_part_resumed)];
inline constexpr const FileUse& kReportAttachment =
    kFileUses[std::size_t(FileUseId::report_attachment)];
inline constexpr const FileUse& kReportBody = kFileUses[std::size_t(FileUseId::report_body)];
inline constexpr const FileUse& kHookTranscript =
    kFileUses[std::size_t(FileUseId::hook_transcript)];
inline constexpr const FileUse& kPickedDeviceFile =
    kFileUses[std::size_t(FileUseId::picked_device_file)];
inline constexpr const FileUse& kPairingCodeHandedOn =
    kFileUses[std::size_t(FileUseId::pairing_code_handed_on)];
inline constexpr const FileUse& kPairingCodeTaken =
    kFileUses[std::size_t(FileUseId::pairing_code_taken)];
inline constexpr const FileUse& kInstallerErrorHandedOn =
    kFileUses[std::size_t(FileUseId::installer_error_handed_on)];
inline constexpr const FileUse& kInstallerErrorWritten =
    kFileUses[std::size_t(FileUseId::installer_error_written)];
inline constexpr const FileUse& kInstallerErrorReadBack =
    kFileUses[std::size_t(FileUseId::installer_error_read_back)];
inline constexpr const FileUse& kNodeImage = kFileUses[std::size_t(FileUseId::node_image)];
inline constexpr const FileUse& kNodeImageStaged =
    kFileUses[std::size_t(FileUseId::node_image_staged)];
inline constexpr const FileUse& kConfigVersionTaken =
    kFileUses[std::size_t(FileUseId::config_version_taken)];
inline constexpr const FileUse& kTlsIssuedFile = kFileUses[std::size_t(FileUseId::tls_issued_file)];
inline constexpr const FileUse& kTlsCertificate =
    kFileUses[std::size_t(FileUseId::tls_certificate)];
inline constexpr const FileUse& kTlsKey = kFileUses[std::size_t(FileUseId::tls_key)];
inline constexpr const FileUse& kNamedTextRead = kFileUses[std::size_t(FileUseId::named_text_read)];
inline constexpr const FileUse& kNodeVersionStamp =
    kFileUses[std::size_t(FileUseId::node_version_stamp)];
inline constexpr const FileUse& kNodeVersionStampWritten =
    kFileUses[std::size_t(FileUseId::node_version_stamp_written)];
inline constexpr const FileUse& kServiceUnit = kFileUses[std::size_t(FileUseId::service_unit)];
inline constexpr const FileUse& kUserServiceUnit =
    kFileUses[std::size_t(FileUseId::user_service_unit)];
inline constexpr const FileUse& kFileManagerOptOut =
    kFileUses[std::size_t(FileUseId::file_manager_opt_out)];
inline constexpr const FileUse& kPrivateKey = kFileUses[std::size_t(FileUseId::private_key)];
inline constexpr const FileUse& kProcessTableFile =
    kFileUses[std::size_t(FileUseId::process_table_file)];
inline constexpr const FileUse& kEngineSandboxInfo =
    kFileUses[std::size_t(FileUseId::engine_sandbox_info)];
inline constexpr const FileUse& kAccountList = kFileUses[std::size_t(FileUseId::account_list)];
inline constexpr const FileUse& kOtherProgramSettings =
    kFileUses[std::size_t(FileUseId::other_program_settings)];
inline constexpr const FileUse& kPageNamedPicture =
    kFileUses[std::size_t(FileUseId::page_named_picture)];
inline constexpr const FileUse& kUserFolderList =
    kFileUses[std::size_t(FileUseId::user_folder_list)];
inline constexpr const FileUse& kLinkHandlerEntryRead =
    kFileUses[std::size_t(FileUseId::link_handler_entry_read)];
inline constexpr const FileUse& kLinkHandlerEntry =
    kFileUses[std::size_t(FileUseId::link_handler_entry)];
inline constexpr const FileUse& kDefaultApplicationsRead =
    kFileUses[std::size_t(FileUseId::default_applications_read)];
inline constexpr const FileUse& kDefaultApplications =
    kFileUses[std::size_t(FileUseId::default_applications)];
inline constexpr const FileUse& kRestoredNodeSettings =
    kFileUses[std::size_t(FileUseId::restored_node_settings)];
inline constexpr const FileUse& kUserFoldersFile =
    kFileUses[std::size_t(FileUseId::user_folders_file)];
inline constexpr const FileUse& kFileSetRecordRead =
    kFileUses[std::size_t(FileUseId::file_set_record_read)];
inline constexpr const FileUse& kFileSetRecord = kFileUses[std::size_t(FileUseId::file_set_record)];
inline constexpr const FileUse& kUpdateScript = kFileUses[std::size_t(FileUseId::update_script)];
inline constexpr const FileUse& kKeptCopySource =
    kFileUses[std::size_t(FileUseId::kept_copy_source)];
inline constexpr const FileUse& kKeptCopy = kFileUses[std::size_t(FileUseId::kept_copy)];
inline constexpr const FileUse& kMoveClaimRead = kFileUses[std::size_t(FileUseId::move_claim_read)];

// ---- Sources let through ----

// The sources that make raw file calls outside the door, each with its reason: the source check's
// rows for the raw forms let these through by name, and no other.
struct RawFileException {
  std::string_view source;
  std::string_view because;
};
inline constexpr std::array kRawFileExceptions{
    RawFileException{
        .source = "platform/local_boundary/program_linux.cpp",
        .because = "the program door walks a program's path from the root folder by folder with "
                   "O_PATH descriptors, never following a link, to see who may have written each; "
                   "it reads, writes and makes nothing",
    },
    RawFileException{
        .source = "platform/local_boundary/place_program_linux.cpp",
        .because =
            "the program door's stage: made with O_EXCL under a name of the run's own, "
            "removed only while its name still leads to the file the run made (or, once that "
            "run is gone, by the next run in the folder's turn), and renamed over the "
            "program it replaces; the one way a file that is then run is written",
    },
    RawFileException{
        .source = "platform/local_boundary/program_module_linux.cpp",
        .because = "the program door's load of code: the module or library is the file the "
                   "program door checked, opened again through the check's descriptor and "
                   "loaded through that one, which stays open with it; it writes and makes "
                   "nothing",
    },
    RawFileException{
        .source = "platform/local_boundary/hand_over_linux.cpp",
        .because = "the hand-over's socket, bound by its name in a folder checked as this "
                   "account's alone: a socket left behind is removed only after a connection to it "
                   "found nobody listening, and the bound socket is made the owner's alone",
    },
};

}  // namespace korvel::files::uses
