// Sites beyond the flat overburden, run as a user runs them: a slant-depth
// map (SLANT_MAP) and a tabulated surface intensity (SURFACE_TABLE).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Result run_in(const fs::path& dir, const std::string& command) {
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}

// Standard output without the ntuple file name line, which differs by name.
std::string estimates_of(const std::string& out) {
  const auto p = out.find(" COSMIC FLUX");
  return p == std::string::npos ? std::string() : out.substr(p);
}

constexpr const char* k_rock =
    "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\n";

// Flat overburden of DEPTH 400 (m), as the driver forms it in m.w.e.
const double k_flat_mwe = 400.0 * static_cast<double>(2.65f);

class Site : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_site_tables_" + std::to_string(::getpid()));
    fs::create_directories(tables_);
    std::ofstream(tables_ / "lodex.cmd") << k_rock;
    const Result r = run_in(tables_, std::string("'") + LODEX_TABLES_EXE + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lodex_site_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* f : {"lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat"}) {
      fs::copy_file(tables_ / f, dir_ / f);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result run(const std::string& cmd_file) {
    std::ofstream(dir_ / "lodex.cmd") << cmd_file;
    return run_in(dir_, std::string("timeout 120 '") + LODEX_COSMIC_EXE + "'");
  }
  std::string csv(const std::string& file) {
    const Result r = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + file + " --csv");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  static fs::path tables_;
  fs::path dir_;
};
fs::path Site::tables_;

// A flat overburden written as a map: thickness depth / cos(theta) to 17
// digits on a 0.05 grid in cos(theta) and 45 degrees in azimuth.  On these
// nodes thickness * cos(theta) gives the flat depth back exactly.
std::string flat_map(double depth_mwe) {
  std::string text = "# flat ground\ncos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (int k = 1; k <= 20; ++k) {
    for (int a = 0; a < 360; a += 45) {
      std::snprintf(line, sizeof line, "%.2f %d %.17g\n", k / 20.0, a, depth_mwe / (k / 20.0));
      text += line;
    }
  }
  return text;
}

TEST_F(Site, FlatMapGivesExactlyTheEventsOfTheFlatDepth) {
  write("flat.map", flat_map(k_flat_mwe));
  for (const std::string sampling : {"0", "1"}) {
    SCOPED_TRACE("SAMPLING " + sampling);
    const std::string site =
        std::string(k_rock) + "DEPTH 400\nEVENTS 1500\nISEED 31\nSAMPLING " + sampling + "\n";
    const Result flat = run(site + "OUTPUT flat.hbook\n");
    ASSERT_EQ(flat.status, 0) << flat.err;
    const Result mapped = run(site + "OUTPUT mapped.hbook\nSLANT_MAP flat.map\n");
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(estimates_of(mapped.out), estimates_of(flat.out));
    const std::string rows = csv("flat.hbook");
    EXPECT_GT(rows.size(), 1000u);
    EXPECT_EQ(csv("mapped.hbook"), rows);
  }
}

TEST_F(Site, MapFaultStopsTheRunBeforeTheFirstEvent) {
  write("bad.map", "cos_zenith azimuth_deg thickness_mwe\n1 0 1000\n1 180 -3\n");
  const Result r = run(std::string(k_rock) + "DEPTH 400\nEVENTS 100\nOUTPUT bad.hbook\nSLANT_MAP bad.map\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("slant-depth map bad.map line 3: thickness_mwe -3 is negative"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.hbook"));
  EXPECT_EQ(r.out.find("PROCESSED"), std::string::npos);
  const Result missing =
      run(std::string(k_rock) + "DEPTH 400\nEVENTS 100\nOUTPUT bad.hbook\nSLANT_MAP none.map\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.map: cannot open"), std::string::npos) << missing.err;
}

TEST_F(Site, MoreMuonsArriveWhereTheRockIsThinner) {
  // Vertical depth 1060 m.w.e. for muons moving towards azimuths near 0,
  // 3 times that towards 180 degrees.
  std::string text = "cos_zenith azimuth_deg thickness_mwe\n";
  char line[128];
  for (int k = 1; k <= 10; ++k) {
    for (int a = 0; a < 360; a += 90) {
      const double scale = a == 0 ? 1.0 : a == 180 ? 3.0 : 2.0;
      std::snprintf(line, sizeof line, "%.1f %d %.17g\n", k / 10.0, a, scale * k_flat_mwe / (k / 10.0));
      text += line;
    }
  }
  write("hill.map", text);
  const Result r = run(std::string(k_rock) + "DEPTH 400\nEVENTS 20000\nISEED 3\nSAMPLING 1\nOUTPUT hill.hbook\n"
                                             "SLANT_MAP hill.map\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Weighted flux of muons moving towards cx > 0 (thin side) and cx < 0.
  std::istringstream in(csv("hill.hbook"));
  std::string l;
  std::getline(in, l);
  double thin = 0, thick = 0;
  while (std::getline(in, l)) {
    std::vector<double> v;
    std::istringstream f(l);
    for (std::string x; std::getline(f, x, ',');) v.push_back(std::strtod(x.c_str(), nullptr));
    (v[6] > 0 ? thin : thick) += v[10];
  }
  EXPECT_GT(thin, 5.0 * thick) << thin << " " << thick;
}

}  // namespace
