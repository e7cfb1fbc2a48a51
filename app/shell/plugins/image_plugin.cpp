// The image plugin: images the page makes from pixels, from the bytes of a PNG file or from a
// PNG file on disk, held by resource id until "plugin:resources|close" releases them.

#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/shell/plugins/plugin_call.h"
#include "app/shell/plugins/plugin_state.h"

namespace korvel::app {
namespace {

// Larger images are refused before anything is allocated for them.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;  // 64 MiB of pixels
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;

Result<Image> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return Error{"the bytes are not a PNG image"};
  }
  image.format = PNG_FORMAT_RGBA;
  if (std::uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return Error{"the image is too large"};
  }
  Image out{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return Error{"the PNG image is damaged"};
  }
  return out;
}

std::optional<std::string> byte_list(const json::Value* v) {
  if (!v || v->kind() != json::Kind::Array) return std::nullopt;
  std::string out;
  out.reserve(v->as_array().size());
  for (const json::Value& b : v->as_array()) {
    if (b.kind() != json::Kind::U64 || b.as_u64() > 255) return std::nullopt;
    out.push_back(static_cast<char>(b.as_u64()));
  }
  return out;
}

Answer keep(PluginCall& c, Image image) {
  std::lock_guard lock(c.state.mutex);
  return Answer::json_text(std::to_string(c.state.add(std::move(image))));
}

Answer image_new(PluginCall& c) {
  auto rgba = byte_list(c.arg("rgba"));
  if (!rgba) return c.missing("rgba");
  auto width = c.id("width");
  auto height = c.id("height");
  if (!width) return c.missing("width");
  if (!height) return c.missing("height");
  if (*width * *height > kMaxPixels || rgba->size() != *width * *height * 4) {
    return Answer::error("the pixels do not fill a " + std::to_string(*width) + " by " +
                         std::to_string(*height) + " image");
  }
  return keep(c, Image{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                       std::move(*rgba)});
}

Answer from_bytes(PluginCall& c) {
  auto bytes = byte_list(c.arg("bytes"));
  if (!bytes) return c.missing("bytes");
  auto image = decode_png(*bytes);
  return image ? keep(c, std::move(*image)) : failed(image.error());
}

Answer from_path(PluginCall& c) {
  auto path = c.text("path");
  if (!path) return c.missing("path");
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec) return Answer::error("cannot read " + *path + ": " + ec.message());
  if (size > kMaxFileBytes) return Answer::error("the image file is too large");
  std::ifstream in(*path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return Answer::error("cannot read " + *path);
  auto image = decode_png(bytes);
  return image ? keep(c, std::move(*image)) : failed(image.error());
}

Answer invalid(std::uint64_t rid) {
  return Answer::error("resource id " + std::to_string(rid) + " is invalid");
}

Answer rgba(PluginCall& c) {
  auto rid = c.id("rid");
  if (!rid) return c.missing("rid");
  std::lock_guard lock(c.state.mutex);
  const Image* image = c.state.get<Image>(static_cast<std::uint32_t>(*rid));
  if (!image) return invalid(*rid);
  std::string out = "[";
  out.reserve(image->rgba.size() * 4 + 2);
  for (unsigned char b : image->rgba) {
    if (out.size() > 1) out += ',';
    out += std::to_string(b);
  }
  out += ']';
  return Answer::json_text(std::move(out));
}

Answer size(PluginCall& c) {
  auto rid = c.id("rid");
  if (!rid) return c.missing("rid");
  std::lock_guard lock(c.state.mutex);
  const Image* image = c.state.get<Image>(static_cast<std::uint32_t>(*rid));
  if (!image) return invalid(*rid);
  return Answer::json_text("{\"width\":" + std::to_string(image->width) +
                           ",\"height\":" + std::to_string(image->height) + "}");
}

// Releases an image or a menu the page held.
Answer close(PluginCall& c) {
  auto rid = c.id("rid");
  if (!rid) return c.missing("rid");
  std::lock_guard lock(c.state.mutex);
  if (!c.state.resources.erase(static_cast<std::uint32_t>(*rid))) return invalid(*rid);
  return Answer::null();
}

constexpr PluginRow kRows[] = {
    {"plugin:image|from_bytes", PluginRuns::at_once, from_bytes},
    {"plugin:image|from_path", PluginRuns::worker, from_path},
    {"plugin:image|new", PluginRuns::at_once, image_new},
    {"plugin:image|rgba", PluginRuns::at_once, rgba},
    {"plugin:image|size", PluginRuns::at_once, size},
    {"plugin:resources|close", PluginRuns::at_once, close},
};

}  // namespace

std::span<const PluginRow> image_plugin_rows() {
  return kRows;
}

}  // namespace korvel::app
