/*
 * Collects incoming bytes in a partial file and gives it the final name once commit has checked
 * it. create and resume both end in the private constructor, which takes over the open folder, the
 * partial file's name and its handle; append and restart go through that handle and keep size_ in
 * step. While partial_name_ is set, the destructor still has a file to remove. append, restart and
 * commit use file_ untested, so they must not follow a commit, a keep_unfinished or a move out of
 * the object.
 */
#include "core/received_file.h"

#include <array>
#include <span>
#include <utility>

#include "core/files/file_system_refusal.h"
#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "core/secure_random.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string random_hex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::uint8_t, 16> bytes{};
  crypto::random_bytes(bytes);
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

fs::path folder_of(const fs::path& final_path) {
  // A bare "a.zip" has no parent path and gives ".", the same as "./a.zip", so the two count as
  // one folder when resume and keep_unfinished compare them.
  return final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
}

struct Fresh {
  files::Name name;
  fs::path path;
};

Result<Fresh> fresh_partial(const fs::path& final_path) {
  const std::string text =
      files::path_utf8(final_path.filename()) + "." + random_hex() + ".partial";
  auto name = files::Name::of(text);
  if (!name) return std::move(name).error();
  return Fresh{std::move(*name), folder_of(final_path) / text};
}

}  // namespace

// Members are initialised in the order the class declares them: partial_ reads file.path() before
// file is moved into file_, and size_ then reads the member, not the moved-from parameter.
// Reordering the declarations would break this.
ReceivedFile::ReceivedFile(files::Folder folder, fs::path final_path, files::Name partial,
                           files::OpenFile file)
    : folder_(std::move(folder)),
      final_(std::move(final_path)),
      partial_name_(std::move(partial)),
      partial_(file.path()),
      file_(std::move(file)),
      size_(file_->status().size) {}

// A moved-from std::optional stays engaged, so the name is exchanged for nullopt; otherwise the
// destructor of other would delete the file this object now owns.
ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      final_(std::move(other.final_)),
      partial_name_(std::exchange(other.partial_name_, std::nullopt)),
      partial_(std::exchange(other.partial_, {})),
      file_(std::exchange(other.file_, std::nullopt)),
      size_(other.size_) {}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::move(other.folder_);
    final_ = std::move(other.final_);
    partial_name_ = std::exchange(other.partial_name_, std::nullopt);
    partial_ = std::exchange(other.partial_, {});
    file_ = std::exchange(other.file_, std::nullopt);
    size_ = other.size_;
  }
  return *this;
}

ReceivedFile::~ReceivedFile() {
  remove();
}

// A second call finds no name and leaves the disk alone, so the destructor can run it again after
// commit has. A failed removal is ignored.
void ReceivedFile::remove() {
  file_.reset();
  if (partial_name_ && folder_) (void)folder_->remove(*partial_name_);
  partial_name_.reset();
  partial_.clear();
}

Result<ReceivedFile> ReceivedFile::create(const fs::path& final_path) {
  auto fresh = fresh_partial(final_path);
  const std::string shown = fresh ? files::path_utf8(fresh->path) : files::path_utf8(final_path);
  const auto failed = [&](const Error& cause) {
    return Error{"create " + shown + " failed: " + cause.full_text()};
  };
  if (!fresh) return failed(fresh.error());
  auto folder = files::Folder::open(folder_of(final_path), files::uses::kReceivedFileFolder);
  if (!folder) return failed(folder.error());
  auto file = folder->open_file(fresh->name, files::uses::kReceivedPart);
  if (!file) {
    // What the file system refuses is said of the final name, never of the partial file's.
    if (auto words = files::file_system_refusal_words(file.error())) {
      return Error{"create " + files::path_utf8(final_path) + " failed: " + *words};
    }
    return failed(file.error());
  }
  return ReceivedFile(std::move(*folder), final_path, std::move(fresh->name), std::move(*file));
}

