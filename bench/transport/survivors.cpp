// transport_survivors: vertical muons of one energy through a slab of
// standard rock with the transport routines; prints the survival
// probability and the mean energy of the survivors with their statistical
// errors.  A validation harness beside the benchmarks, not a timing.
//
//   transport_survivors [--energy GEV] [--depth MWE] [--muons N] [--seed S]
//                       [--tables DIR] [--spectrum EMIN]
//
// Without --tables the standard-rock tables are generated afresh with the
// table generator (as the benchmarks do); with it they are read from DIR,
// which lets one compare two table sets on the same muons (same seed).
// Defaults: 10 TeV, 6000 m.w.e., 200,000 muons, seed 12345.
//
// With --spectrum the surface energies are drawn from EMIN to 10^6 GeV on
// E^-3.7, close to the shape of the vertical sea-level spectrum above 100 GeV
// (Gaisser's formula, 0.14 E^-2.7 [1/(1 + 1.1 E/115) + 0.054/(1 + 1.1 E/850)]
// per cm^2 s sr GeV), each weighted with that intensity over the density it
// was drawn with, so that the weights vary little: the program then prints
// the vertical intensity at depth (1/(cm^2 s sr)) and the intensity-weighted
// mean energy there, with their statistical errors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "common/ranum.hpp"
#include "standard_rock_tables.hpp"
#include "transport/muon_transport.hpp"
#include "transport/tables.hpp"

namespace {

using namespace lodex;

struct Options {
  double energy = 1.0e4;  // GeV
  double depth = 6000.0;  // m.w.e.
  long muons = 200000;
  std::int32_t seed = 12345;
  std::string tables;  // empty: fresh standard-rock tables
  double spectrum_emin = 0.0;  // > 0: surface energies from the sea-level spectrum
};

double number(const char* option, const char* text) {
  char* end = nullptr;
  const double x = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(x))
    throw std::invalid_argument(std::string(option) + ": '" + text + "' is not a number");
  return x;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    if (n + 1 >= argc) throw std::invalid_argument(arg + " needs a value (see the head of survivors.cpp)");
    const char* value = argv[++n];
    if (arg == "--energy") {
      o.energy = number("--energy", value);
    } else if (arg == "--depth") {
      o.depth = number("--depth", value);
    } else if (arg == "--muons") {
      o.muons = static_cast<long>(number("--muons", value));
    } else if (arg == "--seed") {
      o.seed = static_cast<std::int32_t>(number("--seed", value));
    } else if (arg == "--tables") {
      o.tables = value;
    } else if (arg == "--spectrum") {
      o.spectrum_emin = number("--spectrum", value);
      if (!(o.spectrum_emin > 0.2 && o.spectrum_emin < 1e6))
        throw std::invalid_argument("--spectrum: EMIN must lie between 0.2 and 10^6 GeV");
    } else {
      throw std::invalid_argument("unknown option '" + arg + "'");
    }
  }
  if (!(o.energy > 0.2) || !(o.depth > 0.0) || o.muons < 1)
    throw std::invalid_argument("energy must exceed 0.2 GeV, depth and muons must be positive");
  return o;
}

// Vertical sea-level intensity, 1/(cm^2 s sr GeV) (Gaisser).
double sea_level_intensity(double e) {
  return 0.14 * std::pow(e, -2.7) * (1.0 / (1.0 + 1.1 * e / 115.0) + 0.054 / (1.0 + 1.1 * e / 850.0));
}

