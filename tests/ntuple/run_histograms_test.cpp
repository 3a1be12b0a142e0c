// Weighted histograms of a run: bin sums of four muons worked out by hand,
// the physical values of those bins, the neutron profiles, every histogram
// integrating to the run's own flux, and the run files an export reads.
#include "ntuple/run_histograms.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../output/hbook_test_support.hpp"
#include "ntuple/run_export.hpp"

namespace lodex {
namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_c = static_cast<double>(29.979246f);  // cm/ns
// Rows hold single-precision values: sums agree with the hand-worked
// decimals to float rounding.
constexpr double k_float_tol = 1e-6;

Parent make_row(float w, float cx, float cy, float cz, float x, float y, float z, float delay, float e, float e0,
                float nwt, float ne) {
  Parent p;
  p.nt_id = 1;
  p.nt_weight = w;
  p.nt_dir[0] = cx;
  p.nt_dir[1] = cy;
  p.nt_dir[2] = cz;
  p.nt_pos[0] = x;
  p.nt_pos[1] = y;
  p.nt_pos[2] = z;
  p.nt_time = static_cast<float>(std::sqrt(double(x) * x + double(y) * y + double(z) * z) / k_c + delay);
  p.nt_emu = e;
  p.nt_emu0 = e0;
  p.nt_nweight = nwt;
  p.nt_neute = ne;
  return p;
}

// Four muons:
//   A  w 2, moving towards azimuth 0 (from 180), cz 0.8, 500 cm straight
//      down: 300 cm = 3 m off the line along its direction, delay 2 ns,
//      E 11 GeV, E0 150 GeV
//   B  w 1, vertical, 10 m down, lateral 0, delay 0.5 ns, E 2000, E0 3000
//   C  w 4, moving towards azimuth -126.87 (from 53.13), cz 0.8, 30 cm
//      along x: sqrt(900 - 10.8^2) = 27.99 cm off its line, delay 0.25 ns,
//      E 0.05 GeV (below the energy axis), E0 50
//   D  w 3, vertical like B, E 13 GeV, E0 50
// The angle of the final direction to the entry-to-end line: A 36.87
// degrees, C 111.1, B and D 0.
std::vector<Parent> four_muons() {
  return {make_row(2, 0.6f, 0, 0.8f, 0, 0, 500, 2.0f, 11, 150, 0.5f, 0.2f),
          make_row(1, 0, 0, 1, 0, 0, 1000, 0.5f, 2000, 3000, 0.1f, 1.0f),
          make_row(4, -0.36f, -0.48f, 0.8f, 30, 0, 0, 0.25f, 0.05f, 50, 0.2f, 0.3f),
          make_row(3, 0, 0, 1, 0, 0, 1000, 0.5f, 13, 50, 1.5f, 0.6f)};
}

RunHistograms filled(const std::vector<Parent>& rows) {
  RunHistograms h;
  for (const Parent& p : rows) h.fill(p);
  return h;
}

TEST(RunHistograms, BinSumsOfFourMuonsByHand) {
  const RunHistograms h = filled(four_muons());
  // Bin -1 is below the axis.  Horizontal-surface histograms add w cz
  // (A 1.6, B 1, C 3.2, D 3), intensities add w.
  struct Case {
    const char* key;
    int bin;
    double sw, sw2;
    std::int64_t entries;
  };
  const Case cases[] = {
      // log10 E on [-1, 6] by 0.1: A 1.04 -> 20, D 1.11 -> 21, B 3.30 -> 43
      {"energy", 20, 1.6, 2.56, 1},
      {"energy", 21, 3.0, 9.0, 1},
      {"energy", 43, 1.0, 1.0, 1},
      {"energy", -1, 3.2, 10.24, 1},
      // cos(zenith) on [0, 1] by 0.05; cz = 1 lies in the last bin
      {"cos_zenith", 16, 6.0, 20.0, 2},
      {"cos_zenith", 19, 4.0, 10.0, 2},
      // by 10 degrees: A, B, D come from 180, C from 53.13
      {"azimuth", 18, 5.6, 12.56, 3},
      {"azimuth", 5, 3.2, 10.24, 1},
      // log10 E0 on [-1, 6] by 0.1: A 2.18 -> 31, B 3.48 -> 44, C and D 1.70 -> 26
      {"surface_energy", 31, 1.6, 2.56, 1},
      {"surface_energy", 44, 1.0, 1.0, 1},
      {"surface_energy", 26, 6.2, 19.24, 2},
      // log10 (m) on [-4, 3] by 0.1: A 0.477 -> 44, C -0.553 -> 34, B and D 0 below
      {"lateral", 44, 1.6, 2.56, 1},
      {"lateral", 34, 3.2, 10.24, 1},
      {"lateral", -1, 4.0, 10.0, 2},
      // log10 (ns) on [-5, 2] by 0.1: A 0.301 -> 53, B and D -0.301 -> 46, C -0.602 -> 43
      {"delay", 53, 1.6, 2.56, 1},
      {"delay", 46, 4.0, 10.0, 2},
      {"delay", 43, 3.2, 10.24, 1},
      // log10 (degree) on [-4, 2.5] by 0.1: A acos(0.8) = 36.87 -> 55, C acos(-0.36) = 111.1 -> 60,
      // B and D move along their chord: 0, below
      {"chord_angle", 55, 1.6, 2.56, 1},
      {"chord_angle", 60, 3.2, 10.24, 1},
      {"chord_angle", -1, 4.0, 10.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " bin " + std::to_string(c.bin));
    const Histogram1& x = h.histogram(c.key);
    const BinSums& b = c.bin < 0 ? x.below() : x.bin(c.bin);
    EXPECT_NEAR(b.sw, c.sw, k_float_tol * c.sw);
    EXPECT_NEAR(b.sw2, c.sw2, k_float_tol * c.sw2);
    EXPECT_EQ(b.entries, c.entries);
  }
  // Every muon lands once in every histogram.
  for (const Histogram1& x : h.histograms()) {
    std::int64_t n = x.below().entries + x.above().entries;
    for (int k = 0; k < x.axis().bins; ++k) n += x.bin(k).entries;
    EXPECT_EQ(n, 4) << x.key();
  }
  // Sky map, 15 degrees by 0.1 in cos(zenith), weights w.
  EXPECT_NEAR(h.sky().cell(12, 8).sw, 2.0, k_float_tol);
  EXPECT_NEAR(h.sky().cell(12, 9).sw, 4.0, k_float_tol);
  EXPECT_NEAR(h.sky().cell(12, 9).sw2, 10.0, k_float_tol);
  EXPECT_NEAR(h.sky().cell(3, 8).sw, 4.0, k_float_tol);
}

TEST(RunHistograms, PhysicalValuesOfTheFourMuons) {
  RunSums sums;
  sums.flux_per_weight = 2.0;
  sums.events = 10;
  const Json j = filled(four_muons()).to_json(sums);
  const double scale = 2.0 / 10.0;  // f / N
  auto hist = [&](const char* key) {
    for (const auto& x : j.at("histograms")) {
      if (x.at("key") == key) return x;
    }
    ADD_FAILURE() << "no histogram " << key;
    return Json();
  };
  struct Case {
    const char* key;
    int bin;
    double value, error;
  };
  const double de20 = std::pow(10.0, 1.1) - 10.0;  // GeV, bin 20 of the energy
  const Case cases[] = {
      {"energy", 20, scale * 1.6 / de20, scale * 1.6 / de20},
      {"cos_zenith", 16, scale * 6.0 / (2 * k_pi * 0.05), scale * std::sqrt(20.0) / (2 * k_pi * 0.05)},
      {"azimuth", 18, scale * 5.6 / 10.0, scale * std::sqrt(12.56) / 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Json x = hist(c.key);
    EXPECT_NEAR(x.at("value")[c.bin].get<double>(), c.value, k_float_tol * c.value);
    EXPECT_NEAR(x.at("error")[c.bin].get<double>(), c.error, k_float_tol * c.error);
  }
  EXPECT_EQ(hist("energy").at("flux"), "horizontal surface");
  EXPECT_EQ(hist("cos_zenith").at("flux"), "sphere");
  EXPECT_EQ(hist("cos_zenith").at("unit"), "1/(cm^2 s sr)");
  EXPECT_EQ(hist("energy").at("unit"), "1/(cm^2 s GeV)");
  EXPECT_NEAR(hist("energy").at("below").at("flux").get<double>(), scale * 3.2, k_float_tol);
  // Sky cell: 15 degrees times 0.1 in cos(zenith) of solid angle.
  const double omega = 15.0 * k_pi / 180.0 * 0.1;
  EXPECT_NEAR(j.at("sky").at("value")[8][3].get<double>(), scale * 4.0 / omega, k_float_tol * scale * 4.0 / omega);

  // Neutron columns, weighted by w, in bin 8 of log10 E (A and D):
  // mean (2 y_A + 3 y_D) / 5, error sqrt(sum w^2 (y - mean)^2) / 5.
  struct Profile {
    int index;
    double mean, error;
  };
  const Profile profiles[] = {{0, 1.1, std::sqrt(2.88) / 5}, {1, 0.44, std::sqrt(0.4608) / 5}};
  for (const Profile& p : profiles) {
    const Json& x = j.at("profiles")[p.index];
    SCOPED_TRACE(x.at("column").get<std::string>());
    EXPECT_NEAR(x.at("mean")[8].get<double>(), p.mean, k_float_tol);
    EXPECT_NEAR(x.at("error")[8].get<double>(), p.error, k_float_tol);
    EXPECT_TRUE(x.at("mean")[0].is_null());  // no muon there
  }
}

TEST(RunHistograms, EveryDistributionIntegratesToTheRunFlux) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  RunSums sums;
  sums.flux_per_weight = 3.487;
  sums.events = 5000;
  RunHistograms h;
  for (int i = 0; i < 2000; ++i) {
    const double cz = u(gen), phi = 2 * k_pi * u(gen), sz = std::sqrt(1 - cz * cz);
    const Parent p = make_row(static_cast<float>(std::pow(10.0, -9 + 3 * u(gen))), static_cast<float>(sz * std::cos(phi)),
                              static_cast<float>(sz * std::sin(phi)), static_cast<float>(cz),
                              static_cast<float>(1e4 * u(gen)), static_cast<float>(1e4 * u(gen)),
                              static_cast<float>(1e5), static_cast<float>(std::pow(10.0, -6 + 9 * u(gen))),
                              static_cast<float>(std::pow(10.0, -2 + 8 * u(gen))),
                              static_cast<float>(std::pow(10.0, -1 + 7 * u(gen))), 0.0f, 0.0f);
    h.fill(p);
    sums.add_stored(static_cast<double>(p.nt_weight), static_cast<double>(p.nt_dir[2]),
                    static_cast<double>(p.nt_emu));
  }
  const RunEstimates est = run_estimates(sums);
  const Json j = h.to_json(sums);
  constexpr double k_sum_tol = 1e-12;  // the same sums in another order
  for (const auto& x : j.at("histograms")) {
    SCOPED_TRACE(x.at("key").get<std::string>());
    const auto& edges = x.at("x").at("edges");
    double integral = x.at("below").at("flux").get<double>() + x.at("above").at("flux").get<double>();
    for (std::size_t k = 0; k < x.at("value").size(); ++k) {
      double width = edges[k + 1].get<double>() - edges[k].get<double>();
      if (x.at("unit") == "1/(cm^2 s sr)") width *= 2 * k_pi;
      integral += x.at("value")[k].get<double>() * width;
    }
    const double want = x.at("flux") == "sphere" ? est.flux_sphere.value : est.flux_horizontal.value;
    EXPECT_NEAR(integral, want, k_sum_tol * want);
    EXPECT_NEAR(x.at("total_flux").get<double>(), want, k_sum_tol * want);
  }
  const Json& sky = j.at("sky");
  double integral = sky.at("outside").at("flux").get<double>();
  for (const auto& row : sky.at("value")) {
    for (const auto& v : row) integral += v.get<double>() * (15.0 * k_pi / 180.0) * 0.1;
  }
  EXPECT_NEAR(integral, est.flux_sphere.value, k_sum_tol * est.flux_sphere.value);
}

TEST(RunHistograms, AxisEdgesAndOutsideValues) {
  const HistogramAxis lin{"x", "", 0.0, 1.0, 20, false};
  const HistogramAxis log{"x", "", -1.0, 5.0, 60, true};
  struct Case {
    const HistogramAxis* axis;
    double x;
    int bin;
  };
  const Case cases[] = {{&lin, 0.0, 0},         {&lin, 1.0, 19},      {&lin, 1.0000001, 20}, {&lin, -1e-9, -1},
                        {&lin, std::nan(""), -1}, {&log, 0.0, -1},      {&log, -3.0, -1},      {&log, 0.1, 0},
                        {&log, 1e5, 59},        {&log, 2e5, 60},      {&log, 0.099, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.axis->bin_of(c.x), c.bin) << (c.axis->log ? "log " : "linear ") << c.x;
  }
  EXPECT_DOUBLE_EQ(log.edge(0), 0.1);
  EXPECT_DOUBLE_EQ(log.edge(60), 1e5);
}

TEST(RunFiles, NumberedFilesOfAMergeAreLookedForBesideTheFile) {
  RunSummary single, merged;
  merged.ntuple_files = {"elsewhere/m.hbook", "elsewhere/m_2.hbook"};
  EXPECT_EQ(ntuple_files_of("out/m.hbook", single), std::vector<std::string>{"out/m.hbook"});
  EXPECT_EQ(ntuple_files_of("out/m.hbook", merged), (std::vector<std::string>{"out/m.hbook", "out/m_2.hbook"}));
}

// A complete run of 10 events whose summary records `rows` rows.
void write_summary_of(const std::string& path, std::int64_t rows) {
  RunSummary s;
  s.program = "lodex_cosmic";
  s.version = "test";
  s.status = k_status_complete;
  s.rows = rows;
  s.requested = s.processed = s.sums.events = 10;
  s.has_seed = true;
  s.seed = 1;
  s.seeds = {1};
  s.parameters = Json{{"EVENTS", 10}};
  s.sums.flux_per_weight = 2.0;
  write_summary_file(summary_path_of(path), s);
}

// An export needs the summary of exactly these rows; without it nothing is
// written and the message names the file.
TEST(RunFiles, ExportRefusesAMissingOrForeignSummary) {
  test::TempDir tmp;
  const std::string path = tmp.file("run.hbook");
  const std::vector<Parent> rows = four_muons();
  ASSERT_GE(test::write_rows(path, rows), 0);
  try {
    open_run_files(path);
    ADD_FAILURE() << "no error without a summary";
  } catch (const SummaryError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ".json"), std::string::npos) << e.what();
  }
  write_summary_of(path, 5);
  try {
    open_run_files(path);
    ADD_FAILURE() << "no error for a summary of 5 rows";
  } catch (const SummaryError& e) {
    EXPECT_NE(std::string(e.what()).find("records 5 rows"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("holds 4"), std::string::npos) << e.what();
  }
  write_summary_of(path, 4);
  const RunFiles run = open_run_files(path);
  const std::string out = tmp.file("h.json");
  write_histograms_json(run, out);
  std::ifstream in(out);
  const Json j = Json::parse(in);
  EXPECT_EQ(j.at("rows"), 4);
  EXPECT_EQ(j.at("events"), 10);
  EXPECT_NE(j.at("estimate_block").get<std::string>().find("muons stored"), std::string::npos);
}

// The output is renamed into place, which would replace a folder entry of
// any kind: a folder or a named pipe (standing for a device) is refused,
// named, and left as it was.
TEST(RunFiles, OutputThatIsNoRegularFileIsRefused) {
  test::TempDir tmp;
  const std::string path = tmp.file("run.hbook");
  ASSERT_GE(test::write_rows(path, four_muons()), 0);
  write_summary_of(path, 4);
  const RunFiles run = open_run_files(path);
  const std::string folder = tmp.file("folder");
  const std::string pipe = tmp.file("pipe");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& out : {folder, pipe}) {
    for (bool hdf5 : {false, true}) {
      SCOPED_TRACE(out + (hdf5 ? " hdf5" : " json"));
      try {
        hdf5 ? write_hdf5(run, out) : write_histograms_json(run, out);
        ADD_FAILURE() << "no error";
      } catch (const SummaryError& e) {
        EXPECT_NE(std::string(e.what()).find(out + " exists and is not a regular file"), std::string::npos)
            << e.what();
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

}  // namespace
}  // namespace lodex
