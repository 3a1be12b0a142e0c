// Filling rows allocates nothing: the buffers, the output record and the RZ
// directory all live in the working memory given to HLIMIT.
//
// This file replaces the global operator new of the test program with a
// counting one (the count is only read here).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "hbook_test_support.hpp"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lodex {
namespace {

TEST(HbookMemory, RowsAreFilledWithoutAllocating) {
  test::TempDir tmp;
  long during_rows = -1;
  // 30000 rows: every column writes buffers and the directory grows once.
  test::write_ntuple(tmp.file("alloc.hbook"), 30000, [&](std::int64_t i, Parent& r) {
    if (i == 1) allocations = 0;  // after the first row, all set up
    if (i == 29999) during_rows = allocations.load();
    r = test::generated_row(static_cast<std::uint32_t>(i + 1));
  });
  EXPECT_FALSE(hbook_failed()) << hbook_failure();
  EXPECT_EQ(during_rows, 0);
}

}  // namespace
}  // namespace lodex
