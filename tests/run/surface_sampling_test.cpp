// The importance-sampled draw on the tables of standard rock: the ranges it
// is built from, the rigour of the energy below which it draws nothing (no
// muon below it reaches the depth through the full transport), and of the
// early stop of muons that can no longer arrive.
#include "run/surface_sampling.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/parameters.hpp"
#include "cern/ranlux.hpp"
#include "cern/ranmar.hpp"
#include "common/ranum.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "tablegen/material.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"
#include "transport/muon_lodex.hpp"
#include "transport/muon_range.hpp"
#include "transport/muon_transport.hpp"
#include "transport/tables.hpp"

namespace {

namespace fs = std::filesystem;

// Loads the standard-rock tables (generated, written and read back like a
// run's) and sets the rock and sea-level spectrum of a run.
class StandardRock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "lodex-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    lodex::tablegen::GenerateOptions opt;
    opt.threads = 2;
    lodex::tablegen::write_tables(lodex::tablegen::generate_tables(lodex::tablegen::standard_rock(), opt), dir);
    lodex::initialize_lodex_from(dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    lodex::rock2 = {22.0f, 11.0f, 2.65f, 26.54f};
    lodex::cs_params = {1.0f, 2.7f, 0.0f, 0.0f, 0};
    ranges_ = std::make_unique<lodex::RangeTable>();
    lodex::build_range_table(*ranges_);
  }
  static void TearDownTestSuite() { ranges_.reset(); }
  static inline std::unique_ptr<lodex::RangeTable> ranges_;
};

TEST_F(StandardRock, RangesAgreeWithThePdgTable) {
  // CSDA ranges of standard rock (Groom, Mokhov, Striganov), g/cm^2; the
  // mean range under the mean total loss is the same quantity.
  struct Case {
    double e, csda;
  };
  for (const Case c : {Case{10.11, 4920.0}, Case{100.1, 4.084e4}, Case{1000.1, 2.453e5}, Case{1e4, 6.881e5}}) {
    SCOPED_TRACE(c.e);
    const double lemu = std::log10(c.e);
    EXPECT_NEAR(lodex::range_at(ranges_->mean, lemu) / c.csda, 1.0, 0.04);
    // The continuous loss alone is the least loss: its range is longer.
    EXPECT_GT(lodex::range_at(ranges_->continuous, lemu), lodex::range_at(ranges_->mean, lemu));
  }
  for (std::size_t k = 1; k < ranges_->continuous.size(); ++k) {
    ASSERT_GE(ranges_->continuous[k], ranges_->continuous[k - 1]);
    ASSERT_GE(ranges_->mean[k], ranges_->mean[k - 1]);
  }
}

// Carries a muon of energy e and direction cosine cz (azimuth phi) down to
// depth_mwe; returns whether it arrives, and the depth it reached (cm).
bool arrives(double e, double cz, double phi, double depth_mwe, double& z_reached) {
  const double sz = std::sqrt(std::max(0.0, 1.0 - cz * cz));
  double x = 0, y = 0, z = 0, cx = sz * std::cos(phi), cy = sz * std::sin(phi), c = cz, t = 0;
  double emu = e, depth = depth_mwe;
  lodex::muon_transport(x, y, z, cx, cy, c, emu, depth, t);
  z_reached = z;
  return emu > 0.0;
}

TEST_F(StandardRock, NoMuonBelowTheLowestArrivingEnergyReachesTheDepth) {
  for (const double depth_mwe : {1000.0, 3000.0}) {
    SCOPED_TRACE(depth_mwe);
    const double lemu_cut = lodex::lowest_arriving_lemu(*ranges_, depth_mwe * 100.0);
    const double e_cut = std::pow(10.0, lemu_cut);
    const double depth_cm = depth_mwe * 100.0 / 2.65;
    std::int32_t seed = 777;
    ::testing::internal::CaptureStdout();
    lodex::seedinit(true, seed);
    lodex::reset_cosmic_flux_surface();

    // The plain draw, every muon below the energy carried down.
    int near = 0;
    double deepest = 0.0;
    for (int n = 0; n < 100000; ++n) {
      double e = 0, theta = 0, phi = 0, w = 0;
      lodex::muon_cosmic_flux_surface(e, theta, phi, w);
      if (e >= e_cut) continue;
      if (e > 0.5 * e_cut) ++near;
      double z = 0;
      ASSERT_FALSE(arrives(e, std::cos(theta), phi, depth_mwe, z)) << "E " << e << " cos " << std::cos(theta);
      deepest = std::max(deepest, z);
    }
    // The hardest case: vertical muons just below the energy.
    for (int n = 0; n < 400; ++n) {
      const double e = std::pow(10.0, lemu_cut - 0.1 * lodex::ranum());
      double z = 0;
      ASSERT_FALSE(arrives(e, 1.0, 0.0, depth_mwe, z)) << "E " << e;
      deepest = std::max(deepest, z);
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_GT(near, 500);  // the sample does reach up to the energy
    EXPECT_LT(deepest, depth_cm);
    std::printf("%g m.w.e.: lowest arriving energy %.0f GeV; deepest stop below it at %.3f of the depth\n",
                depth_mwe, e_cut, deepest / depth_cm);
  }
}

// The state of a muon after the transport.
struct Final {
  double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 0, e = 0, t = 0;
  bool operator==(const Final&) const = default;
};

Final transport(double e, double theta, double phi, double depth_mwe) {
  Final f{0, 0, 0, std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta), e, 0};
  double depth = depth_mwe;
  lodex::muon_transport(f.x, f.y, f.z, f.cx, f.cy, f.cz, f.e, depth, f.t);
  return f;
}

