#pragma once

// The desktop application's log: one file a UTC day ("korvel-app.log.YYYY-MM-DD") in the log
// folder, written by one worker thread from a bounded queue so that logging never waits on the
// disk (a line that finds the queue full is dropped). Lines carry no colour; control characters
// in them are written escaped. Warnings and errors of one kind that come in a burst are written a
// few a window, then counted: one line with "left_out=N" follows when the window ends. So is every
// line a connected peer's events cause, whatever its level (log_from_peer, PeerLog): a peer may
// send without end, and its lines are outside input.
//
// A day's file holds at most LogFileCap::bytes; past that its lines are left out, said once, until
// the next day's file (or the file made again after a clear). The program's own warnings and errors
// have a reserve above the cap, so that what went wrong with the program itself is still there.
//
// The writer's end: the share open() gives is the owner's; its end tells the writer to stop and
// waits for it at most kWriterLetGo. A writer held in the kernel past that (a log folder on a file
// system that stopped answering) is let go, holding a share of the log of its own, and ends with
// its call or with the process; the lines it had not written then are lost.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/log/repeat_limiter.h"
#include "app/waits/task_wait.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::app {

enum class LogLevel { error, warn, info, debug, trace };

struct LogField {
  std::string_view name;
  std::string value;
};

// Which events pass: a default level and levels for targets that begin with a given text, from
// a filter text such as "info" or "warn,korvel_app_lib::profiles=debug".
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view text);
  static LogFilter info() { return LogFilter{}; }
  bool passes(LogLevel level, std::string_view target) const;

 private:
  std::optional<LogLevel> default_ = LogLevel::info;  // none: off
  std::vector<std::pair<std::string, std::optional<LogLevel>>> targets_;
};

// "2026-12-16T09:27:58.123456Z  INFO korvel_app_lib::app_log: message name=value".
std::string format_log_line(std::int64_t unix_micros, LogLevel level, std::string_view target,
                            std::string_view message, std::initializer_list<LogField> fields);
// "korvel-app.log.2026-12-16" for the day holding that instant.
std::string log_file_name(std::int64_t unix_seconds);

// The size a day's file may reach: the cap for every line, and above it the reserve that only the
// program's own warnings and errors, and the one line that says the file is full, may take. The
// default is far above a day of ordinary use (a few MiB at most) and small enough to read or to
// send with a report.
struct LogFileCap {
  std::uint64_t bytes = std::uint64_t{32} << 20;
  std::uint64_t reserve = std::uint64_t{4} << 20;
};
class AppLog {
 public:
  static constexpr std::size_t kQueueLines = 128000;
  // A healthy disk takes what is left in the queue well within this.
  static constexpr std::chrono::milliseconds kWriterLetGo{500};

  // A log that writes nothing; its cell holds `failure` when one is given.
  explicit AppLog(std::optional<std::string> failure = std::nullopt);
  ~AppLog();
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  // Opens today's file in `folder` (creating both) and starts the worker; when the file cannot
  // be opened, says so on standard error and answers a log whose cell holds the failure. The end
  // of the share it answers is the writer's end, as above.
  static std::shared_ptr<AppLog> open(const std::filesystem::path& folder, LogFilter filter,
                                      LogFileCap cap = {});

  bool enabled(LogLevel level, std::string_view target) const;
  // A line of the program's own: its warnings and errors go through the repeat limiter.
  void log(LogLevel level, std::string_view target, std::string_view message,
           std::initializer_list<LogField> fields = {});
  // A line a connected peer's event caused (a node's push, its answer, its connection's end):
  // it goes through the repeat limiter whatever its level, and has no share of the reserve.
  void log_from_peer(LogLevel level, std::string_view target, std::string_view message,
                     std::initializer_list<LogField> fields = {});

  // The folder once logging works; the failure text when it could not be set up.
  Result<std::filesystem::path> folder() const;
  // The folder as it was checked when the log opened; none when logging was not set up.
  const files::Folder* checked_folder() const { return log_folder_.get(); }
  // The same, shared with work that may outlive the log (a call on a folder that may not answer).
  std::shared_ptr<const files::Folder> shared_folder() const { return log_folder_; }
  // Lines dropped because the queue was full, or lost at a stop that found no memory for them.
  std::uint64_t dropped() const;
  // Says that the log files were removed (cleared): the next lines go to the day's file made
  // again. A file removed by another instance is noticed the same way, before lines are written
  // out to it.
  void files_removed();
  // Whether every line queued before the call was handed to the file (or the writer ended) within
  // `limit`, ending early at `scope`'s end. Lines queued meanwhile are not waited for, so a log
  // that never stops taking lines still answers.
  bool written_within(std::chrono::milliseconds limit, WaitScope* scope) const;

