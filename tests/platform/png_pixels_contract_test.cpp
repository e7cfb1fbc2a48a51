// What a PNG file's pixels promise through the system's own decoder, met through the door alone:
// a true-colour image with or without alpha and a grey one come out as RGBA rows top to bottom;
// the room is asked with the image's size before any pixel is made, and its refusal is the
// error; bytes without a PNG's signature and whole header are not a PNG image, and a PNG whose
// image data is damaged or missing is damaged, in the same words on both systems. The images are
// made here, stored without compression.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/images/png_pixels.h"
#include "tests/support/under_wine.h"

namespace korvel::platform {
namespace {

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string chunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  return big_endian(static_cast<std::uint32_t>(data.size())) + typed + big_endian(crc32_of(typed));
}

// A zlib stream of one stored block.
std::string stored(std::string_view raw) {
  std::uint32_t a = 1, b = 0;
  for (const unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const auto size = static_cast<std::uint16_t>(raw.size());
  std::string out = "\x78\x01";
  out += '\x01';
  out += static_cast<char>(size & 0xFF);
  out += static_cast<char>(size >> 8);
  out += static_cast<char>(~size & 0xFF);
  out += static_cast<char>((~size >> 8) & 0xFF);
  out += raw;
  return out + big_endian((b << 16) | a);
}

// A PNG of `rows` (each row's bytes, unfiltered) of colour type `colour` at 8 bits, its header
// claiming `height` rows (the rows' count by default) and its data `data` (theirs, stored).
std::string png(std::uint32_t width, const std::vector<std::string>& rows, char colour,
                std::optional<std::uint32_t> height = std::nullopt,
                std::optional<std::string> data = std::nullopt) {
  std::string header =
      big_endian(width) + big_endian(height.value_or(static_cast<std::uint32_t>(rows.size())));
  header += std::string{'\x08', colour, '\0', '\0', '\0'};
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", data.value_or(stored(raw))) + chunk("IEND", "");
}

const PixelRoom kAnyRoom = [](std::uint32_t, std::uint32_t) { return std::nullopt; };

std::string rgba(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (const unsigned byte : bytes) out += static_cast<char>(byte);
  return out;
}

TEST(PngPixelsContract, EachColourTypeComesOutAsRgbaRowsTopToBottom) {
  struct Case {
    const char* what;
    std::string file;
    std::string pixels;
  };
  const Case cases[] = {
      {"with alpha",
       png(2, {rgba({255, 0, 0, 255, 0, 255, 0, 128}), rgba({0, 0, 255, 0, 1, 2, 3, 4})}, 6),
       rgba({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4})},
      {"without alpha", png(1, {rgba({10, 20, 30}), rgba({40, 50, 60})}, 2),
       rgba({10, 20, 30, 255, 40, 50, 60, 255})},
      {"grey", png(3, {rgba({0, 127, 255})}, 0),
       rgba({0, 0, 0, 255, 127, 127, 127, 255, 255, 255, 255, 255})},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const auto pixels = png_pixels(one.file, kAnyRoom);
    ASSERT_TRUE(pixels.ok()) << pixels.error().full_text();
    EXPECT_EQ(pixels->width * pixels->height * 4, one.pixels.size());
    EXPECT_EQ(pixels->rgba, one.pixels);
  }
  const auto tall = png_pixels(png(1, {rgba({1, 1, 1}), rgba({2, 2, 2})}, 2), kAnyRoom);
  ASSERT_TRUE(tall.ok());
  EXPECT_EQ(tall->width, 1u);
  EXPECT_EQ(tall->height, 2u);
}

TEST(PngPixelsContract, TheRoomIsAskedWithTheSizeBeforeAnyPixelAndItsRefusalIsTheError) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> asked;
  const PixelRoom small = [&](std::uint32_t width, std::uint32_t height) {
    asked.emplace(width, height);
    return std::optional<std::string>("the image is larger than 1 pixel");
  };
  const auto refused = png_pixels(
      png(2, {rgba({1, 2, 3, 4, 5, 6}), rgba({7, 8, 9, 1, 2, 3}), rgba({4, 5, 6, 7, 8, 9})}, 2),
      small);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "the image is larger than 1 pixel");
  EXPECT_EQ(asked, (std::pair<std::uint32_t, std::uint32_t>(2, 3)));

  // A header that claims more than any room allows is never allocated: the room refuses it, when
  // the decoder gets as far as asking (Wine's decodes the whole image before it tells the size).
  asked.reset();
  const auto huge = png_pixels(png(1, {rgba({1, 2, 3})}, 2, 60000), small);
  EXPECT_FALSE(huge.ok());
  if (asked) {
    EXPECT_EQ(asked, (std::pair<std::uint32_t, std::uint32_t>(1, 60000)));
  }
}

TEST(PngPixelsContract, WhatIsNoPngAndADamagedOneAreRefusedInTheSameWords) {
  const std::string good = png(2, {rgba({1, 2, 3, 4, 5, 6}), rgba({7, 8, 9, 1, 2, 3})}, 2);
  std::string bad_header = good;
  bad_header[20] = static_cast<char>(bad_header[20] ^ 0x01);  // its checksum no longer holds
  for (const std::string& not_png :
       {std::string(), std::string("GIF89a"), good.substr(1), std::string("\x89PNG\r\n\x1a", 7),
        good.substr(0, 8), good.substr(0, 30), bad_header}) {
    const auto refused = png_pixels(not_png, kAnyRoom);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full_text(), "the bytes are not a PNG image");
  }
  const std::vector<std::string> rows = {rgba({1, 2, 3, 4, 5, 6}), rgba({7, 8, 9, 1, 2, 3})};
  std::string bad_block = stored('\0' + rows[0] + '\0' + rows[1]);
  bad_block[5] = static_cast<char>(bad_block[5] ^ 0x01);  // its length's complement no longer is
  std::string bad_crc = good;
  bad_crc[good.size() - 12 - 1] = static_cast<char>(bad_crc[good.size() - 12 - 1] ^ 0x01);
  std::vector<std::string> damaged = {
      png(2, rows, 2, std::nullopt, bad_block), png(2, rows, 2, 3),  // a row short
      good.substr(0, good.size() - 30), good.substr(0, 33),          // no image data at all
  };
  // Wine's imaging component takes image data whose checksum is wrong.
  if (!korvel::testing::under_wine()) damaged.push_back(bad_crc);
  for (const std::string& file : damaged) {
    const auto refused = png_pixels(file, kAnyRoom);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full_text(), "the PNG image is damaged");
  }
}

}  // namespace
}  // namespace korvel::platform
