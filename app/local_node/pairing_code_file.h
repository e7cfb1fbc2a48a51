#pragma once

// A fresh pairing code in a private folder ("korvel-setup-<pid>.<hex>" in the temporary folder),
// for the command line to read, beside an empty file of this account's alone for the installer's
// error report, which an installer the system starts elevated on a console of its own cannot hand
// back otherwise; the folder goes with the record on every way out, and what a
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
  const std::filesystem::path& error_file() const { return error_file_; }
  // What the installer wrote into the error file, read up to its bound: empty when it wrote
  // nothing (it did not fail, or could not reach the file). Its text is the installer's own, to be
  // shown only as a text from outside.
  Result<std::string> installer_report() const;

 private:
  PairingCodeFile(std::string code, std::filesystem::path dir, AppLog& log);
  std::string code_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::filesystem::path error_file_;
  AppLog* log_;
};

}  // namespace korvel::app
