// The density of the draw under a slant-depth map: zero only below each
// direction cell's own lower energy, normalised, and drawn from as it says
// (an integral estimated from its draws with its own density is right).
#include "source/map_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex {
namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_dc = 1.0 / k_map_costh_bins;
constexpr double k_dt = 1.0 / k_map_azimuth_bins;

// Stand-ins for the ranges of the rock: a muon of E GeV crosses about
// 400 E g/cm^2 (the mean range 500 E).
double lowest_lemu(double depth) { return depth > 0.0 ? std::log10(depth / 400.0) : -1.0; }
double mean_range(double lemu) { return 500.0 * std::pow(10.0, lemu); }

// A sky of rock: thin towards the horizon on one side, thick on the other,
// a narrow thin notch, and a patch of air (no rock) at the vertical.
std::vector<double> mountain_cells() {
  std::vector<double> depth(k_map_cells);
  for (int j = 0; j < k_map_costh_bins; ++j) {
    for (int b = 0; b < k_map_azimuth_bins; ++b) {
      const double c = (j + 1) * k_dc;
      double h = c * (2e5 + 1.5e5 * std::cos(2 * k_pi * (b + 0.5) * k_dt)) / std::max(c, 0.1);
      if (b == 40 && j < 20) h = 3e3 * c;
      if (j == k_map_costh_bins - 1 && b < 3) h = 0.0;
      depth[static_cast<std::size_t>(j * k_map_azimuth_bins + b)] = h;
    }
  }
  return depth;
}

struct Sky {
  const char* name;
  std::vector<double> depth;
  float cs_a;
};

class MapDensity : public ::testing::TestWithParam<int> {
 protected:
  static std::vector<Sky> skies() {
    std::vector<double> flat(k_map_cells);
    for (int c = 0; c < k_map_cells; ++c) flat[static_cast<std::size_t>(c)] = 3e5;
    return {{"mountain", mountain_cells(), 1.0f}, {"flat", flat, 1.0f}, {"zero spectrum", mountain_cells(), 0.0f}};
  }
  // The sky of this case and its density.
  void SetUp() override {
    sky_ = skies()[static_cast<std::size_t>(GetParam())];
    const CsParams p{sky_.cs_a, 2.7f, 0.0f, 0.0f, 0};
    s_ = std::make_unique<MapSampling>();
    build_map_sampling(*s_, p, sky_.depth, lowest_lemu, mean_range);
  }
  Sky sky_;
  std::unique_ptr<MapSampling> s_;
};

