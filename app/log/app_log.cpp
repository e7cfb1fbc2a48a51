#include "app/log/app_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "app/waits/pause_without_memory.h"
#include "core/civil_time.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "platform/appended_lines.h"

namespace korvel::app {
namespace {

constexpr std::string_view kBaseName = "korvel-app.log";
constexpr std::string_view kLogTarget = "korvel_app_lib::app_log";
// A long batch goes out in pieces of about this size rather than whole.
constexpr std::size_t kWriteOutBytes = 64 * 1024;

std::optional<LogLevel> level_named(std::string_view word) {
  if (word == "error") return LogLevel::error;
  if (word == "warn") return LogLevel::warn;
  if (word == "info") return LogLevel::info;
  if (word == "debug") return LogLevel::debug;
  if (word == "trace") return LogLevel::trace;
  return std::nullopt;
}

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return " WARN";
    case LogLevel::info:
      return " INFO";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
  }
  return "";
}

// Control characters (and DEL) as \u{..}, so a line from outside can neither end a log line nor
// drive a terminal that shows the file; bytes that are not UTF-8 as U+FFFD, so that the file
// always reads back as text, whatever a line named (a folder, a file, a node's message).
void append_escaped(std::string& out, std::string_view text) {
  for (char c : utf8_lossy(text)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", b);
    } else {
      out += c;
    }
  }
}

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_limited(LogLevel level) {
  return level == LogLevel::warn || level == LogLevel::error;
}

