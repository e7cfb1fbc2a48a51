#pragma once

// A PNG file's pixels, through the system's own decoder (libpng on Linux, the Windows Imaging
// Component on Windows), with the same words on both for what is not a PNG image or is damaged.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::platform {

struct PngPixels {
  std::uint32_t width = 0, height = 0;
  std::string rgba;  // four bytes a pixel (not premultiplied), rows top to bottom
};

// Whether pixels of this size may be made: an error text refuses them before any is allocated.
using PixelRoom =
    std::function<std::optional<std::string>(std::uint32_t width, std::uint32_t height)>;

// The image's pixels as RGBA. Errors: "the bytes are not a PNG image", the room's refusal, "the
// PNG image is damaged".
Result<PngPixels> png_pixels(std::string_view bytes, const PixelRoom& room);

}  // namespace korvel::platform
