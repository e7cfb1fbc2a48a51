#include "testnode/recorder.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/text/base64.h"
#include "protocol/json/value.h"

namespace korvel::testnode {

Result<std::shared_ptr<Recorder>> Recorder::open(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, Close> file(std::fopen(path.c_str(), "ae"));
  if (!file) return Error("opening the record file " + path.string(), std::strerror(errno));
  return std::shared_ptr<Recorder>(new Recorder(std::move(file)));
}

void Recorder::text(std::string_view text) {
  line(text);
}

void Recorder::binary(std::span<const std::uint8_t> frame) {
  line("{\"binary\":\"" + base64_encode(frame) + "\"}");
}

void Recorder::http(std::string_view method, std::string_view target) {
  json::Object record;
  record.insert("http", json::Value(std::string(method) + " " + std::string(target)));
  line(json::to_compact(json::Value(std::move(record))));
}

void Recorder::authenticated(std::uint64_t count) {
  json::Object record;
  record.insert("authenticated", json::Value(count));
  line(json::to_compact(json::Value(std::move(record))));
}

void Recorder::auth(std::string_view token) {
  json::Object record;
  record.insert("auth", json::Value(std::string(token)));
  line(json::to_compact(json::Value(std::move(record))));
}

void Recorder::line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), file_.get());
  std::fputc('\n', file_.get());
  std::fflush(file_.get());
}

}  // namespace korvel::testnode