// Surface energies from the sea-level spectrum: vertical intensity at depth
// and its mean energy.
int run_spectrum(const Options& o) {
  // Density p(E) = (g - 1) E^-g / (E_lo^(1-g) - E_hi^(1-g)), drawn by inversion.
  constexpr double g = 3.7;
  const double e_lo = o.spectrum_emin, e_hi = 1.0e6;
  const double c_lo = std::pow(e_lo, 1.0 - g), c_hi = std::pow(e_hi, 1.0 - g);
  double sw = 0.0, sw2 = 0.0, swe = 0.0, sw2e = 0.0, swe2 = 0.0;
  long survivors = 0;
  for (long i = 0; i < o.muons; ++i) {
    const double u = static_cast<double>(ranum());
    const double e0 = std::pow(c_lo + u * (c_hi - c_lo), 1.0 / (1.0 - g));
    const double density = (g - 1.0) * std::pow(e0, -g) / (c_lo - c_hi);
    const double w = sea_level_intensity(e0) / density;
    double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 1;
    double e = e0, depth = o.depth, t = 0;
    muon_transport(x, y, z, cx, cy, cz, e, depth, t);
    if (e > 0.0) {
      ++survivors;
      sw += w;
      sw2 += w * w;
      swe += w * e;
      sw2e += w * w * e;
      swe2 += w * w * e * e;
    }
  }
  const double n = static_cast<double>(o.muons);
  const double flux = sw / n;
  const double flux_err = std::sqrt(std::max(0.0, sw2 / n - flux * flux) / n);
  std::printf("tables        %s\n", o.tables.empty() ? "standard rock, generated" : o.tables.c_str());
  std::printf("muons         %ld vertical, sea-level spectrum from %.6g GeV to 1e6 GeV, through %.6g m.w.e. "
              "of standard rock, seed %d\n",
              o.muons, o.spectrum_emin, o.depth, static_cast<int>(o.seed));
  std::printf("intensity     %.5e +- %.2e /(cm2 s sr) (%ld survivors)\n", flux, flux_err, survivors);
  if (sw > 0.0) {
    // Ratio estimator sum w e / sum w; its variance from the linearised
    // sum of w^2 (e - mean)^2.
    const double mean = swe / sw;
    const double dev2 = std::max(0.0, swe2 - 2.0 * mean * sw2e + mean * mean * sw2);
    std::printf("mean energy   %.2f +- %.2f GeV\n", mean, std::sqrt(dev2) / sw);
  }
  return EXIT_SUCCESS;
}

int run(const Options& o) {
  if (o.tables.empty()) {
    bench::load_standard_rock();
  } else {
    initialize_lodex_from(o.tables);
    bench::set_standard_rock();
  }
  std::int32_t seed = o.seed;
  ranlux_generator.rluxgo(2, seed, 0, 0, nullptr);
  if (o.spectrum_emin > 0.0) return run_spectrum(o);

  long survivors = 0;
  double sum = 0.0, sum2 = 0.0;
  for (long i = 0; i < o.muons; ++i) {
    double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 1;
    double e = o.energy, depth = o.depth, t = 0;
    muon_transport(x, y, z, cx, cy, cz, e, depth, t);
    if (e > 0.0) {
      ++survivors;
      sum += e;
      sum2 += e * e;
    }
  }
  const double n = static_cast<double>(o.muons);
  const double p = static_cast<double>(survivors) / n;
  std::printf("tables        %s\n", o.tables.empty() ? "standard rock, generated" : o.tables.c_str());
  std::printf("muons         %ld of %.6g GeV, vertical, through %.6g m.w.e. of standard rock, seed %d\n",
              o.muons, o.energy, o.depth, static_cast<int>(o.seed));
  std::printf("survival      %.5f +- %.5f\n", p, std::sqrt(p * (1.0 - p) / n));
  if (survivors > 1) {
    const double k = static_cast<double>(survivors);
    const double mean = sum / k;
    const double rms = std::sqrt(std::max(0.0, sum2 / k - mean * mean));
    std::printf("mean energy   %.2f +- %.2f GeV (rms %.1f GeV, %ld survivors)\n", mean,
                rms / std::sqrt(k - 1.0), rms, survivors);
  } else {
    std::printf("mean energy   (fewer than two survivors)\n");
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transport_survivors: %s\n", e.what());
  }
  return EXIT_FAILURE;
}