TEST_P(MapDensity, ZeroOnlyBelowEachCellsLowerEnergyAndNormalised) {
  const Sky& sky = sky_;
  SCOPED_TRACE(sky.name);
  const MapSampling* s = s_.get();
  ASSERT_TRUE(s->ready);
  EXPECT_LE(s->rows, k_map_cells);
  double total = 0.0;
  for (int j = 0; j < k_map_costh_bins; ++j) {
    for (int b = 0; b < k_map_azimuth_bins; ++b) {
      const int cell = j * k_map_azimuth_bins + b;
      const double cut = std::max(lowest_lemu(sky.depth[static_cast<std::size_t>(cell)]), k_lemu_low);
      const double c = (j + 0.5) * k_dc, phi = (b + 0.5) * k_dt * 2 * k_pi;
      // Positive from the cell's lower energy up to 6, in every direction of
      // the cell (at its edges too, and a turn away).
      for (const double lemu : {cut + 1e-9, 0.5 * (cut + 6.0), 6.0 - 1e-9}) {
        for (const double fc : {1e-9, 0.5, 1.0 - 1e-9}) {
          ASSERT_GT(map_density(*s, lemu, (j + fc) * k_dc, phi + 2 * k_pi), 0.0)
              << "cell " << j << " " << b << " lemu " << lemu;
        }
      }
      ASSERT_EQ(map_density(*s, s->lemu_low - 1e-9, c, phi), 0.0);
      for (int i = 0; i < k_map_lemu_bins; ++i) {
        const double q = map_density(*s, s->lemu_low + (i + 0.5) * s->dlemu, c, phi);
        ASSERT_GE(q, 0.0);
        total += q * s->dlemu * k_dc * k_dt;
      }
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-9);
  EXPECT_EQ(map_density(*s, 3.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(map_density(*s, 3.0, 1.0 + 1e-12, 0.0), 0.0);
  // The zero of the thick cells reaches far above that of the thin ones.
  if (sky.cs_a > 0 && std::string(sky.name) == "mountain") {
    EXPECT_GT(s->lemu_cut_most - s->lemu_low, 1.5);
    EXPECT_EQ(map_density(*s, 2.5, 0.5, (20 + 0.5) * k_dt * 2 * k_pi), 0.0);  // below that cell's lower energy
  }
}

TEST_P(MapDensity, DrawsFromTheDensityItReturns) {
  // The integral of q h, for h(log10 E, cos, turn) a smooth positive
  // function, estimated as the mean of h over draws from q (q h / q with
  // the q the draw returns), against the same integral done bin by bin from
  // map_density.  A draw whose true density differs from the q it returns
  // (or from map_density) anywhere biases the estimate; the returned q is
  // also map_density at the drawn point.
  const Sky& sky = sky_;
  SCOPED_TRACE(sky.name);
  const MapSampling* s = s_.get();
  // h = (1 + c^2) (2 + sin(2 pi t)) (2 + cos(3 lemu)): its integral over a
  // bin is a product of three.
  const auto h = [](double lemu, double c, double t) {
    return (1 + c * c) * (2 + std::sin(2 * k_pi * t)) * (2 + std::cos(3 * lemu));
  };
  const auto ic = [](double c0, double c1) { return (c1 - c0) + (c1 * c1 * c1 - c0 * c0 * c0) / 3; };
  const auto it = [](double t0, double t1) {
    return 2 * (t1 - t0) + (std::cos(2 * k_pi * t0) - std::cos(2 * k_pi * t1)) / (2 * k_pi);
  };
  const auto ie = [](double l0, double l1) { return 2 * (l1 - l0) + (std::sin(3 * l1) - std::sin(3 * l0)) / 3; };
  double exact = 0.0;
  for (int j = 0; j < k_map_costh_bins; ++j) {
    const double c = (j + 0.5) * k_dc, w_c = ic(j * k_dc, (j + 1) * k_dc);
    for (int b = 0; b < k_map_azimuth_bins; ++b) {
      const double phi = (b + 0.5) * k_dt * 2 * k_pi, w_t = it(b * k_dt, (b + 1) * k_dt);
      for (int i = 0; i < k_map_lemu_bins; ++i) {
        const double l0 = s->lemu_low + i * s->dlemu;
        exact += map_density(*s, l0 + 0.5 * s->dlemu, c, phi) * w_c * w_t * ie(l0, l0 + s->dlemu);
      }
    }
  }
  std::uint64_t state = 99;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return std::max(static_cast<double>(state >> 11) * 0x1.0p-53, 1e-19);
  };
  constexpr int n = 400000;
  double sum = 0.0, sum2 = 0.0;
  for (int k = 0; k < n; ++k) {
    double lemu = 0, c = 0, phi = 0;
    const double u1 = uniform(), u2 = uniform(), u3 = uniform();
    const double q = map_draw(*s, u1, u2, u3, lemu, c, phi);
    ASSERT_TRUE(phi >= 0.0 && phi < 2 * k_pi) << phi;
    ASSERT_TRUE(c > 0.0 && c <= 1.0) << c;
    ASSERT_GT(q, 0.0);
    // The drawn point lies inside a bin: the density there is q itself.
    const double inside = map_density(*s, lemu, c, phi);
    if (inside != q) {
      ASSERT_NEAR(inside, q, 1e-12 * q) << "lemu " << lemu << " c " << c << " phi " << phi;
    }
    const double x = h(lemu, c, phi / (2 * k_pi));
    sum += x;
    sum2 += x * x;
  }
  const double mean = sum / n, error = std::sqrt((sum2 / n - mean * mean) / n);
  EXPECT_LT(std::fabs(mean - exact), 4.0 * error) << mean << " +- " << error << " vs " << exact;
  EXPECT_LT(error, 0.005 * exact);
}

INSTANTIATE_TEST_SUITE_P(Skies, MapDensity, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace lodex
