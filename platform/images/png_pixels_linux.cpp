// A PNG file's pixels through libpng's simplified reader.
#include <png.h>

#include "platform/images/png_header.h"
#include "platform/images/png_pixels.h"

namespace korvel::platform {

Result<PngPixels> png_pixels(std::string_view bytes, const PixelRoom& room) {
  if (!has_png_header(bytes)) return Error{"the bytes are not a PNG image"};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return Error{"the PNG image is damaged"};
  }
  // Both the buffer size and the decoding below follow this format, so palette or 16-bit images
  // also come out as four 8-bit channels.
  image.format = PNG_FORMAT_RGBA;
  if (auto refused = room(image.width, image.height)) {
    // A read begun but not finished still holds libpng's state.
    png_image_free(&image);
    return Error{std::move(*refused)};
  }
  PngPixels out{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  // A row stride of 0 means packed rows, so a 3 by 2 image fills 3 * 2 * 4 = 24 bytes.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return Error{"the PNG image is damaged"};
  }
  return out;
}

}  // namespace korvel::platform
