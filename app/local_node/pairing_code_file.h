#pragma once

// A fresh pairing code in a private folder ("korvel-setup-<pid>.<hex>" in the temporary folder),
// for the command line to read; the folder goes with the record on every way out, and what a
// killed run left (a code still good for a pairing) goes at the next one's start.

#include <filesystem>
#include <string>

#include "core/result/result.h"

namespace korvel::app {

class AppLog;

class PairingCodeFile {
 public:
  static Result<PairingCodeFile> create(AppLog& log);
  PairingCodeFile(PairingCodeFile&& other) noexcept;
  PairingCodeFile& operator=(PairingCodeFile&&) = delete;
  PairingCodeFile(const PairingCodeFile&) = delete;
  ~PairingCodeFile();

  const std::string& code() const { return code_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  PairingCodeFile(std::string code, std::filesystem::path dir, AppLog& log);
  std::string code_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  AppLog* log_;
};

}  // namespace korvel::app
