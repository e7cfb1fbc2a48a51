#pragma once

// The record of what clients sent the stand-in node (--record FILE): one line per message, so a
// test can check from outside exactly what a program sent.
//
//   a text message:        its JSON text as received (a chunked message once, whole);
//   a binary frame:        {"binary":"<base64 of the whole frame>"};
//   an HTTP request:       {"http":"GET /identify"}.
//
// The record of connections (--record-connections FILE) holds one line, {"authenticated":N},
// for the N-th connection that authenticated, so a test can tell how many a program opened.
//
// The record of tokens (--record-auth FILE) holds one line, {"auth":"<token>"}, for every auth
// request, accepted or refused, so a test can tell which token reached which node.
//
// Each line is written and flushed before the node acts on the message, so a test that has
// seen the node's answer finds the line in the file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/result/result.h"

namespace korvel::testnode {

class Recorder {
 public:
  // Appends to the file, creating it when missing.
  static Result<std::shared_ptr<Recorder>> open(const std::filesystem::path& path);

  void text(std::string_view text);
  void binary(std::span<const std::uint8_t> frame);
  void http(std::string_view method, std::string_view target);
  void authenticated(std::uint64_t count);
  void auth(std::string_view token);

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  explicit Recorder(std::unique_ptr<std::FILE, Close> file) : file_(std::move(file)) {}
  void line(std::string_view text);

  std::unique_ptr<std::FILE, Close> file_;
};

}  // namespace korvel::testnode
