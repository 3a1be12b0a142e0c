// RANLUX at luxury level 2 against the library's own streams, bit for bit.
#include "cern/ranlux.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string data_path(const std::string& name) { return std::string(LODEX_TEST_DATA) + "/rng/" + name; }

// position -> bit pattern, from the first two columns of a reference file
// (comment lines start with #).
std::map<long, std::uint32_t> read_vector(const std::string& name) {
  std::ifstream in(data_path(name));
  EXPECT_TRUE(in) << name;
  std::map<long, std::uint32_t> v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    long pos = 0;
    std::string hex;
    ls >> pos >> hex;
    v[pos] = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
  }
  return v;
}

struct StreamCase {
  const char* file;
  std::int32_t seed;
};

class RanluxStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RanluxStream, EveryListedPositionMatches) {
  const auto expected = read_vector(GetParam().file);
  ASSERT_GE(expected.size(), 70u);
  lodex::Ranlux gen;
  gen.rluxgo(2, GetParam().seed, 0, 0, nullptr);
  const long last = expected.rbegin()->first;
  for (long pos = 1; pos <= last; ++pos) {
    const float r = gen.next();
    ASSERT_GT(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    if (auto it = expected.find(pos); it != expected.end()) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(r), it->second) << "position " << pos;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lux2, RanluxStream,
                         ::testing::Values(StreamCase{"ranlux_lux2_seed1.txt", 1},
                                           StreamCase{"ranlux_lux2_seed12345.txt", 12345}));

// Values below 2^-12 are padded with the lag word's low-order bits.
TEST(Ranlux, PadsValuesBelowTwoToMinus12) {
  const auto expected = read_vector("ranlux_lux2_seed12345_below_2m12.txt");
  ASSERT_EQ(expected.size(), 12u);
  lodex::Ranlux gen;
  gen.rluxgo(2, 12345, 0, 0, nullptr);
  std::map<long, std::uint32_t> found;
  for (long pos = 1; pos <= expected.rbegin()->first; ++pos) {
    const float r = gen.next();
    if (r < 0x1p-12f) found[pos] = std::bit_cast<std::uint32_t>(r);
  }
  EXPECT_EQ(found, expected);
}

std::string captured_rluxgo(std::int32_t seed) {
  std::FILE* f = std::tmpfile();
  lodex::Ranlux gen;
  gen.rluxgo(2, seed, 0, 0, f);
  std::rewind(f);
  std::string text;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(Rluxgo, ReportLinesAreByteExact) {
  std::ifstream in(data_path("rluxgo_2_12345_stdout.txt"), std::ios::binary);
  std::stringstream ref;
  ref << in.rdbuf();
  EXPECT_EQ(captured_rluxgo(12345), ref.str());
  EXPECT_EQ(captured_rluxgo(0),
            " RANLUX LUXURY LEVEL SET BY RLUXGO : 2     P=  97\n"
            " RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED\n");
}

// Seed 0 means the library's default seed 314159265.
TEST(Rluxgo, ZeroSeedIsTheDefaultSeed) {
  lodex::Ranlux a, b;
  a.rluxgo(2, 0, 0, 0, nullptr);
  b.rluxgo(2, lodex::Ranlux::k_default_seed, 0, 0, nullptr);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(a.next()), std::bit_cast<std::uint32_t>(b.next()));
}

// The seed RLUXGO starts from: every input seed gives the stream of its
// canonical seed, distinct canonical seeds give distinct streams, and the
// degenerate seed starts from the all-zero state.
TEST(Rluxgo, SeedsGiveTheStreamOfTheirCanonicalSeed) {
  const auto first_numbers = [](std::int32_t seed) {
    lodex::Ranlux g;
    g.rluxgo(2, seed, 0, 0, nullptr);
    std::vector<std::uint32_t> v;
    for (int i = 0; i < 300; ++i) v.push_back(std::bit_cast<std::uint32_t>(g.next()));
    return v;
  };
  const struct {
    std::int32_t seed;
    std::int64_t canonical;
  } cases[] = {{0, 314159265},          {-7, 314159265},  {-2147483647, 314159265}, {1, 1},
               {2147483562, 2147483562}, {2147483564, 1}, {2147483647, 84},        {314159265, 314159265}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    EXPECT_EQ(lodex::canonical_ranlux_seed(c.seed), c.canonical);
    EXPECT_EQ(first_numbers(c.seed), first_numbers(static_cast<std::int32_t>(c.canonical)));
  }
  EXPECT_NE(first_numbers(1), first_numbers(2147483562));
  EXPECT_NE(first_numbers(84), first_numbers(1));
  // 2147483563 is the congruential generator's modulus: every lag is 0, and
  // of the first 24 numbers 22 are 1 - 2^-24 and two 1 - 2^-23.
  const std::vector<std::uint32_t> zero = first_numbers(static_cast<std::int32_t>(lodex::k_ranlux_degenerate_seed));
  int top = 0;
  for (int i = 0; i < 24; ++i) {
    const float v = std::bit_cast<float>(zero[static_cast<std::size_t>(i)]);
    EXPECT_GE(v, 1.0f - 0x1p-23f) << i;
    top += v == 1.0f - 0x1p-24f;
  }
  EXPECT_EQ(top, 22);
}

// The restart arguments skip that many numbers.
TEST(Rluxgo, SkipArgumentAdvancesTheStream) {
  lodex::Ranlux a, b;
  a.rluxgo(2, 777, 0, 0, nullptr);
  for (int i = 0; i < 1000; ++i) a.next();
  b.rluxgo(2, 777, 1000, 0, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(a.next()), std::bit_cast<std::uint32_t>(b.next()));
}

}  // namespace
