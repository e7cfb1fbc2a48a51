// Anonymous pages: what was written stays through a growth that moves them, and pages whose
// contents were dropped take new writes.
#include "platform/anonymous_pages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvel::platform {
namespace {

TEST(AnonymousPages, GrowingKeepsWhatWasWritten) {
  const std::size_t page = page_size();
  ASSERT_GT(page, 0u);
  ASSERT_EQ(page & (page - 1), 0u) << "a page size is a power of two";
  void* base = map_pages(page);
  ASSERT_NE(base, nullptr);
  std::memset(base, 'k', page);
  // Far past what fits where it is, so that the system may move it.
  const std::size_t grown = page * 4096;
  void* moved = grow_pages(base, page, grown);
  ASSERT_NE(moved, nullptr);
  const char* bytes = static_cast<const char*>(moved);
  for (std::size_t i = 0; i < page; ++i) ASSERT_EQ(bytes[i], 'k') << i;
  static_cast<char*>(moved)[grown - 1] = 'e';
  drop_page_contents(moved, page);
  std::memset(moved, 'n', page);
  EXPECT_EQ(bytes[0], 'n');
  EXPECT_EQ(bytes[grown - 1], 'e');
  unmap_pages(moved, grown);
}

}  // namespace
}  // namespace korvel::platform
