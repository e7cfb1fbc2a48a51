// Files of this machine: showing one in the file manager, staging clipboard data as a file,
// saving bytes to a path, and expanding pasted files and folders into the flat list that the
// host-file upload then walks. No node is involved.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/commands/gen/files_commands.h"
#include "app/commands/host_file.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "app/state/clipboard_stagings.h"
#include "app/state/host_reads.h"
#include "app/waits/named_path_waits.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/named_output.h"
#include "core/files/named_path_forms.h"
#include "core/files/path_text.h"
#include "core/files/run_temporary.h"
#include "core/files/utf8_name.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "platform/path_status.h"
#include "platform/temporary_folder.h"
#include "platform/user_folders.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {
namespace {

// A walk stops at its answer's bound rather than answer with a list nobody can upload.
constexpr std::size_t kMostTreeEntries = desktop::kListHostTreeAnswerMaxItems;
// Folders inside folders beyond this are refused; each level holds one open folder.
constexpr int kDeepestTree = 128;

std::string system_text(const files::SystemError& error) {
  return error.message();
}

// The last component of a path, with "/" and "\" as separators; none for a root, an empty
// text, or a path that ends in "..".
std::optional<std::string> last_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

// The folder for staged clipboard files: private to this user, refused as found when another
// account made it or may write it. In the runtime folder it is opened beneath that folder, checked
// first: in a runtime folder others may write, another account could swap the staging folder for
// one of its own between the staging and the upload. Where the system keeps such files in the
// account's temporary folder (Windows), it is that folder's.
Result<files::Folder> staging_folder() {
  if (auto runtime = platform::staging_runtime_folder()) {
    auto runtime_folder = files::Folder::open(*runtime, files::uses::kRuntimeFolder);
    if (!runtime_folder) return Error{runtime_folder.error().full_text()};
    auto folder = runtime_folder->subfolder(*files::Name::of("korvel-clipboard"),
                                            files::uses::kClipboardFolder);
    if (!folder) return Error{folder.error().full_text()};
    return std::move(*folder);
  }
  auto folder = files::Folder::open(platform::own_temporary_folder("korvel-clipboard"),
                                    files::uses::kClipboardFolder);
  if (!folder) return Error{folder.error().full_text()};
  return std::move(*folder);
}

// The staging folders ("{pid}.{hex}") of runs that have ended: a killed run never removed its.
void remove_stagings_of_ended_runs(const files::Folder& folder) {
  auto names = folder.list();
  if (!names) return;
  for (const std::string& name : *names) {
    const auto run = files::run_of_temporary(name, "", "");
    if (!run || !files::run_has_ended(*run)) continue;
    if (auto run_folder = files::Name::of(name)) {
      (void)files::remove_folder_and_files(folder, *run_folder, files::uses::kClipboardFolder);
    }
  }
}

// Each staging has a folder of its own, so that a later paste of the same name (here or in
// another instance sharing the staging folder) never changes what an earlier path holds; the
// file keeps its name for the page. The folders of ended runs go first, and those the bound on
// this run's stagings puts out after: the staged path, or the error in its words.
Result<std::string> stage_clipboard_bytes(const files::Folder& folder, const files::Name& name,
                                          const std::vector<std::uint8_t>& data,
                                          ClipboardStagings& stagings) {
  remove_stagings_of_ended_runs(folder);
  auto own = folder.create_run_subfolder(files::uses::kClipboardFolder);
  if (!own) return Error{"failed to create staging dir: " + own.error().full_text()};
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto written = own->replace(name, bytes, files::uses::kStagedClipboardFile); !written) {
    (void)files::remove_folder_and_files(own->path(), files::uses::kClipboardFolder);
    return Error{"failed to stage file: " + written.error().full_text()};
  }
  remove_staging_folders(stagings.add(own->path(), data.size()));
  return files::path_utf8(own->path() / files::path_of_utf8(name.text()));
}

struct TreeEntry {
  std::string rel;
  bool dir = false;
  std::string host_path;
  std::uint64_t size = 0;
  HostReads::Listed listed{};  // of a file: what its upload must read
};