TEST_F(StandardRock, TheEarlyStopLeavesEveryArrivingMuonAsItWas) {
  // Each muon of the importance-sampled draw is carried down twice from the
  // same state of both generators, with the early stop and without it: a
  // muon that arrives without the stop must arrive with it, bit for bit the
  // same, having drawn the same deviates; a muon the stop ends must not
  // arrive without it.
  // The stop is off again when the test ends, however it ends.
  struct StopOff {
    ~StopOff() { lodex::set_unreachable_stop(nullptr); }
  } stop_off;
  auto s = std::make_unique<lodex::ImportanceSampling>();
  for (const double depth_mwe : {1000.0, 3000.0}) {
    SCOPED_TRACE(depth_mwe);
    lodex::build_surface_sampling(*s, lodex::cs_params, depth_mwe);
    std::int32_t seed = 4242;
    double e = 0, theta = 0, phi = 0, w = 0;
    ::testing::internal::CaptureStdout();  // the seeding and surface-flux lines
    lodex::seedinit(true, seed);
    lodex::ranmar_stream = lodex::Ranmar();
    lodex::muon_cosmic_flux_surface_sampled(*s, e, theta, phi, w);
    ::testing::internal::GetCapturedStdout();
    int arrived = 0, stopped = 0;
    for (int n = 0; n < 2000; ++n) {
      lodex::muon_cosmic_flux_surface_sampled(*s, e, theta, phi, w);
      const lodex::Ranlux lux = lodex::ranlux_generator;
      const lodex::Ranmar mar = lodex::ranmar_stream;

      lodex::set_unreachable_stop(ranges_.get());
      const Final with = transport(e, theta, phi, depth_mwe);
      const float next_with = lodex::ranum();
      const float gauss_with = lodex::ranmar_stream.next();

      lodex::ranlux_generator = lux;
      lodex::ranmar_stream = mar;
      lodex::set_unreachable_stop(nullptr);
      const Final without = transport(e, theta, phi, depth_mwe);
      const lodex::Ranlux lux_after = lodex::ranlux_generator;
      const lodex::Ranmar mar_after = lodex::ranmar_stream;
      const float next_without = lodex::ranum();
      const float gauss_without = lodex::ranmar_stream.next();
      lodex::ranlux_generator = lux_after;  // go on from the full transport
      lodex::ranmar_stream = mar_after;

      if (without.e > 0.0) {
        ++arrived;
        ASSERT_TRUE(with == without) << "E " << e << " cos " << std::cos(theta);
        ASSERT_EQ(next_with, next_without);
        ASSERT_EQ(gauss_with, gauss_without);
      } else {
        ASSERT_EQ(with.e, 0.0) << "E " << e << " cos " << std::cos(theta);
        if (next_with != next_without || gauss_with != gauss_without) ++stopped;
      }
    }
    // Both kinds are well represented: the stop did act, on most of the muons
    // that do not arrive.
    EXPECT_GT(arrived, 200);
    EXPECT_GT(stopped, 500);
    std::printf("%g m.w.e.: %d of 2000 drawn muons arrive; the stop ended %d of the others early\n", depth_mwe,
                arrived, stopped);
  }
}

TEST_F(StandardRock, DrawStartsAtTheLowestArrivingEnergyOfTheRun) {
  auto s = std::make_unique<lodex::ImportanceSampling>();
  const double lemu = lodex::build_surface_sampling(*s, lodex::cs_params, 3000.0);
  EXPECT_EQ(lemu, lodex::lowest_arriving_lemu(*ranges_, 3.0e5));
  EXPECT_EQ(s->lemu_cut, lemu);
  // 3 km.w.e. of standard rock: a few hundred GeV (continuous loss only over
  // 90 % of the depth), well below the ~1.5 TeV that cross it on average.
  EXPECT_GT(std::pow(10.0, lemu), 300.0);
  EXPECT_LT(std::pow(10.0, lemu), 1000.0);
}

}  // namespace