 private:
  // A formatted line and whether it may take the reserve above the day's cap.
  struct QueuedLine {
    std::string text;
    bool own_warning = false;
  };
  enum class Cause { program, peer };

  void write(Cause cause, LogLevel level, std::string_view target, std::string_view message,
             std::initializer_list<LogField> fields);
  class HandedWhenDone;

  void run();
  // Writes out what is queued and the counts that are due, after waiting for either; false once
  // the stop has come and nothing is left.
  bool write_next_batch();
  bool stopping() const;
  // At a stop that finds no memory: the queued lines are lost, counted among the dropped.
  void leave_queued_out();
  // Tells the writer to stop, and joins it once it has ended within kWriterLetGo, or lets it go.
  void end_writer();
  // Buffers the line for its day's file, or leaves it out when the file is full; a new day first
  // writes out the old day's lines.
  void write_line(const QueuedLine& line);
  void write_out();
  // Opens the day's file again when the one held has no name left (it was removed or cleared),
  // and takes the size the held file has now (another instance may share it).
  void reopen_if_removed();
  // Holds `file` as the day's file, of the size it has.
  void hold_file(files::UniqueFd file);
  // The lines that report what ended windows left out; called with the mutex held.
  std::vector<QueuedLine> left_out_lines(RepeatLimiter::Clock::time_point now);

  std::optional<std::filesystem::path> folder_;
  std::shared_ptr<const files::Folder> log_folder_;  // the folder checked when the log opened
  std::optional<std::string> failure_;
  LogFilter filter_ = LogFilter::info();
  files::UniqueFd file_;
  std::string file_day_;
  std::string unwritten_;  // lines for file_, written out after each batch
  LogFileCap cap_;
  std::uint64_t file_size_ = 0;  // of file_, without unwritten_
  bool full_told_ = false;       // the held file has the line that says it is full
  mutable std::mutex mutex_;
  // The worker's wait for lines, for the stop or for a new count to report.
  TaskCondition wake_;
  bool counts_changed_ = false;
  bool files_removed_ = false;
  std::deque<QueuedLine> queue_;
  // Lines queued since the start, and how many of them the writer has handed to the file.
  std::uint64_t queued_ = 0;
  std::uint64_t handed_ = 0;
  bool stopping_ = false;
  // The writer's end; `written_` tells of it and of every batch handed to the file.
  bool writer_ended_ = false;
  mutable TaskCondition written_;
  std::uint64_t dropped_ = 0;
  RepeatLimiter repeats_;
  std::thread worker_;
};

// Where the log's files are, owned by whoever reads or clears them: the log's folder and the
// folder as it was checked when the log opened (none when logging was not set up).
struct AppLogFiles {
  std::filesystem::path folder;
  std::shared_ptr<const files::Folder> checked;
};
// The log's files; the log's failure text when it could not be set up.
Result<AppLogFiles> app_log_files(const AppLog& log);

// The names of the folder's log files ("korvel-app.log." and at least one more character),
// ascending. Error: "failed to read log dir {folder}: {cause}".
Result<std::vector<files::Name>> list_app_log_files(const files::Folder& folder);
// The last `limit` lines (500 when none) of the newest log files, oldest first, read from the
// files' ends; the oldest of them are left out where their bytes would pass `byte_budget`.
Result<std::vector<std::string>> read_app_log_lines(
    const AppLogFiles& files, std::optional<std::uint32_t> limit,
    std::size_t byte_budget = std::numeric_limits<std::size_t>::max());
Result<std::vector<std::string>> read_app_log_lines(
    const AppLog& log, std::optional<std::uint32_t> limit,
    std::size_t byte_budget = std::numeric_limits<std::size_t>::max());
// Deletes the log files; "failed to delete {path}: {cause}, ..." when some could not be. The log
// is then told (AppLog::files_removed), so that it opens the day's file again.
Status<> clear_app_log_files(const AppLogFiles& files);

}  // namespace korvel::app