Result<ReceivedFile> ReceivedFile::resume(const fs::path& final_path, const fs::path& unfinished) {
  auto folder = files::Folder::open(folder_of(final_path), files::uses::kReceivedFileFolder);
  auto fresh = fresh_partial(final_path);
  auto left = files::Name::of(files::path_utf8(unfinished.filename()));
  // Looked at first: a download begun afresh renames nothing.
  const auto left_there = [&] {
    auto seen = folder->status_of(*left);
    return seen && *seen;
  };
  // The order matters: left_there dereferences folder and left, so both are tested before it. A
  // step that fails falls through to create, whose result is then the only one reported.
  if (folder && fresh && left && folder_of(unfinished) == folder_of(final_path) && left_there() &&
      folder->rename(*left, fresh->name, files::OnNameHeld::refuse)) {
    // Taken over only as a regular file of this user's, never through a link.
    if (auto file = folder->open_file(fresh->name, files::uses::kReceivedPartResumed)) {
      return ReceivedFile(std::move(*folder), final_path, std::move(fresh->name), std::move(*file));
    }
    (void)folder->remove(fresh->name);
  }
  return create(final_path);
}

Status<> ReceivedFile::append(std::string_view bytes) {
  if (auto written = file_->write(bytes); !written) return written;
  size_ += bytes.size();
  return Unit{};
}

Status<> ReceivedFile::restart() {
  if (auto emptied = file_->truncate(0); !emptied) return emptied;
  size_ = 0;
  return Unit{};
}

Result<ReceivedFile::Commit> ReceivedFile::commit(std::uint64_t size, std::string_view sha256) {
  const std::string name = files::path_utf8(final_.filename());
  const auto failed = [&](std::string_view step, const Error& cause) {
    remove();
    return Error{std::string(step) + " " + name + " failed: " + cause.full_text()};
  };
  // Synced before the rename, so that after a power loss the final name does not stand for
  // contents that never reached the disk.
  if (auto synced = file_->sync(); !synced) return failed("sync", synced.error());
  // What the file holds, not what was written to it: nothing else writes this name, and the
  // check says so of the bytes themselves.
  auto status = file_->current_status();
  if (!status) return failed("read", status.error());
  if (status->size != size) {
    remove();
    return Commit{Commit::Kind::wrong_size, status->size};
  }
  crypto::Sha256Stream digest;
  std::array<char, 1 << 16> buffer{};
  std::uint64_t read = 0;
  for (;;) {
    auto n = file_->read_at(read, std::span<char>(buffer));
    if (!n) return failed("read", n.error());
    if (*n == 0) break;
    read += *n;
    // Ends the read of a file that has grown, before the surplus is hashed. For size 100,000 and
    // full reads, the total goes 65,536, 100,000, then a read of 0 ends the loop; a total of
    // 100,010 stops here and is answered as wrong_size.
    if (read > size) break;
    digest.update(std::string_view(buffer.data(), *n));
  }
  if (read != size) {
    remove();
    return Commit{Commit::Kind::wrong_size, read};
  }
  if (digest.finish_hex() != sha256) {
    remove();
    return Commit{Commit::Kind::wrong_digest, read};
  }
  auto final_name = files::Name::of(name);
  if (!final_name) return failed("rename to", final_name.error());
  if (auto moved = folder_->rename(*partial_name_, *final_name, files::OnNameHeld::replace);
      !moved) {
    remove();
    // With renamed set, the checked file already stands at the final name and only the folder's
    // sync failed, so an error here does not prove that the earlier file is still there.
    const std::string step = moved.error().renamed ? "sync of " + name + "'s folder failed: "
                                                   : std::string("rename to final failed: ");
    return Error{step + moved.error().full_text()};
  }
  partial_name_.reset();
  partial_.clear();
  file_.reset();
  return Commit{Commit::Kind::moved, read};
}

void ReceivedFile::keep_unfinished(const fs::path& unfinished) {
  if (!partial_name_) return;
  file_.reset();
  auto left = files::Name::of(files::path_utf8(unfinished.filename()));
  // Folders are compared as written: "d/a" and "./d/b" count as different, and the partial file is
  // then removed.
  if (left && folder_of(unfinished) == folder_of(final_) &&
      folder_->rename(*partial_name_, *left, files::OnNameHeld::refuse)) {
    partial_name_.reset();
    partial_.clear();
    return;
  }
  remove();
}

}  // namespace korvel
