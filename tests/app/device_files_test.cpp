// The bundle of files picked on this device holds its bound on each file by what the read gives,
// not only by the size the file told before: a file of the process table says it is empty and
// then reads as many bytes as it holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "app/shell/device_files.h"

namespace korvel::app {
namespace {

// The content length the bundle gives its only file (after the name's length and the name).
std::uint32_t only_length(const std::string& bundle, std::size_t name_size) {
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bundle[4 + name_size + i]))
              << (8 * i);
  }
  return length;
}

TEST(DeviceFileBundle, AFileThatReadsPastItsToldSizeIsRefusedAtTheBound) {
  // This process's own maps: a size of 0 before the read, kilobytes in it.
  const std::string grows = "/proc/" + std::to_string(::getpid()) + "/maps";
  struct stat told {};
  ASSERT_EQ(::stat(grows.c_str(), &told), 0);
  ASSERT_EQ(told.st_size, 0);

  const auto whole = read_device_file_bundle({grows}, std::uint64_t{1} << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().full_text();
  const std::uint32_t read = only_length(*whole, 4);
  ASSERT_GT(read, 512u) << "the maps of a test program hold more than its bound below";
  EXPECT_EQ(whole->size(), 4 + 4 + 4 + read);

  const auto bounded = read_device_file_bundle({grows}, 512);
  ASSERT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.error().full_text(), "maps is too large to attach from this device");
}

TEST(DeviceFileBundle, AFileOfTheBoundIsRefusedAndOneByteLessTravels) {
  const std::string folder = ::testing::TempDir();
  const std::string path = folder + "/picked-" + std::to_string(::getpid());
  for (const std::uint64_t size : {std::uint64_t{511}, std::uint64_t{512}}) {
    SCOPED_TRACE(size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'b');
    const auto bundle = read_device_file_bundle({path}, 512);
    if (size < 512) {
      ASSERT_TRUE(bundle.ok()) << bundle.error().full_text();
      const std::size_t name = path.size() - folder.size() - 1;
      EXPECT_EQ(only_length(*bundle, name), size);
    } else {
      ASSERT_FALSE(bundle.ok());
      EXPECT_EQ(bundle.error().full_text(),
                path.substr(folder.size() + 1) + " is too large to attach from this device");
    }
  }
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace korvel::app