bool passes_level(std::optional<LogLevel> max, LogLevel level) {
  return max && static_cast<int>(level) <= static_cast<int>(*max);
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter out;
  bool any = false;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    const std::string_view level_word = eq == std::string_view::npos ? part : part.substr(eq + 1);
    std::optional<LogLevel> level;
    if (level_word != "off") {
      level = level_named(level_word);
      if (!level) return std::nullopt;
    }
    if (eq == std::string_view::npos) {
      out.default_ = level;
    } else {
      out.targets_.emplace_back(std::string(part.substr(0, eq)), level);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  // The longest matching target prefix decides.
  std::stable_sort(out.targets_.begin(), out.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return out;
}

bool LogFilter::passes(LogLevel level, std::string_view target) const {
  for (const auto& [prefix, max] : targets_) {
    if (target.substr(0, prefix.size()) == prefix) return passes_level(max, level);
  }
  return passes_level(default_, level);
}

std::string format_log_line(std::int64_t unix_micros, LogLevel level, std::string_view target,
                            std::string_view message, std::initializer_list<LogField> fields) {
  const std::int64_t seconds =
      unix_micros >= 0 ? unix_micros / 1000000 : (unix_micros - 999999) / 1000000;
  const CivilTime t = utc_civil_time(seconds);
  std::string line =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, unix_micros - seconds * 1000000, level_text(level));
  append_escaped(line, target);
  line += ": ";
  append_escaped(line, message);
  for (const LogField& f : fields) {
    line += ' ';
    append_escaped(line, f.name);
    line += '=';
    append_escaped(line, f.value);
  }
  line += '\n';
  return line;
}

std::string log_file_name(std::int64_t unix_seconds) {
  const CivilTime t = utc_civil_time(unix_seconds);
  return fmt::format("{}.{:04}-{:02}-{:02}", kBaseName, t.year, t.month, t.day);
}

AppLog::AppLog(std::optional<std::string> failure) : failure_(std::move(failure)) {}

// The writer's end is the owner's share's (end_writer); the last share may be the writer's own.
AppLog::~AppLog() = default;

void AppLog::end_writer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (!worker_.joinable()) return;
  std::unique_lock lock(mutex_);
  const bool ended = written_.wait_until(
      lock, TaskClock::now() + kWriterLetGo, [&] { return writer_ended_; }, nullptr);
  lock.unlock();
  if (ended) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

bool AppLog::written_within(std::chrono::milliseconds limit, WaitScope* scope) const {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = queued_;
  return written_.wait_until(
      lock, TaskClock::now() + limit, [&] { return writer_ended_ || handed_ >= wanted; }, scope);
}

namespace {

// A day's file, never through a link, and only a regular file of this account's, in the folder
// checked when the log opened. The error is what the log's failure says of it.
Result<files::UniqueFd> open_log_file(const files::Folder& folder, const std::string& day) {
  auto name = files::Name::of(day);
  if (!name) return with_context("the file could not be opened", name.error());
  auto file = folder.open_file(*name, files::uses::kDailyLog);
  if (!file) return make_error("the file could not be opened: " + file.error().full_text());
  return std::move(*file).take_descriptor();
}

}  // namespace

std::shared_ptr<AppLog> AppLog::open(const std::filesystem::path& folder, LogFilter filter,
                                     LogFileCap cap) {
  auto log = std::make_shared<AppLog>();
  // The folder also holds the cloud account's key and the local node's program: one another
  // account made, or may write, is refused as found (files::Folder), and nothing is logged there.
  // In a shared place such as the temporary folder another account may have made it first.
  auto made = files::Folder::open(folder, files::uses::kLogFolder);
  const std::int64_t now = now_micros() / 1000000;
  const std::string day = log_file_name(now);
  std::string file_failure = "the file could not be opened";
  if (made) {
    if (auto file = open_log_file(*made, day)) {
      log->hold_file(std::move(*file));
    } else {
      file_failure = file.error().full_text();
    }
  }
  if (!made || !log->file_.valid()) {
    const std::string cause = !made ? made.error().full_text() : file_failure;
    std::string failure =
        fmt::format("could not open the app log in {}: {}", files::path_utf8(folder), cause);
    std::cerr << "korvel_app: " << failure << '\n';
    return std::make_shared<AppLog>(std::move(failure));
  }
  log->file_day_ = day;
  log->cap_ = cap;
  log->filter_ = std::move(filter);
  log->folder_ = folder;
  log->log_folder_ = std::make_shared<const files::Folder>(std::move(*made));
  log->worker_ = std::thread([writers = log] { writers->run(); });
  log->log(LogLevel::info, kLogTarget,
           "logging initialized - log dir: " + files::path_utf8(folder));
  AppLog* const shared = log.get();
  return std::shared_ptr<AppLog>(shared, [owners = std::move(log)](AppLog* ended) mutable {
    ended->end_writer();
    owners.reset();
  });
}

bool AppLog::enabled(LogLevel level, std::string_view target) const {
  return folder_ && filter_.passes(level, target);
}

void AppLog::log(LogLevel level, std::string_view target, std::string_view message,
                 std::initializer_list<LogField> fields) {
  write(Cause::program, level, target, message, fields);
}

void AppLog::log_from_peer(LogLevel level, std::string_view target, std::string_view message,
                           std::initializer_list<LogField> fields) {
  write(Cause::peer, level, target, message, fields);
}

void AppLog::write(Cause cause, LogLevel level, std::string_view target, std::string_view message,
                   std::initializer_list<LogField> fields) {
  if (!enabled(level, target)) return;
  // A peer's lines are outside input at every level; the program's own, its warnings and errors.
  const bool limited = cause == Cause::peer || is_limited(level);
  const bool own_warning = cause == Cause::program && is_limited(level);
  if (limited) {
    RepeatLimiter::Admission admission;
    {
      std::lock_guard lock(mutex_);
      admission =
          repeats_.admit(static_cast<int>(level), target, message, RepeatLimiter::Clock::now());
      if (admission == RepeatLimiter::Admission::first_left_out) counts_changed_ = true;
    }
    // From the first line left out the worker has a report to write when the window ends.
    if (admission == RepeatLimiter::Admission::first_left_out) wake_.notify_one();
    if (admission != RepeatLimiter::Admission::write) return;
  }
  std::string line = format_log_line(now_micros(), level, target, message, fields);
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLines) {
      ++dropped_;
      return;
    }
    queue_.push_back(QueuedLine{std::move(line), own_warning});
    ++queued_;
  }
  wake_.notify_one();
}

Result<std::filesystem::path> AppLog::folder() const {
  if (folder_) return *folder_;
  if (failure_) return Error{*failure_};
  return Error{"the app log is not initialized yet"};
}

