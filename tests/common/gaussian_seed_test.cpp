// MS_SEED: the multiple-scattering Gaussian stream (RANMAR through RNORML) of
// each job of a batch is its own, not the default stream shifted by a few
// numbers; without the line the stream starts exactly as it always has.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cern/ranmar.hpp"
#include "cern/rnorml.hpp"
#include "common/command_file.hpp"

namespace {

// Enough deviates for the first few thousand events of a deep site.
constexpr std::size_t k_deviates = 200000;
// Consecutive deviates that must not recur: three single-precision numbers
// agree by chance with odds of about 2^-60 per pair of positions.
constexpr std::size_t k_window = 3;

class GaussianSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lodex_msseed_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    lodex::rmarin(lodex::Ranmar::k_default_ijkl, 0, 0);
  }

  // The first deviates of the Gaussian stream after read_parameters has read
  // a job's command file holding `lines`.
  static std::vector<float> job_deviates(const std::string& lines) {
    // Another job's process starts with RANMAR in its default state.
    lodex::rmarin(lodex::Ranmar::k_default_ijkl, 0, 0);
    std::ofstream("lodex.cmd") << "EVENTS 0\n" << lines;
    lodex::read_parameters();
    std::vector<float> d(k_deviates);
    lodex::rnorml(d);
    return d;
  }

  std::filesystem::path dir_, old_;
};

std::uint64_t window_key(const std::vector<float>& d, std::size_t i) {
  std::uint64_t key = 1469598103934665603ull;
  for (std::size_t k = 0; k < k_window; ++k) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &d[i + k], sizeof bits);
    key = (key ^ bits) * 1099511628211ull;
  }
  return key;
}

// Positions of b where a window of a's deviates recurs (at any offset).
std::size_t shared_windows(const std::vector<float>& a, const std::vector<float>& b) {
  std::unordered_set<std::uint64_t> seen;
  for (std::size_t i = 0; i + k_window <= a.size(); ++i) seen.insert(window_key(a, i));
  std::size_t shared = 0;
  for (std::size_t i = 0; i + k_window <= b.size(); ++i) shared += seen.count(window_key(b, i));
  return shared;
}

TEST_F(GaussianSeed, JobsWithTheirOwnSeedDrawNoCommonStretch) {
  // Two jobs of a batch as prepared: RANLUX seeds 1 and 2, MS_SEED the same.
  const auto a = job_deviates("ISEED 1\nMS_SEED 1\n");
  const auto b = job_deviates("ISEED 2\nMS_SEED 2\n");
  EXPECT_EQ(shared_windows(a, b), 0u);
  // Neighbouring and distant seeds alike.
  EXPECT_EQ(shared_windows(a, job_deviates("ISEED 3\nMS_SEED 900000000\n")), 0u);
  EXPECT_EQ(shared_windows(b, job_deviates("ISEED 4\nMS_SEED 0\n")), 0u);
}

TEST_F(GaussianSeed, WithoutTheLineEveryJobDrawsTheDefaultStream) {
  // The fault the keyword mends: different ISEEDs, one Gaussian stream.
  const auto a = job_deviates("ISEED 1\n");
  const auto b = job_deviates("ISEED 2\n");
  EXPECT_EQ(a, b);
  // And the default stream is RANMAR's default state, bit for bit.
  lodex::rmarin(lodex::Ranmar::k_default_ijkl, 0, 0);
  std::vector<float> fresh(k_deviates);
  lodex::rnorml(fresh);
  EXPECT_EQ(a, fresh);
}

TEST_F(GaussianSeed, SeedIsRmarinsStandardInitialisation) {
  const auto a = job_deviates("ISEED 1\nMS_SEED 12345\n");
  lodex::rmarin(12345, 0, 0);
  std::vector<float> direct(k_deviates);
  lodex::rnorml(direct);
  EXPECT_EQ(a, direct);
}

}  // namespace
