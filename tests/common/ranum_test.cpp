// The run's uniform service on top of RANLUX.
#include "common/ranum.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "cern/ranlux.hpp"

namespace {

std::vector<std::uint32_t> draws(int n) {
  std::vector<std::uint32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(std::bit_cast<std::uint32_t>(lodex::ranum()));
  return v;
}

TEST(Seedinit, FirstCallSeedsFromTheCallersSeedAndLeavesItAlone) {
  testing::internal::CaptureStdout();
  std::int32_t seed = 12345;
  lodex::seedinit(true, seed);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(seed, 12345);
  EXPECT_EQ(printed,
            " RANLUX LUXURY LEVEL SET BY RLUXGO : 2     P=  97\n"
            " RANLUX INITIALIZED BY RLUXGO FROM SEEDS       12345           0           0\n");
  // First value of the seed-12345 stream at luxury level 2.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(lodex::ranum()), 0x3D9A6EA0u);
}

TEST(Seedinit, LaterCallUsesTheDefaultSeedAndReturnsIt) {
  testing::internal::CaptureStdout();
  std::int32_t seed = 42;
  lodex::seedinit(false, seed);
  const auto a = draws(100);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seed, 314159272);
  lodex::Ranlux ref;
  ref.rluxgo(2, 314159272, 0, 0, nullptr);
  for (auto bits : a) ASSERT_EQ(bits, std::bit_cast<std::uint32_t>(ref.next()));
}

TEST(Ranum, SameSeedSameStreamOtherSeedOtherStream) {
  testing::internal::CaptureStdout();
  std::int32_t s = 99;
  lodex::seedinit(true, s);
  const auto a = draws(1000);
  lodex::seedinit(true, s);
  const auto b = draws(1000);
  std::int32_t t = 100;
  lodex::seedinit(true, t);
  const auto c = draws(1000);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a, b);
  int same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == c[i];
  EXPECT_LT(same, 5);
}

TEST(Ranum, StaysInsideTheOpenUnitInterval) {
  testing::internal::CaptureStdout();
  std::int32_t s = 12345;
  lodex::seedinit(true, s);
  testing::internal::GetCapturedStdout();
  // Covers the first padded small value at position 1146 of this stream.
  for (int i = 0; i < 200000; ++i) {
    const float r = lodex::ranum();
    ASSERT_GE(r, 1e-19f);
    ASSERT_LT(r, 1.0f);
  }
}

}  // namespace