std::uint64_t AppLog::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::vector<AppLog::QueuedLine> AppLog::left_out_lines(RepeatLimiter::Clock::time_point now) {
  std::vector<QueuedLine> lines;
  for (const auto& ended : repeats_.take_ended(now)) {
    const std::string message =
        ended.kind.message.empty() ? std::string("log lines of further kinds") : ended.kind.message;
    lines.push_back(
        {format_log_line(now_micros(), static_cast<LogLevel>(ended.kind.level), ended.kind.target,
                         message, {{"left_out", std::to_string(ended.count)}})});
  }
  return lines;
}

namespace {

// How long the writer rests after a batch found no memory, before it tries the next.
constexpr std::chrono::milliseconds kPauseWithoutMemory{100};

}  // namespace

// Lines the writer has taken out of the queue count as handed to the file once it is done with
// them, written or lost: a wait for them (written_within) never outlasts the writer's try.
class AppLog::HandedWhenDone {
 public:
  HandedWhenDone(AppLog& log, std::size_t lines) : log_(log), lines_(lines) {}
  ~HandedWhenDone() {
    {
      std::lock_guard lock(log_.mutex_);
      log_.handed_ += lines_;
    }
    log_.written_.notify_all();
  }
  HandedWhenDone(const HandedWhenDone&) = delete;
  HandedWhenDone& operator=(const HandedWhenDone&) = delete;

 private:
  AppLog& log_;
  std::size_t lines_;
};

void AppLog::run() {
  for (;;) {
    try {
      if (!write_next_batch()) break;
    } catch (const std::bad_alloc&) {
      // Memory that runs out (a bound on the address space, met also while the program starts)
      // loses what that batch had not written yet: the log has nowhere to say so. The writer goes
      // on with the next; at the stop it leaves what is queued out and ends at once.
      if (!pause_without_memory(kPauseWithoutMemory, [this] { return stopping(); })) {
        leave_queued_out();
        break;
      }
    }
  }
  // Closed here, where a close that its file system holds holds no one else.
  file_ = files::UniqueFd();
  {
    std::lock_guard lock(mutex_);
    writer_ended_ = true;
  }
  written_.notify_all();
}

bool AppLog::write_next_batch() {
  std::unique_lock lock(mutex_);
  // Woken for a line, for the stop, or for a count that is now due (or has become due later).
  if (!stopping_ && queue_.empty()) {
    counts_changed_ = false;
    const auto report = repeats_.next_report().value_or(TaskClock::time_point::max());
    wake_.wait_until(
        lock, report, [&] { return stopping_ || !queue_.empty() || counts_changed_; }, nullptr);
  }
  // When stopping, every count is reported as if its window had ended.
  auto reports = left_out_lines(stopping_ ? RepeatLimiter::Clock::time_point::max()
                                          : RepeatLimiter::Clock::now());
  if (queue_.empty() && reports.empty() && stopping_) return false;
  std::deque<QueuedLine> batch;
  batch.swap(queue_);
  lock.unlock();
  const HandedWhenDone handed(*this, batch.size());
  // A full file writes nothing out, so it is looked at here: one cleared since takes lines again.
  if (full_told_) reopen_if_removed();
  for (const QueuedLine& line : batch) write_line(line);
  for (const QueuedLine& line : reports) write_line(line);
  write_out();
  return true;
}

bool AppLog::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void AppLog::leave_queued_out() {
  std::lock_guard lock(mutex_);
  dropped_ += queue_.size();
  queue_.clear();
}

void AppLog::write_line(const QueuedLine& line) {
  const std::string day = log_file_name(now_micros() / 1000000);
  if (day != file_day_) {
    write_out();
    auto file = open_log_file(*log_folder_, day);
    hold_file(file ? std::move(*file) : files::UniqueFd());
    file_day_ = day;
  }
  const std::uint64_t size = file_size_ + unwritten_.size();
  const std::uint64_t room = line.own_warning ? cap_.bytes + cap_.reserve : cap_.bytes;
  if (size + line.text.size() <= room) {
    unwritten_ += line.text;
  } else if (!full_told_) {
    full_told_ = true;
    const std::string full =
        format_log_line(now_micros(), LogLevel::warn, kLogTarget,
                        "log file of the day is full - further lines left out until the next day",
                        {{"cap_bytes", std::to_string(cap_.bytes)}});
    if (size + full.size() <= cap_.bytes + cap_.reserve) unwritten_ += full;
  }
  if (unwritten_.size() >= kWriteOutBytes) write_out();
}

