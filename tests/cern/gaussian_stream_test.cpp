// RANMAR, RNORML, CORSET and CORGEN against the library's reference vectors
// in tests/data/rng, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cern/corset.hpp"
#include "cern/ranmar.hpp"
#include "cern/rnorml.hpp"

namespace lodex {
namespace {

std::string data_path(const char* name) { return std::string(LODEX_TEST_DATA) + "/rng/" + name; }

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// "position hex value" rows of a reference file, comment lines skipped.
std::vector<std::uint32_t> read_positions(const char* name) {
  std::ifstream in(data_path(name));
  EXPECT_TRUE(in) << name;
  std::vector<std::uint32_t> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::size_t pos = 0;
    std::string hex;
    row >> pos >> hex;
    EXPECT_EQ(pos, out.size() + 1) << line;
    out.push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
  }
  return out;
}

// "label label hex value hex value" rows of corset_corgen.txt, by label.
std::vector<std::pair<std::string, std::array<std::uint32_t, 2>>> read_labelled(const char* name) {
  std::ifstream in(data_path(name));
  EXPECT_TRUE(in) << name;
  std::vector<std::pair<std::string, std::array<std::uint32_t, 2>>> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The label is every word before the last four (hex, value, hex, value).
    std::istringstream row(line);
    std::vector<std::string> words;
    for (std::string w; row >> w;) words.push_back(w);
    EXPECT_GE(words.size(), 5u) << line;
    if (words.size() < 5) continue;
    std::string label;
    for (std::size_t i = 0; i + 4 < words.size(); ++i) label += (i > 0 ? " " : "") + words[i];
    const auto hex = [](const std::string& h) { return static_cast<std::uint32_t>(std::stoul(h, nullptr, 16)); };
    out.push_back({label, {hex(words[words.size() - 4]), hex(words[words.size() - 2])}});
  }
  return out;
}

TEST(Ranmar, DefaultStreamMatchesTheLibrary) {
  const auto expected = read_positions("ranmar_default.txt");
  ASSERT_EQ(expected.size(), 50u);
  // A fresh generator, one number per call.
  Ranmar g;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bits(g.next()), expected[i]) << "position " << i + 1;
  }
  // The process-wide stream after RMARIN(54217137, 0, 0), 50 in one call.
  rmarin(Ranmar::k_default_ijkl, 0, 0);
  std::array<float, 50> v{};
  ranmar(v);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bits(v[i]), expected[i]) << "position " << i + 1;
  }
}

TEST(Ranmar, SkippingNumbersMatchesDrawingThem) {
  const auto expected = read_positions("ranmar_default.txt");
  const Ranmar skipped(Ranmar::k_default_ijkl, 20);
  Ranmar g = skipped;
  for (std::size_t i = 20; i < expected.size(); ++i) EXPECT_EQ(bits(g.next()), expected[i]);
  // Another seed gives another stream.
  Ranmar other(12345);
  Ranmar fresh;
  int same = 0;
  for (int i = 0; i < 50; ++i) same += other.next() == fresh.next();
  EXPECT_LT(same, 3);
}

TEST(Rnorml, DefaultStreamMatchesTheLibrary) {
  const auto expected = read_positions("rnorml_default.txt");
  ASSERT_EQ(expected.size(), 50u);
  rmarin(Ranmar::k_default_ijkl, 0, 0);
  std::array<float, 50> d{};
  rnorml(d);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bits(d[i]), expected[i]) << "deviate " << i + 1;
  }
  // 134 uniforms were used (17 pairs rejected, nothing cached): the next
  // RANMAR number is the 135th of the default stream.
  Ranmar g(Ranmar::k_default_ijkl, 134);
  std::array<float, 1> next{};
  ranmar(next);
  EXPECT_EQ(bits(next[0]), bits(g.next()));
}

TEST(Rnorml, EachDeviateUsesAnEvenNumberOfUniforms) {
  // Deviates 1 to 12 end after uniform 4, 6, 8, 10, 12, 18, 20, 22, 26, 28,
  // 30, 32 of the default stream.
  const int ends[] = {4, 6, 8, 10, 12, 18, 20, 22, 26, 28, 30, 32};
  Ranmar g;
  int used = 0;
  for (const int end : ends) {
    Ranmar before = g;
    rnorml_deviate(g);
    // Count how far g moved.
    int n = 0;
    while (n < 100) {
      Ranmar probe = before;
      for (int i = 0; i < n; ++i) probe.next();
      Ranmar a = probe, b = g;
      bool same = true;
      for (int i = 0; i < 8 && same; ++i) same = a.next() == b.next();
      if (same) break;
      ++n;
    }
    used += n;
    EXPECT_EQ(used, end);
  }
}

TEST(CorsetCorgen, FactorAndSixDrawsMatchTheLibrary) {
  const auto rows = read_labelled("corset_corgen.txt");
  ASSERT_EQ(rows.size(), 10u);
  // V as the reference built it, in single precision.
  const float a = ((0.5f * std::sqrt(3.0f)) * 1.0e-3f) * 2.0e-2f;
  const std::array<float, 4> v{1.0e-6f, a, a, 4.0e-4f};
  EXPECT_EQ(bits(v[0]), rows[0].second[0]);
  EXPECT_EQ(bits(v[1]), rows[0].second[1]);
  EXPECT_EQ(bits(v[3]), rows[1].second[1]);

  std::array<float, 4> c{};
  corset(v, c, 2);
  EXPECT_EQ(rows[2].first, "C(1,1) C(2,1)");
  EXPECT_EQ(bits(c[0]), rows[2].second[0]);
  EXPECT_EQ(bits(c[1]), rows[2].second[1]);
  EXPECT_EQ(bits(c[2]), rows[3].second[0]);  // never written
  EXPECT_EQ(bits(c[3]), rows[3].second[1]);

  rmarin(Ranmar::k_default_ijkl, 0, 0);
  for (int call = 0; call < 6; ++call) {
    std::array<float, 2> x{};
    corgen(c, x, 2);
    const auto& row = rows[static_cast<std::size_t>(4 + call)];
    EXPECT_EQ(bits(x[0]), row.second[0]) << row.first << " " << call + 1;
    EXPECT_EQ(bits(x[1]), row.second[1]) << row.first << " " << call + 1;
  }
}

TEST(CorsetCorgen, CorsetLeavesTheUpperTriangleAndUsesOnlyTheLowerOne) {
  // A 3x3 covariance: the factor's product gives V back, the strict upper
  // triangle of C keeps its marker, and V's upper triangle is not read.
  std::array<float, 9> v{4.0f, 2.0f, 0.4f, -99.0f, 5.0f, 1.0f, -99.0f, -99.0f, 3.0f};
  std::array<float, 9> c;
  c.fill(7.0f);
  corset(v, c, 3);
  EXPECT_EQ(c[3], 7.0f);
  EXPECT_EQ(c[6], 7.0f);
  EXPECT_EQ(c[7], 7.0f);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      float s = 0;
      for (int k = 0; k <= j; ++k) s += c[static_cast<std::size_t>(i + 3 * k)] * c[static_cast<std::size_t>(j + 3 * k)];
      EXPECT_NEAR(s, v[static_cast<std::size_t>(i + 3 * j)], 1e-6f) << i << "," << j;
    }
  }
}

}  // namespace
}  // namespace lodex
