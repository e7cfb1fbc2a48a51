#pragma once

// Every purpose the programs open a file or a folder for through the door, one row each, with no
// field left to a default (file_use.h). The stores keep their own list (store_list.h), read and
// written by store.h on top of these rules. A row added here is met by the local boundary tests'
// planted files, links, FIFOs, devices and folders of another account.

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
inline constexpr std::uint32_t kListBound = 100'000;

// ---- Folders ----

// The node kept on this machine ("local-node" in the desktop's data folder, its "config" and
// "bin"): its settings hold the node's token, and the service runs its program.
inline constexpr FolderUse kNodeFolder{
    .purpose = "a folder of the local node",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The same folder held by one instance of the desktop while it runs the node: locked as found,
// never made by the lock.
inline constexpr FolderUse kNodeFolderHeld{
    .purpose = "the local node's folder",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// The file manager's folder of actions, whose entries name a program it runs for the user.
inline constexpr FolderUse kFileManagerActions{
    .purpose = "the file manager's actions",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// The same folder when the menu is installed: made when missing.
inline constexpr FolderUse kFileManagerActionsMade{
    .purpose = "the file manager's actions",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The desktop's data folder, above the local node's: it holds the cloud account's key too.
inline constexpr FolderUse kDataFolder{
    .purpose = "the application's data folder",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The folder of a user's service run without systemd: its pid file and its log, whose first
// line holds the node's token.
inline constexpr FolderUse kServiceStateFolder{
    .purpose = "the service's state folder",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The same of a machine-wide service, root's, which others may read.
inline constexpr FolderUse kMachineServiceStateFolder{
    .purpose = "the service's state folder",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The desktop's log folder (its data folder, or one in the temporary folder), beside the cloud
// account's key and the local node's program.
inline constexpr FolderUse kLogFolder{
    .purpose = "the application's log folder",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The folder of clipboard data staged as files for the page to upload ("korvel-clipboard" in the
// runtime folder, or "korvel-clipboard-{uid}" in the temporary folder, where another account may
// have made it first).
inline constexpr FolderUse kClipboardFolder{
    .purpose = "the folder of staged clipboard files",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// A fresh folder for files handed to another process of this user (an update script, a pairing
// code).
inline constexpr FolderUse kPrivateTempFolder{
    .purpose = "a private temporary folder",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// The folder of a program a service runs (the old node's, which a cutover replaces): written only
// where nobody but this account or root may write.
inline constexpr FolderUse kServiceProgramFolder{
    .purpose = "the folder of a service's program",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// A folder of a node's settings, their history or its database, which the history commands
// prune and restore: used as found.
inline constexpr FolderUse kNodeStateFolder{
    .purpose = "a folder of the node's settings or data",
    .kind = FolderKind::programs_private,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// The folder of this program, whose file a new release replaces: written only where nobody but
// this account or root may write.
inline constexpr FolderUse kOwnProgramFolder{
    .purpose = "the folder of this program",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// The folder of a service's unit, which names the program the service runs.
inline constexpr FolderUse kServiceUnitFolder{
    .purpose = "the folder of service units",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account_or_root,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// A folder the user named, or its Downloads: the folder of a save, an output or a download.
inline constexpr FolderUse kUserNamedFolder{
    .purpose = "a folder the user named",
    .kind = FolderKind::user_named,
    .owner = OwnerRule::anyone,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};

// The user's Downloads folder (or the application's local data folder), made when missing.
inline constexpr FolderUse kDownloadsFolder{
    .purpose = "the downloads folder",
    .kind = FolderKind::user_named,
    .owner = OwnerRule::anyone,
    .missing = FolderMissing::made,
    .list_bound = kListBound,
};
// A folder of this machine pasted by the user and listed for an upload to a peer: walked as the
// user named it; a single folder of more entries than this is not listed whole.
inline constexpr FolderUse kListedHostFolder{
    .purpose = "a folder listed for an upload",
    .kind = FolderKind::user_named,
    .owner = OwnerRule::anyone,
    .missing = FolderMissing::refused,
    .list_bound = 1'000'000,
};
// The account's runtime folder (XDG_RUNTIME_DIR), which holds the single instance's socket.
inline constexpr FolderUse kRuntimeFolder{
    .purpose = "the runtime folder",
    .kind = FolderKind::runtime,
    .owner = OwnerRule::this_account,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};
// The folder of update downloads ("updates" in the cache folder), whose stale entries go at start.
inline constexpr FolderUse kUpdateDownloadFolder{
    .purpose = "the folder of update downloads",
    .kind = FolderKind::programs_shared,
    .owner = OwnerRule::this_account,
    .missing = FolderMissing::refused,
    .list_bound = kListBound,
};

inline constexpr std::array kFolders{kNodeFolder,          kNodeFolderHeld,
                                     kFileManagerActions,  kDataFolder,
                                     kServiceStateFolder,  kMachineServiceStateFolder,
                                     kLogFolder,           kClipboardFolder,
                                     kPrivateTempFolder,   kServiceProgramFolder,
                                     kOwnProgramFolder,    kServiceUnitFolder,
                                     kNodeStateFolder,     kUserNamedFolder,
                                     kListedHostFolder,    kRuntimeFolder,
                                     kDownloadsFolder,     kFileManagerActionsMade,
                                     kUpdateDownloadFolder};
static_assert(std::all_of(kFolders.begin(), kFolders.end(),
                          [](const FolderUse& use) { return stated(use); }),
              "every folder use states its purpose, kind, owner, what a missing one gets and its "
              "listing bound");

// ---- Files ----

// A file the user names for the programs to write: `--out`, a save dialog's path.
inline constexpr FileUse kUserOutput{
    .purpose = "a file the user named for output",
    .opening = FileOpening::replace_whole,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 4 * kGiB,
    .access = FileAccess::owner_writes_others_read,
};
// A file of the host a peer lists and reads window by window: opened once, every window read
// from that descriptor.
inline constexpr FileUse kUploadSource{
    .purpose = "a file sent to a peer",
    .opening = FileOpening::read,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::anyone,
    .bound = 8 * kMiB,
    .access = FileAccess::not_made,
};
// The same of a file a listing showed the user, which may be a link within the listed tree:
// followed only where the user alone may change the folders on its way.
inline constexpr FileUse kListedUploadSource{
    .purpose = "a file sent to a peer",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::anyone,
    .bound = 8 * kMiB,
    .access = FileAccess::not_made,
};
// The output of a service run without systemd, appended as it runs.
inline constexpr FileUse kServiceLog{
    .purpose = "the service's log",
    .opening = FileOpening::append,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kAsItRuns,
    .access = FileAccess::owner_only,
};
// The process id of a service run without systemd, which a stop signals: replaced whole.
inline constexpr FileUse kServicePid{
    .purpose = "the service's pid file",
    .opening = FileOpening::replace_whole,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 64,
    .access = FileAccess::owner_only,
};
// A day's file of the desktop's log ("korvel-app.log.{day}"), written as it goes, never read
// back by the programs; others may read it.
inline constexpr FileUse kDailyLog{
    .purpose = "the application's log",
    .opening = FileOpening::append,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kAsItRuns,
    .access = FileAccess::owner_writes_others_read,
};
// A day's file of the desktop's log read back from its end for the page, as far as the caller's
// budget of bytes.
inline constexpr FileUse kDailyLogRead{
    .purpose = "the application's log",
    .opening = FileOpening::read,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kAsItRuns,
    .access = FileAccess::not_made,
};
// A downloaded update read back to check its digest before it is used.
inline constexpr FileUse kStagedUpdateRead{
    .purpose = "a downloaded update",
    .opening = FileOpening::read,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 64 * 1024,
    .access = FileAccess::not_made,
};
// Clipboard data staged as a file, replaced whole.
inline constexpr FileUse kStagedClipboardFile{
    .purpose = "a staged clipboard file",
    .opening = FileOpening::replace_whole,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 4 * kGiB,
    .access = FileAccess::owner_writes_others_read,
};
// An entry of the file manager's actions, naming the program it runs: replaced whole.
inline constexpr FileUse kFileManagerAction{
    .purpose = "an entry of the file manager's actions",
    .opening = FileOpening::replace_whole,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 64 * 1024,
    .access = FileAccess::owner_only,
};
// A watch token written where the user asked: a new file, the token alone.
inline constexpr FileUse kWatchTokenFile{
    .purpose = "the watch token's file",
    .opening = FileOpening::create_new,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 64 * 1024,
    .access = FileAccess::owner_only,
};
// A file on its way from a peer (a download, an update, an upload's copy): a partial file of the
// call's own beside its final name.
inline constexpr FileUse kReceivedPart{
    .purpose = "a file received from a peer",
    .opening = FileOpening::create_new,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kAsItRuns,
    .access = FileAccess::owner_only,
};
// A file saved for the user (a download, bytes the page holds): a partial file of the call's own
// beside its final name, which others may read once it is moved there, as any file the user
// saves.
inline constexpr FileUse kDownloadPart{
    .purpose = "a file received from a peer",
    .opening = FileOpening::create_new,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kAsItRuns,
    .access = FileAccess::as_the_users_files,
};
// What an earlier call left unfinished, taken over to resume.
inline constexpr FileUse kReceivedPartResumed{
    .purpose = "a file received from a peer",
    .opening = FileOpening::append,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kAsItRuns,
    .access = FileAccess::owner_only,
};

// A file the user or the user's agent names to attach to a report, sent to the node window by
// window from the descriptor it was checked by.
inline constexpr FileUse kReportAttachment{
    .purpose = "a report's attachment",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::anyone,
    .bound = 8 * kMiB,
    .access = FileAccess::not_made,
};
// The body of a report in a file the user or the user's agent names, read whole.
inline constexpr FileUse kReportBody{
    .purpose = "a report's body",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::anyone,
    .bound = 64 * kMiB,
    .access = FileAccess::not_made,
};
// The transcript an agent's hook names, read back to front for the last answer: the agent's own,
// so the user's.
inline constexpr FileUse kHookTranscript{
    .purpose = "an agent's transcript",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 8 * 1024,
    .access = FileAccess::not_made,
};
// A file the user picks on this device for the page to attach, read whole.
inline constexpr FileUse kPickedDeviceFile{
    .purpose = "a file picked on this device",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::anyone,
    .bound = 64 * 1024,
    .access = FileAccess::not_made,
};
// The pairing code handed to the command line, in a private folder of its own.
inline constexpr FileUse kPairingCodeHandedOn{
    .purpose = "the pairing code's file",
    .opening = FileOpening::create_new,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = 4096,
    .access = FileAccess::owner_only,
};
// A pairing code file the user names for `local-node setup`, read once and removed: who may have
// written it is checked by its reader, which also trusts the account that elevated it.
inline constexpr FileUse kPairingCodeTaken{
    .purpose = "the pairing code's file",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::anyone,
    .bound = 4096,
    .access = FileAccess::not_made,
};

// The node's program this release carries, copied over a service's program.
inline constexpr FileUse kNodeImage{
    .purpose = "the node's program",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account_or_root,
    .bound = kGiB,
    .access = FileAccess::not_made,
};
// That program staged beside the one it replaces, made by this call.
inline constexpr FileUse kNodeImageStaged{
    .purpose = "the node's program",
    .opening = FileOpening::create_new,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kGiB,
    .access = FileAccess::owner_writes_others_run,
};
// The name of a new version of the node's settings, taken by the run that makes this file (its
// metadata's, empty until that is written over it): a name another run took is left to it.
inline constexpr FileUse kConfigVersionTaken{
    .purpose = "a version of the node's settings",
    .opening = FileOpening::create_new,
    .links = FileLinks::never_followed,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account,
    .bound = kMiB,
    .access = FileAccess::owner_only,
};

// The user's folders file (user-dirs.dirs in the configuration folder), which names the
// Downloads folder and the others: read only when it is the user's own.
inline constexpr FileUse kUserFoldersFile{
    .purpose = "the file of the user's folders",
    .opening = FileOpening::read,
    .links = FileLinks::followed_in_own_folders,
    .kinds = FileKinds::regular_only,
    .owner = OwnerRule::this_account_or_root,
    .bound = 64 * 1024,
    .access = FileAccess::not_made,
};

inline constexpr std::array kFiles{kStagedClipboardFile, kUserOutput,          kUploadSource,
                                   kServiceLog,          kServicePid,          kDailyLog,
                                   kWatchTokenFile,      kReceivedPart,        kReceivedPartResumed,
                                   kReportAttachment,    kReportBody,          kHookTranscript,
                                   kPickedDeviceFile,    kPairingCodeHandedOn, kPairingCodeTaken,
                                   kNodeImage,           kNodeImageStaged,     kDailyLogRead,
                                   kStagedUpdateRead,    kListedUploadSource,  kDownloadPart,
                                   kFileManagerAction,   kConfigVersionTaken,  kUserFoldersFile};
static_assert(std::all_of(kFiles.begin(), kFiles.end(),
                          [](const FileUse& use) { return stated(use); }),
              "every file use states its purpose, opening, links, kinds, owner, bound and access");

// ---- Sources let through ----

// The sources that make raw file calls outside the door, each with its reason: the source check's
// rows for the raw forms let these through by name, and no other.
struct RawFileException {
  std::string_view source;
  std::string_view because;
};
inline constexpr std::array kRawFileExceptions{
    RawFileException{
        .source = "platform/local_boundary/program.cpp",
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
        .source = "platform/local_boundary/hand_over_linux.cpp",
        .because = "the hand-over's socket, bound by its name in a folder checked as this "
                   "account's alone: a socket left behind is removed only after a connection to it "
                   "found nobody listening, and the bound socket is made the owner's alone",
    },
};

}  // namespace korvel::files::uses