void AppLog::hold_file(files::UniqueFd file) {
  file_ = std::move(file);
  const auto held = file_.valid() ? platform::held_file_now(file_.get()) : std::nullopt;
  file_size_ = held ? held->size : 0;
  full_told_ = false;
}

// One look at the held file a batch (not one a line): a file a clear removed, in this instance or
// in another sharing the folder, would otherwise take every later line out of sight until the
// day changes.
void AppLog::reopen_if_removed() {
  bool cleared = false;
  {
    std::lock_guard lock(mutex_);
    std::swap(cleared, files_removed_);
  }
  const auto held = !cleared && file_.valid() ? platform::held_file_now(file_.get()) : std::nullopt;
  if (held && held->still_named) {
    file_size_ = held->size;
    return;
  }
  auto file = open_log_file(*log_folder_, file_day_);
  hold_file(file ? std::move(*file) : files::UniqueFd());
}

void AppLog::files_removed() {
  std::lock_guard lock(mutex_);
  files_removed_ = true;
}

// A file that cannot take the lines loses them: the log has nowhere else to say so. What it took
// ends with a whole line: a line cut by a full disk is taken back, so that the file stays text
// and the next line starts on a line of its own.
void AppLog::write_out() {
  if (unwritten_.empty()) return;
  reopen_if_removed();
  if (file_.valid()) file_size_ += platform::append_whole_lines(file_.get(), unwritten_);
  unwritten_.clear();
}

Result<std::vector<files::Name>> list_app_log_files(const files::Folder& folder) {
  auto names = folder.list();
  if (!names) {
    return Error{fmt::format("failed to read log dir {}: {}", files::path_utf8(folder.path()),
                             names.error().full_text())};
  }
  std::sort(names->begin(), names->end());
  std::vector<files::Name> out;
  const std::string prefix = std::string(kBaseName) + ".";
  for (const std::string& text : *names) {
    if (!is_valid_utf8(text) || text.size() < 16 || text.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    if (auto name = files::Name::of(text)) out.push_back(std::move(*name));
  }
  return out;
}

namespace {

constexpr std::size_t kTailBlock = 64 * 1024;

struct FileTail {
  std::vector<std::string> lines;  // oldest first
  bool budget_spent = false;
};

// The last `wanted` lines of one file, read backwards from its end in blocks, so the cost follows
// what is taken rather than the file's size. A line is what ends in a line feed (a carriage
// return before it goes too), and what follows the last line feed when that is not empty. Lines
// stop before their bytes would pass `byte_budget`. A line whose bytes are not UTF-8 (one cut by
// a full disk, say) is taken with U+FFFD in their place: one damaged line costs no other.
// Only a regular file of this account is read, never through a link: a FIFO or a device named
// like a log file is refused at once.
Result<FileTail> read_file_tail(const files::Folder& folder, const files::Name& name,
                                std::size_t wanted, std::size_t byte_budget) {
  const std::filesystem::path path = folder.path() / files::path_of_utf8(name.text());
  const auto read_failure = [&](std::string_view cause) {
    return Error{fmt::format("failed to read {}: {}", files::path_utf8(path), cause)};
  };
  // A link, a FIFO or a device at the name is no log file; the open checks again.
  if (auto found = folder.status_of(name);
      found && *found && (*found)->kind != files::FileKind::regular) {
    return read_failure("not a regular file");
  }
  auto file = folder.open_file(name, files::uses::kDailyLogRead);
  if (!file) return Error{"failed to open " + file.error().full_text()};
  FileTail tail;
  if (wanted == 0) return tail;
  std::uint64_t pos = file->status().size;
  std::string unsplit;    // the bytes from `pos` up to the end of the next line to take
  bool remainder = true;  // the next line is what follows the file's last line feed
  std::size_t used = 0;
  std::vector<std::string> newest_first;
  while (newest_first.size() < wanted) {
    const auto feed = unsplit.rfind('\n');
    if (feed == std::string::npos && pos > 0) {
      if (unsplit.size() > byte_budget - used) {
        tail.budget_spent = true;
        break;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kTailBlock, pos));
      pos -= n;
      std::string block(n, '\0');
      auto got = file->read_at(pos, block);
      if (!got) return read_failure(got.error().full_text());
      // Shorter than the size it was opened at: the file was cut since, so what was read is
      // not its tail.
      if (*got != n) return read_failure("read error");
      unsplit.insert(0, block);
      continue;
    }
    const std::size_t begin = feed == std::string::npos ? 0 : feed + 1;
    std::string line = unsplit.substr(begin);
    unsplit.resize(feed == std::string::npos ? 0 : feed);
    const bool at_start = feed == std::string::npos;
    if (!remainder && !line.empty() && line.back() == '\r') line.pop_back();
    if (!(remainder && line.empty())) {
      if (line.size() > byte_budget - used) {
        tail.budget_spent = true;
        break;
      }
      used += line.size();
      newest_first.push_back(is_valid_utf8(line) ? std::move(line) : utf8_lossy(line));
    }
    remainder = false;
    if (at_start) break;
  }
  tail.lines.assign(std::make_move_iterator(newest_first.rbegin()),
                    std::make_move_iterator(newest_first.rend()));
  return tail;
}

}  // namespace

