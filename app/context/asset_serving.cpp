#include "app/context/asset_serving.h"

#include <array>
#include <cctype>

#include "app/log/app_log.h"
#include "core/text/utf8.h"

namespace korvel::app {
namespace {

constexpr std::string_view kTarget = "korvel_app_lib::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool looks_like_html(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                              bytes[i] == '\r' || bytes[i] == '\f')) {
    ++i;
  }
  bytes.remove_prefix(i);
  static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (std::string_view tag : kTags) {
    if (starts_with_ci(bytes, tag) && bytes.size() > tag.size() &&
        (bytes[tag.size()] == '>' || bytes[tag.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

struct Signature {
  std::string_view magic;
  std::size_t offset;
  std::string_view type;
};

std::optional<std::string> sniffed_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  static const Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
      {"\xff\xd8\xff"sv, 0, "image/jpeg"},
      {"GIF87a"sv, 0, "image/gif"},
      {"GIF89a"sv, 0, "image/gif"},
      {"WEBP"sv, 8, "image/webp"},
      {"\x00\x00\x01\x00"sv, 0, "image/x-icon"},
      {"BM"sv, 0, "image/bmp"},
      {"wOFF"sv, 0, "application/font-woff"},
      {"wOF2"sv, 0, "application/font-woff"},
      {"\x00\x01\x00\x00\x00"sv, 0, "application/font-sfnt"},
      {"OTTO"sv, 0, "application/font-sfnt"},
      {"WAVE"sv, 8, "audio/x-wav"},
      {"ID3"sv, 0, "audio/mpeg"},
      {"OggS"sv, 0, "audio/ogg"},
      {"fLaC"sv, 0, "audio/x-flac"},
      {"ftyp"sv, 4, "video/mp4"},
      {"\x1a\x45\xdf\xa3"sv, 0, "video/webm"},
      {"%PDF-"sv, 0, "application/pdf"},
      {"PK\x03\x04"sv, 0, "application/zip"},
      {"\x1f\x8b"sv, 0, "application/gzip"},
      {"\x00\x61\x73\x6d"sv, 0, "application/wasm"},
      {"<?xml"sv, 0, "text/xml"},
      {"#!"sv, 0, "text/x-shellscript"},
  };
  for (const Signature& s : kSignatures) {
    if (bytes.size() >= s.offset + s.magic.size() &&
        bytes.substr(s.offset, s.magic.size()) == s.magic) {
      return std::string(s.type);
    }
  }
  if (looks_like_html(bytes)) return std::string("text/html");
  return std::nullopt;
}

std::string type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kRows[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"bin", "application/octet-stream"},
  };
  for (const Row& r : kRows) {
    if (dot != std::string_view::npos && r.ext == ext) return std::string(r.type);
  }
  return "text/html";
}

}  // namespace

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

RequestPath request_path_of(std::string_view url) {
  std::string_view path;
  if (url.starts_with(kAppOrigin)) {
    path = url.substr(kAppOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  std::string key = asset_key(decoded);
  return {std::move(decoded), std::move(key)};
}

std::string asset_content_type(std::string_view path, std::string_view bytes) {
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniffed_type(bytes); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return type_by_extension(path);
}

AssetResponse serve_asset(const GeneratedContext& context, std::string_view url, AppLog* log) {
  const RequestPath request = request_path_of(url);
  const std::string candidates[] = {request.key, asset_key(request.path + ".html"),
                                    asset_key(request.path + "/index.html"), "/index.html"};
  std::optional<std::string> body;
  std::string hit;
  for (const std::string& key : candidates) {
    body = context.assets.fetch_asset(key);
    if (body) {
      hit = key;
      break;
    }
    if (log) log->log(LogLevel::debug, kTarget, "asset miss", {{"key", key}});
  }
  if (!body) {
    const std::string error = "asset not found: " + request.path;
    if (log) log->log(LogLevel::error, kTarget, error);
    return {500, "text/plain", std::nullopt, error};
  }
  AssetResponse response;
  if (hit.ends_with(".html")) {
    *body = utf8_lossy(*body);
    // The policy may not be modified, so the document's hashes never reach it.
    response.csp = render_policy(context.policy);
  }
  response.content_type = asset_content_type(request.path, *body);
  response.body = std::move(*body);
  return response;
}

}  // namespace korvel::app
