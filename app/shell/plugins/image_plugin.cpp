// The image plugin: images the page makes from pixels, from the bytes of a PNG file or from a
// PNG file on disk, held by resource id until "plugin:resources|close" releases them; a page
// holds as many as plugin_state.h allows.

#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/plugins/gen/image_plugin_commands.h"
#include "app/shell/plugins/plugin_answers.h"
#include "app/shell/plugins/plugin_state.h"
#include "app/state/app_state.h"
#include "app/waits/named_path_waits.h"
#include "core/files/file_uses.h"
#include "core/files/whole_read.h"
#include "platform/images/png_pixels.h"

namespace korvel::app::plugins {
namespace {

// Larger images are refused before anything is allocated for them.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;  // 64 MiB of pixels
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;
constexpr std::string_view kTooLargeText = "the image file is too large";

// A read of the image's file that is refused in its own words, without the path.
enum class ImageFileFailure { too_large };

// Why one more image of `bytes` would pass what a page holds, if it would; under the lock.
std::optional<std::string> past_what_is_held(const PluginState& plugins, std::uint64_t bytes) {
  if (auto full = plugins.no_room_for(ResourceKind::image)) return full;
  if (plugins.image_bytes() + bytes > kMaxImageBytesHeld) {
    return "the page's images would pass " + std::to_string(kMaxImageBytesHeld >> 20) +
           " MiB: close one first";
  }
  return std::nullopt;
}

// Refused before a file is read or pixels allocated; `keep` judges again under the same lock.
std::optional<std::string> no_room(CommandContext& c, std::uint64_t bytes) {
  std::lock_guard lock(c.plugins.mutex);
  return past_what_is_held(c.plugins, bytes);
}

Result<Image> decode_png(CommandContext& c, std::string_view bytes) {
  auto pixels = platform::png_pixels(bytes, [&c](std::uint32_t width, std::uint32_t height) {
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count > kMaxPixels) return std::optional<std::string>("the image is too large");
    return no_room(c, count * 4);
  });
  if (!pixels) return std::move(pixels).error();
  return Image{pixels->width, pixels->height, std::move(pixels->rgba)};
}

std::string byte_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Answer keep(CommandContext& c, Image image) {
  std::lock_guard lock(c.plugins.mutex);
  if (auto past = past_what_is_held(c.plugins, image.rgba.size())) return Answer::error(*past);
  auto rid = c.plugins.add(std::move(image));
  if (!rid) return Answer::error(rid.error().message);
  return Answer::json_text(std::to_string(*rid));
}

Answer invalid(std::uint64_t rid) {
  return Answer::error("resource id " + std::to_string(rid) + " is invalid");
}

}  // namespace

using namespace desktop;

Answer run(const PluginImageNewArgs& args, CallingThreadCommand& c) {
  const std::uint64_t width = args.width, height = args.height;
  // Sides within the bound keep their product from wrapping, and each fits the image's own.
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels ||
      args.rgba.size() != width * height * 4) {
    return Answer::error("the pixels do not fill a " + std::to_string(width) + " by " +
                         std::to_string(height) + " image");
  }
  return keep(c, Image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                       byte_text(args.rgba)});
}

Answer run(const PluginImageFromBytesArgs& args, CallingThreadCommand& c) {
  auto image = decode_png(c, byte_text(args.bytes));
  return image ? keep(c, std::move(*image)) : failed(image.error());
}

// The file is looked at and read through the calls on named paths: the page's path may lie on a
// file system that stopped answering.
Answer run(const PluginImageFromPathArgs& args, WaitingCommand& c) {
  const std::string& path = args.path;
  if (auto past = no_room(c, 0)) return Answer::error(*past);
  auto read = named_path_call<std::string>(
      c.state.named_paths, c.scope, kNamedPathWorkLimit, [path]() -> Result<std::string> {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return Error{ec.message()};
        if (size > kMaxFileBytes) {
          return Error{ImageFileFailure::too_large, std::string(kTooLargeText)};
        }
        // Read as it is when opened, without blocking: what was looked at above may have been
        // swapped for a FIFO since.
        auto bytes = files::read_whole_file(path, files::uses::kPageNamedPicture,
                                            files::ReadBytes::as_they_are);
        if (!bytes) return std::move(bytes.error());
        if (!*bytes) return Error{"it could not be read"};
        return std::string(std::move(**bytes));
      });
  if (!read) {
    if (read.error().is(ImageFileFailure::too_large)) return Answer::error(read.error().message);
    return Answer::error("cannot read " + path + ": " + read.error().full_text());
  }
  auto image = decode_png(c, *read);
  return image ? keep(c, std::move(*image)) : failed(image.error());
}

Answer run(const PluginImageRgbaArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  const Image* image = c.plugins.get<Image>(static_cast<std::uint32_t>(args.rid));
  if (!image) return invalid(args.rid);
  std::string out = "[";
  out.reserve(image->rgba.size() * 4 + 2);
  for (unsigned char b : image->rgba) {
    if (out.size() > 1) out += ',';
    out += std::to_string(b);
  }
  out += ']';
  return Answer::json_text(std::move(out));
}

Answer run(const PluginImageSizeArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  const Image* image = c.plugins.get<Image>(static_cast<std::uint32_t>(args.rid));
  if (!image) return invalid(args.rid);
  return Answer::json_text("{\"width\":" + std::to_string(image->width) +
                           ",\"height\":" + std::to_string(image->height) + "}");
}

// Releases an image or a menu the page held.
Answer run(const PluginResourcesCloseArgs& args, CallingThreadCommand& c) {
  std::lock_guard lock(c.plugins.mutex);
  if (!c.plugins.close(static_cast<std::uint32_t>(args.rid))) return invalid(args.rid);
  return Answer::null();
}

}  // namespace korvel::app::plugins
