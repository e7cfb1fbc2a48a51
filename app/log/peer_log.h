#pragma once

// The log as a connected peer's events reach it: every line written through it is the peer's
// (AppLog::log_from_peer), limited whatever its level, since a peer may send without end. The
// code that handles a node's messages holds the log only in this form, so none of its lines
// escapes the limit; it may still read the log (to answer a node's request for its tail) as one
// it cannot write to.

#include <initializer_list>
#include <string_view>

#include "app/log/app_log.h"

namespace korvel::app {

class PeerLog {
 public:
  // A log that writes nothing.
  PeerLog() = default;
  explicit PeerLog(AppLog* log) : log_(log) {}

  explicit operator bool() const { return log_ != nullptr; }
  bool enabled(LogLevel level, std::string_view target) const {
    return log_ != nullptr && log_->enabled(level, target);
  }
  void log(LogLevel level, std::string_view target, std::string_view message,
           std::initializer_list<LogField> fields = {}) const {
    if (log_ != nullptr) log_->log_from_peer(level, target, message, fields);
  }
  // The log to read; none when there is no log.
  const AppLog* to_read() const { return log_; }

 private:
  AppLog* log_ = nullptr;
};

}  // namespace korvel::app