Result<AppLogFiles> app_log_files(const AppLog& log) {
  auto folder = log.folder();
  if (!folder) return std::move(folder.error());
  return AppLogFiles{std::move(*folder), log.shared_folder()};
}

Result<std::vector<std::string>> read_app_log_lines(const AppLog& log,
                                                    std::optional<std::uint32_t> limit,
                                                    std::size_t byte_budget) {
  KORVEL_ASSIGN_OR_RETURN(AppLogFiles files, app_log_files(log));
  return read_app_log_lines(files, limit, byte_budget);
}

Result<std::vector<std::string>> read_app_log_lines(const AppLogFiles& log_files,
                                                    std::optional<std::uint32_t> limit,
                                                    std::size_t byte_budget) {
  std::error_code ec;
  if (!std::filesystem::exists(log_files.folder, ec)) {
    return std::vector<std::string>{"(no app log directory found)"};
  }
  const files::Folder* checked = log_files.checked.get();
  if (checked == nullptr) return std::vector<std::string>{"(no app log files found)"};
  auto files = list_app_log_files(*checked);
  if (!files) return std::move(files.error());
  if (files->empty()) return std::vector<std::string>{"(no app log files found)"};
  const std::size_t wanted = limit.value_or(500);
  std::deque<std::string> collected;
  std::size_t used = 0;
  for (auto file = files->rbegin(); file != files->rend(); ++file) {
    KORVEL_ASSIGN_OR_RETURN(
        auto tail, read_file_tail(*checked, *file, wanted - collected.size(), byte_budget - used));
    for (const std::string& line : tail.lines) used += line.size();
    collected.insert(collected.begin(), std::make_move_iterator(tail.lines.begin()),
                     std::make_move_iterator(tail.lines.end()));
    if (collected.size() >= wanted || tail.budget_spent) break;
  }
  return std::vector<std::string>(std::make_move_iterator(collected.begin()),
                                  std::make_move_iterator(collected.end()));
}

Status<> clear_app_log_files(const AppLogFiles& log_files) {
  if (!std::filesystem::exists(log_files.folder)) return Unit{};
  const files::Folder* checked = log_files.checked.get();
  if (checked == nullptr) return Unit{};
  auto files = list_app_log_files(*checked);
  if (!files) return std::move(files.error());
  std::vector<std::string> failures;
  for (const auto& file : *files) {
    if (auto removed = checked->remove(file); !removed) {
      failures.push_back(removed.error().full_text());
    }
  }
  if (failures.empty()) return Unit{};
  return Error{"failed to delete " + fmt::format("{}", fmt::join(failures, ", "))};
}

}  // namespace korvel::app