// Walks a pasted item by open folders (each entry is looked up in its own folder, never by a
// path text that could name another one), to a bounded depth.
class TreeWalk {
 public:
  explicit TreeWalk(std::vector<TreeEntry>& out) : out_(out) {}

  Status<> walk_item(const std::string& path, const std::string& rel) {
    auto checked = named_host_path(path);
    if (!checked) return Error{"cannot read " + checked.error().full_text()};
    const std::filesystem::path& named = *checked;
    const auto found = platform::path_status(named, platform::LinkAtEnd::followed);
    if (!found) return cannot_read(path, found.error());
    const files::FileStatus& info = *found;
    std::error_code ec;
    root_ = std::filesystem::weakly_canonical(named, ec);
    if (ec) root_ = named;
    if (info.kind == files::FileKind::regular)
      return add({rel, false, path, info.size, {info.identity}});
    if (info.kind != files::FileKind::folder)
      return Error{"cannot read " + path + ": " + std::string(kNotRegularFile)};
    auto folder = files::Folder::open(named, files::uses::kListedHostFolder);
    if (!folder) return Error{"cannot read " + folder.error().full_text()};
    if (folder->status().identity != info.identity) {
      return Error{"cannot read " + path + ": it changed while it was listed"};
    }
    return walk_folder(*folder, path, rel, 0);
  }

 private:
  Error cannot_read(const std::string& path, const files::SystemError& error) {
    return Error{"cannot read " + path + ": " + system_text(error)};
  }

  Status<> add(TreeEntry entry) {
    if (out_.size() >= kMostTreeEntries) {
      return Error{"too many entries to list: more than " + std::to_string(kMostTreeEntries)};
    }
    out_.push_back(std::move(entry));
    return Unit{};
  }

  // Whether a link's target lies inside the pasted item.
  bool inside_tree(const std::string& link) const {
    std::error_code ec;
    const auto target = std::filesystem::canonical(files::path_of_utf8(link), ec);
    if (ec) return false;
    auto [end, _] = std::mismatch(root_.begin(), root_.end(), target.begin(), target.end());
    return end == root_.end();
  }

  Status<> walk_folder(const files::Folder& folder, const std::string& path, const std::string& rel,
                       int depth) {
    if (auto added = add({rel, true, path, 0}); !added) return added;
    auto names = folder.list();
    if (!names) return Error{"cannot read " + names.error().full_text()};
    std::sort(names->begin(), names->end());
    const std::filesystem::path parent = files::path_of_utf8(path);
    for (const std::string& name : *names) {
      const std::string child = files::path_utf8(parent / files::path_of_utf8(name));
      auto entry_name = files::Name::of(name);
      if (!entry_name) return std::move(entry_name).error();
      auto seen = folder.status_of(*entry_name);
      if (!seen) return Error{"cannot read " + seen.error().full_text()};
      if (!*seen) continue;  // gone since the listing
      const files::FileStatus own = **seen;
      files::FileStatus target = own;
      if (own.kind == files::FileKind::link) {
        auto end = folder.status_at_end_of(*entry_name);
        if (!end) return Error{"cannot read " + end.error().full_text()};
        // A link that leads nowhere (its target gone, or never there) has nothing to upload: it is
        // passed over as a FIFO is, and the rest of the drop is listed.
        if (!*end) continue;
        target = **end;
        // A link to a folder is never walked; one to a file counts only within the tree.
        if (target.kind == files::FileKind::folder || !inside_tree(child)) continue;
      }
      // The front end uploads from the path listed, so it must name this file.
      if (auto named = files::check_utf8_name(child); !named) return std::move(named.error());
      const std::string child_rel = rel + "/" + name;
      if (target.kind == files::FileKind::regular) {
        if (auto added = add({child_rel, false, child, target.size, {target.identity}}); !added) {
          return added;
        }
        continue;
      }
      // A FIFO, a socket or a device has no content to upload.
      if (target.kind != files::FileKind::folder) continue;
      if (depth + 1 > kDeepestTree) {
        return Error{"too many levels of folders to list: more than " +
                     std::to_string(kDeepestTree)};
      }
      auto inner = folder.subfolder(*entry_name, files::uses::kListedHostFolder);
      if (!inner) return Error{"cannot read " + inner.error().full_text()};
      // A folder looked at above and swapped for a link since leads elsewhere: never walked.
      if (inner->status().identity != own.identity) {
        return Error{"cannot read " + child + ": it changed while it was listed"};
      }
      if (auto walked = walk_folder(*inner, child, child_rel, depth + 1); !walked) {
        return walked;
      }
    }
    return Unit{};
  }

  std::vector<TreeEntry>& out_;
  std::filesystem::path root_;
};

// The paths of one listing, as its error names them: the first, and how many more.
std::string listed_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return "nothing";
  if (paths.size() == 1) return paths.front();
  return paths.front() + " and " + std::to_string(paths.size() - 1) + " more";
}

std::string tree_json(const std::vector<TreeEntry>& entries) {
  std::string out = "[";
  for (const TreeEntry& e : entries) {
    if (out.size() > 1) out += ',';
    out += "{\"rel\":";
    json::append_string(out, e.rel);
    out += e.dir ? ",\"dir\":true,\"host_path\":" : ",\"dir\":false,\"host_path\":";
    json::append_string(out, e.host_path);
    out += ",\"size\":" + std::to_string(e.size) + "}";
  }
  return out + "]";
}

}  // namespace

namespace handlers {

// The path is looked at through the calls on named paths (it may lie on a file system that
// stopped answering); the file manager is shown only once it answered.
Answer run(const desktop::RevealInFileManagerArgs& args, WaitingCommand& context,
           const FilesOwners&) {
  auto named = named_host_path(args.path);
  if (!named) {
    // A refusal of the path's form names the path itself.
    return Answer::error(holds_nul(args.path) ? args.path + ": " + std::string(kNulInPath)
                                              : named.error().full_text());
  }
  // A drive's path in its long form ("\\?\C:\…") is that drive path, absolute as it is.
  if (!files::plain_drive_path(*named, files::this_systems_path_forms()).is_absolute())
    return Answer::error("not an absolute path: " + args.path);
  struct Found {
    std::string shown;
    bool folder = false;
  };
  auto found = named_path_call<Found>(
      context.state.named_paths, context.scope, kNamedPathLookLimit,
      [path = args.path, named = std::move(*named)]() -> Result<Found> {
        const auto info = platform::path_status(named, platform::LinkAtEnd::followed);
        if (!info) return Error{system_text(info.error())};
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(named, ec);
        return Found{ec ? path : files::path_utf8(canonical),
                     info->kind == files::FileKind::folder};
      });
  if (!found) return Answer::error(args.path + ": " + found.error().full_text());
  if (auto shown_ok = context.shell.reveal_item(found->shown, found->folder); !shown_ok) {
    return Answer::error("could not open the file manager: " + shown_ok.error().full_text());
  }
  return Answer::null();
}

// The staging folder is opened, and the file written into a folder of its own there, in calls on
// named paths: the runtime folder may lie on a file system that stopped answering. The bytes are
// the write's own copy.
Answer run(const desktop::StageClipboardFileArgs& args, WaitingCommand& context,
           const FilesOwners&) {
  auto data = base64_decode(args.data_base64);
  if (!data) return Answer::error("invalid base64 payload: " + data.error().full_text());
  using Opened = Result<std::shared_ptr<files::Folder>>;
  auto opened = named_path_call<Opened>(
      context.state.named_paths, context.scope, kNamedPathLookLimit, []() -> Result<Opened> {
        auto folder = staging_folder();
        if (!folder) return Opened(std::move(folder.error()));
        return Opened(std::make_shared<files::Folder>(std::move(*folder)));
      });
  if (!opened) return Answer::error("failed to create staging dir: " + opened.error().full_text());
  if (!*opened) return Answer::error("failed to create staging dir: " + opened->error().message);
  // A name the system would cut at a NUL is no name to keep.
  std::string text = last_component(args.name).value_or("clipboard-file");
  if (holds_nul(text)) text = "clipboard-file";
  auto name = files::Name::of(text);
  if (!name) return Answer::error("failed to stage file: " + name.error().full_text());
  using Staged = Result<std::string>;
  auto staged = named_path_call<Staged>(
      context.state.named_paths, context.scope, kNamedPathWorkLimit,
      [folder = std::move(**opened), name = std::move(*name), data = std::move(*data),
       stagings = context.state.clipboard_stagings]() -> Result<Staged> {
        return Staged(stage_clipboard_bytes(*folder, name, data, *stagings));
      });
  if (!staged) return Answer::error("failed to stage file: " + staged.error().full_text());
  if (!*staged) return Answer::error(std::move(staged->error().message));
  return Answer::json_text(json::quoted(**staged));
}

// The walk runs through the calls on named paths: a pasted path may lie on a file system that
// stopped answering. Its entries are the walk's own until it answers.
Answer run(const desktop::ListHostTreeArgs& args, WaitingCommand& context,
           const FilesOwners& owners) {
  using Walked = Result<std::vector<TreeEntry>>;
  auto done = named_path_call<Walked>(
      context.state.named_paths, context.scope, kNamedPathWorkLimit,
      [paths = args.paths]() -> Result<Walked> {
        std::vector<TreeEntry> entries;
        for (const std::string& path : paths) {
          if (holds_nul(path))
            return Walked(Error{"cannot read " + path + ": " + std::string(kNulInPath)});
          auto name = last_component(path);
          if (!name || !is_valid_utf8(*name)) return Walked(Error{path + " has no file name"});
          TreeWalk walk(entries);
          if (auto walked = walk.walk_item(path, *name); !walked) {
            return Walked(std::move(walked.error()));
          }
        }
        return Walked(std::move(entries));
      });
  if (!done) {
    return Answer::error("cannot read " + listed_paths(args.paths) + ": " +
                         done.error().full_text());
  }
  auto& entries = *done;
  if (!entries) return Answer::error(std::move(entries.error().message));
  // An upload of a listed file reads the file listed, or nothing.
  for (const TreeEntry& entry : *entries) {
    if (!entry.dir) owners.host_reads.listed(entry.host_path, entry.listed);
  }
  return Answer::json_text(tree_json(*entries));
}

// The path a save dialog gave: never written through a link, into a FIFO or onto a device
// another account could have put there (files::write_named_output).
// The write runs through the calls on named paths, holding its own copy of the bytes.
Answer run(const desktop::SaveFileToDiskArgs& args, WaitingCommand& context, const FilesOwners&) {
  auto data = base64_decode(args.data_base64);
  if (!data) return Answer::error("invalid base64 payload: " + data.error().full_text());
  const auto failed = [&](std::string_view why) {
    return Answer::error("failed to write " + args.path + ": " + std::string(why));
  };
  auto named = named_host_path(args.path);
  if (!named) return failed(named.error().full_text());
  using Written = Result<Unit, files::NamedOutputError>;
  auto done = named_path_call<Written>(
      context.state.named_paths, context.scope, kNamedPathWorkLimit,
      [path = std::move(*named), data = std::move(*data)]() -> Result<Written> {
        const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
        return Written(files::write_named_output(path, bytes, files::uses::kUserOutput));
      });
  if (!done) return failed(done.error().full_text());
  auto& written = *done;
  if (written) return Answer::null();
  using Kind = files::NamedOutputError::Kind;
  switch (written.error().kind) {
    case Kind::not_regular:
      return failed(kNotRegularFile);
    case Kind::folder:
      return failed(system_text(files::system_error_of(files::SystemCondition::is_a_folder)));
    case Kind::system:
      if (written.error().system_error) return failed(system_text(written.error().system_error));
      break;
    case Kind::another_account:
    case Kind::refused:
      break;
  }
  return failed(written.error().error.full_text());
}

}  // namespace handlers
}  // namespace korvel::app
