// The whole program, run as a user runs it: start-up order, event loop,
// acceptance, printed lines, exit status and the rows of the ntuple.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/checksum.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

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

// Runs a command in dir, capturing standard output and error.
Result run_in(const fs::path& dir, const std::string& command) {
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

constexpr const char* k_block_head = " Underground muons (errors: one standard deviation, statistical)";

// The lines of standard output before the block of physical estimates, which
// follows the mean-energy line.
std::vector<std::string> lines_before_block(const std::string& text) {
  std::vector<std::string> v = lines_of(text);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == k_block_head) {
      v.resize(i);
      break;
    }
  }
  return v;
}

constexpr const char* k_rock =
    "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\n";

class Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_driver_tables_" + std::to_string(::getpid()));
    fs::create_directories(tables_);
    std::ofstream(tables_ / "lodex.cmd") << k_rock;
    const Result r = run_in(tables_, std::string("'") + LODEX_TABLES_EXE + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lodex_driver_" + std::to_string(::getpid()) + "_" +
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
    return run_in(dir_, std::string("'") + LODEX_COSMIC_EXE + "'");
  }
  // The ntuple's rows as CSV lines (header first).
  std::vector<std::string> rows(const std::string& file) {
    const Result r = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + file + " --csv");
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(r.out);
  }

  static fs::path tables_;
  fs::path dir_;
};
fs::path Driver::tables_;

double value_after(const std::string& out, const std::string& label) {
  const auto p = out.find(label);
  if (p == std::string::npos) return -1.0;
  const std::string rest = out.substr(p + label.size());
  if (rest.rfind("  NaN", 0) == 0) return std::nan("");
  return std::strtod(rest.c_str(), nullptr);
}

TEST_F(Driver, NoEventsStillWritesAnEmptyNtupleAndPrintsZeroAndNaN) {
  const Result r = run(std::string(k_rock) + "DEPTH 100\nISEED 5\nOUTPUT none.hbook\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto l = lines_before_block(r.out);
  ASSERT_EQ(l.size(), 6u) << r.out;
  EXPECT_EQ(l[0], " RANLUX LUXURY LEVEL SET BY RLUXGO : 2     P=  97");
  EXPECT_EQ(l[1], " RANLUX INITIALIZED BY RLUXGO FROM SEEDS           5           0           0");
  EXPECT_EQ(l[2], " NTUPLE FILE NAME: ");
  EXPECT_EQ(l[3], " none.hbook" + std::string(70, ' '));
  EXPECT_EQ(l[4], " Estimated FLUX (g/cm-sq/s):  0.");
  EXPECT_EQ(l[5], " Estimated mean energy:  NaN");
  EXPECT_EQ(lines_of(r.out).at(6), k_block_head);
  EXPECT_NE(r.out.find("   events generated                                     0\n"), std::string::npos) << r.out;
  EXPECT_EQ(rows("none.hbook").size(), 1u);  // the header line only
}

TEST_F(Driver, ProgressLinesAtMultiplesOfAThousand) {
  for (int n : {999, 1000}) {
    SCOPED_TRACE(n);
    const Result r = run(std::string(k_rock) + "DEPTH 4\nISEED 7\nOUTPUT p.hbook\nEVENTS " + std::to_string(n) + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_before_block(r.out);
    ASSERT_EQ(l.size(), n == 1000 ? 8u : 7u) << r.out;
    EXPECT_EQ(l[4].rfind(" COSMIC FLUX =  ", 0), 0u) << l[4];
    EXPECT_NE(l[4].find("/cm-sq/s"), std::string::npos);
    if (n == 1000) {
      EXPECT_EQ(l[5], " PROCESSED  1000 EVENTS.");
    }
    EXPECT_EQ(l[l.size() - 2].rfind(" Estimated FLUX (g/cm-sq/s): ", 0), 0u);
    EXPECT_EQ(l.back().rfind(" Estimated mean energy: ", 0), 0u);
  }
}

TEST_F(Driver, StoredRowsMatchTheEstimatesAndAreReproducible) {
  const std::string cmd = std::string(k_rock) + "DEPTH 40\nEVENTS 400\nISEED 99\nOUTPUT a.hbook\n";
  const Result r1 = run(cmd);
  ASSERT_EQ(r1.status, 0) << r1.err;
  const auto rows1 = rows("a.hbook");
  ASSERT_GT(rows1.size(), 50u);
  EXPECT_EQ(rows1[0], "id,emu0,emu,x,y,z,cx,cy,cz,time,weight,nwt,ne");
  double flux = 0.0, flux_e = 0.0, flux_horizontal = 0.0;
  for (std::size_t i = 1; i < rows1.size(); ++i) {
    std::vector<double> v;
    std::istringstream in(rows1[i]);
    for (std::string f; std::getline(in, f, ',');) v.push_back(std::strtod(f.c_str(), nullptr));
    ASSERT_EQ(v.size(), 13u);
    EXPECT_EQ(v[0], 1.0);          // record type
    EXPECT_GT(v[2], 0.0);          // alive
    EXPECT_GT(v[8], 0.0);          // cz above VERTICAL 0
    EXPECT_LE(v[2], v[1]);         // loses energy
    EXPECT_NEAR(v[5], 4000.0, 40.0);  // reached the depth: 40 m of rock, in cm
    EXPECT_GT(v[9], 0.0);          // transit time
    flux += v[10] / 400.0;
    flux_e += v[10] * v[2] / 400.0;
    flux_horizontal += v[10] * v[8];
  }
  EXPECT_NEAR(value_after(r1.out, "Estimated FLUX (g/cm-sq/s):"), flux, 1e-5 * flux);
  EXPECT_NEAR(value_after(r1.out, "Estimated mean energy:"), flux_e / flux, 1e-4 * flux_e / flux);
  // The quoted physical fluxes: (S/2) sum(w cz) / N and (S/2) sum(w) / N,
  // within the float rounding of the stored rows and the six printed digits.
  flux_horizontal *= lodex::k_flux_per_weight / 400.0;
  EXPECT_NEAR(value_after(r1.out, "muon flux, horizontal surface, 1/(cm^2 s)"), flux_horizontal,
              1e-5 * flux_horizontal);
  EXPECT_NEAR(value_after(r1.out, "muon flux, sphere of unit cross-section, 1/(cm^2 s)"),
              lodex::k_flux_per_weight * flux, 1e-5 * lodex::k_flux_per_weight * flux);
  EXPECT_NEAR(value_after(r1.out, "muons stored"), static_cast<double>(rows1.size() - 1), 0.0);

  // Same seed, same rows; a tighter cone keeps a subset of the same muons.
  fs::rename(dir_ / "a.hbook", dir_ / "first.hbook");
  const Result r2 = run(cmd);
  ASSERT_EQ(r2.status, 0);
  EXPECT_EQ(rows("a.hbook"), rows1);
  const Result r3 = run(cmd + "VERTICAL 0.9\n");
  ASSERT_EQ(r3.status, 0);
  const auto rows3 = rows("a.hbook");
  EXPECT_LT(rows3.size(), rows1.size());
  std::size_t k = 1;
  for (std::size_t i = 1; i < rows3.size(); ++i) {
    while (k < rows1.size() && rows1[k] != rows3[i]) ++k;
    ASSERT_LT(k, rows1.size()) << "row not in the wider run: " << rows3[i];
  }
}

TEST_F(Driver, SummaryFileBesideTheNtupleRecordsTheRun) {
  const Result r = run(std::string(k_rock) + "DEPTH 40\nEVENTS 300\nISEED 77\nOUTPUT s.hbook\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir_ / "s.hbook.json");
  ASSERT_TRUE(in) << "no summary file";
  const auto j = nlohmann::json::parse(in);
  EXPECT_EQ(j["program"], "lodex_cosmic");
  EXPECT_EQ(j["status"], "complete");
  EXPECT_EQ(j["events"]["requested"], 300);
  EXPECT_EQ(j["events"]["processed"], 300);
  const auto csv = rows("s.hbook");
  EXPECT_EQ(j["rows"], csv.size() - 1);
  EXPECT_EQ(j["sums"]["stored"], csv.size() - 1);
  EXPECT_EQ(j["sums"]["N"], 300);
  EXPECT_EQ(j["seed"], 77);
  EXPECT_EQ(j["parameters"]["DEPTH"], 40.0);
  EXPECT_EQ(j["parameters"]["N_RHO"], 2.65);
  EXPECT_EQ(j["parameters"]["OUTPUT"], "s.hbook");
  EXPECT_EQ(j["sums"]["flux_per_weight"], lodex::k_flux_per_weight);
  for (const char* f : {"lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat"}) {
    EXPECT_EQ(j["tables"][f], "sha256:" + lodex::sha256_file((dir_ / f).string()).value()) << f;
  }
  EXPECT_TRUE(j["tables"]["rock_stamp"].is_null());  // none copied here
  const double printed = value_after(r.out, "muon flux, horizontal surface, 1/(cm^2 s)");
  const double recorded = j["estimates"]["flux_horizontal"]["value"].get<double>();
  EXPECT_NEAR(printed, recorded, 1e-5 * recorded);
  EXPECT_GT(j["estimates"]["flux_horizontal"]["error"].get<double>(), 0.0);
  EXPECT_GE(j["wall_seconds"].get<double>(), 0.0);
  EXPECT_FALSE(j["version"].get<std::string>().empty());
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
  }
}

TEST_F(Driver, TwoRunsMergeIntoEveryRowAndTheEstimatesOfTheSummedSums) {
  const std::string site = std::string(k_rock) + "DEPTH 40\nEVENTS 200\n";
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  for (const char* f : {"lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat"}) {
    fs::copy_file(dir_ / f, dir_ / "one" / f);
    fs::copy_file(dir_ / f, dir_ / "two" / f);
  }
  const std::string cosmic = std::string("'") + LODEX_COSMIC_EXE + "'";
  std::ofstream(dir_ / "one" / "lodex.cmd") << site << "ISEED 1\nOUTPUT r.hbook\n";
  std::ofstream(dir_ / "two" / "lodex.cmd") << site << "ISEED 2\nOUTPUT r.hbook\n";
  ASSERT_EQ(run_in(dir_ / "one", cosmic).status, 0);
  ASSERT_EQ(run_in(dir_ / "two", cosmic).status, 0);
  const std::string merge = std::string("'") + LODEX_MERGE_EXE + "'";
  const Result m = run_in(dir_, merge + " --output m.hbook one/r.hbook two/r.hbook");
  ASSERT_EQ(m.status, 0) << m.err;

  const auto one = rows("one/r.hbook"), two = rows("two/r.hbook"), merged = rows("m.hbook");
  std::vector<std::string> want(one);
  want.insert(want.end(), two.begin() + 1, two.end());
  EXPECT_EQ(merged, want);

  auto sums_of = [&](const fs::path& p) { return nlohmann::json::parse(std::ifstream(p))["sums"]; };
  const auto s1 = sums_of(dir_ / "one" / "r.hbook.json"), s2 = sums_of(dir_ / "two" / "r.hbook.json");
  const auto j = nlohmann::json::parse(std::ifstream(dir_ / "m.hbook.json"));
  EXPECT_EQ(j["sums"]["N"], 400);
  const double f = lodex::k_flux_per_weight;
  const double swc = s1["sum_w_cz"].get<double>() + s2["sum_w_cz"].get<double>();
  EXPECT_EQ(j["sums"]["sum_w_cz"].get<double>(), swc);
  EXPECT_EQ(j["estimates"]["flux_horizontal"]["value"].get<double>(), f * (swc / 400.0));
  EXPECT_EQ(j["status"], "complete");
  EXPECT_NE(m.out.find("muon flux, horizontal surface"), std::string::npos) << m.out;

  // Another depth, or the same seed again, is refused naming both files.
  fs::create_directories(dir_ / "deep");
  for (const char* f : {"lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat"}) {
    fs::copy_file(dir_ / f, dir_ / "deep" / f);
  }
  std::ofstream(dir_ / "deep" / "lodex.cmd") << std::string(k_rock) << "DEPTH 50\nEVENTS 20\nISEED 3\nOUTPUT r.hbook\n";
  ASSERT_EQ(run_in(dir_ / "deep", cosmic).status, 0);
  const Result depth = run_in(dir_, merge + " --output x.hbook one/r.hbook deep/r.hbook");
  EXPECT_EQ(depth.status, 1);
  EXPECT_NE(depth.err.find("one/r.hbook and deep/r.hbook differ in physics (DEPTH 40.0 vs 50.0)"), std::string::npos)
      << depth.err;
  const Result seed = run_in(dir_, merge + " --output x.hbook one/r.hbook two/r.hbook one/r.hbook");
  EXPECT_EQ(seed.status, 1);
  EXPECT_NE(seed.err.find("one/r.hbook and one/r.hbook share the seed 1"), std::string::npos) << seed.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.hbook"));
  EXPECT_EQ(run_in(dir_, merge + " one/r.hbook").status, 2);  // no --output
}

TEST_F(Driver, NtupleSummaryIsWeightedOnlyWithTheRunSummaryBesideIt) {
  ASSERT_EQ(run(std::string(k_rock) + "DEPTH 40\nEVENTS 300\nISEED 4\nOUTPUT w.hbook\n").status, 0);
  const std::string ntuple = std::string("'") + LODEX_NTUPLE_EXE + "' w.hbook --summary";
  const Result weighted = run_in(dir_, ntuple);
  ASSERT_EQ(weighted.status, 0) << weighted.err;
  const auto j = nlohmann::json::parse(std::ifstream(dir_ / "w.hbook.json"));
  const double flux = j["estimates"]["flux_horizontal"]["value"].get<double>();
  EXPECT_NEAR(value_after(weighted.out, "muon flux, horizontal surface, 1/(cm^2 s)"), flux, 1e-5 * flux);
  EXPECT_NE(weighted.out.find("run summary w.hbook.json: lodex_cosmic"), std::string::npos) << weighted.out;
  // The weighted median energy lies inside the stored energies and differs
  // from the unweighted mean of the table below it.
  const auto q = weighted.out.find("   energy, GeV");
  ASSERT_NE(q, std::string::npos) << weighted.out;
  std::istringstream qs(weighted.out.substr(q + 14));
  double q05, q16, q50, q84, q95;
  qs >> q05 >> q16 >> q50 >> q84 >> q95;
  EXPECT_TRUE(q05 <= q16 && q16 <= q50 && q50 <= q84 && q84 <= q95) << weighted.out;
  EXPECT_NE(weighted.out.find("   zenith angle, degrees"), std::string::npos);
  EXPECT_NE(weighted.out.find("(unweighted: each row counts once)"), std::string::npos);

  fs::remove(dir_ / "w.hbook.json");
  const Result bare = run_in(dir_, ntuple);
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_NE(bare.out.find("no run summary w.hbook.json: the figures below are unweighted"), std::string::npos)
      << bare.out;
  EXPECT_EQ(bare.out.find("muon flux"), std::string::npos);
}

TEST_F(Driver, ToolsAnswerHelpAndVersionAndTheGeneratorRefusesArguments) {
  for (const char* exe : {LODEX_COSMIC_EXE, LODEX_TABLES_EXE, LODEX_NTUPLE_EXE, LODEX_MERGE_EXE}) {
    SCOPED_TRACE(exe);
    const std::string name = fs::path(exe).filename().string();
    const Result version = run_in(dir_, std::string("'") + exe + "' --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
    const Result help = run_in(dir_, std::string("'") + exe + "' --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "lodex.cmd"));
  const Result bad = run_in(dir_, std::string("'") + LODEX_COSMIC_EXE + "' --events 10");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("usage: lodex_cosmic"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir_ / "lodex.cmd"));  // nothing created
}

TEST_F(Driver, BadCommandFileStopsBeforeAnythingElse) {
  const Result r = run(std::string(k_rock) + "EVENTS 1.5\nOUTPUT x.hbook\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("lodex.cmd line 9: EVENTS: '1.5' is not an integer"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.hbook"));
}

TEST_F(Driver, MissingTableStopsBeforeTheFirstEvent) {
  fs::remove(dir_ / "lodex-double-diff-rock.dat");
  const Result r = run(std::string(k_rock) + "DEPTH 10\nEVENTS 10\nOUTPUT x.hbook\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("lodex-double-diff-rock.dat"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.hbook"));
}

TEST_F(Driver, UncreatableNtupleStillPrintsTheEstimatesButFails) {
  const Result r = run(std::string(k_rock) + "DEPTH 10\nEVENTS 50\nOUTPUT 'no/such/dir/x.hbook'\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("  Could not make event ntuple! "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Estimated FLUX (g/cm-sq/s): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Estimated mean energy: "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no/such/dir/x.hbook"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no/such/dir/x.hbook.json"), std::string::npos) << r.err;  // nor its summary
}

TEST_F(Driver, RunWhoseNtupleCouldNotBeMadeIsRecordedAsFailed) {
  fs::create_directories(dir_ / "taken");  // OUTPUT names a directory
  const Result r = run(std::string(k_rock) + "DEPTH 10\nEVENTS 30\nISEED 8\nOUTPUT taken\n");
  EXPECT_NE(r.status, 0);
  std::ifstream in(dir_ / "taken.json");
  ASSERT_TRUE(in) << r.err;
  const auto j = nlohmann::json::parse(in);
  EXPECT_EQ(j["status"], "failed");
  EXPECT_NE(j["status_detail"].get<std::string>().find("'taken' could not be created"), std::string::npos)
      << j["status_detail"];
  EXPECT_EQ(j["rows"], 0);
  EXPECT_EQ(j["events"]["processed"], 30);
}

TEST_F(Driver, TablesForAnotherRockAreReportedAndTheRunGoesOn) {
  ASSERT_TRUE(fs::exists(tables_ / "lodex-tables.rock"));
  fs::copy_file(tables_ / "lodex-tables.rock", dir_ / "lodex-tables.rock");
  const Result same = run(std::string(k_rock) + "DEPTH 10\nEVENTS 20\nOUTPUT x.hbook\n");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.err, "");
  const Result other = run(std::string(k_rock) + "N_Z 14\nDEPTH 10\nEVENTS 20\nOUTPUT x.hbook\n");
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.err.find("lodex_cosmic: warning: the physics tables were made for another rock (N_Z 14 in "
                           "lodex.cmd but 11 in the tables"),
            std::string::npos)
      << other.err;
}

TEST_F(Driver, MissingCommandFileIsCreatedAndTheRunIsEmpty) {
  fs::remove(dir_ / "lodex.cmd");
  const Result r = run_in(dir_, std::string("'") + LODEX_COSMIC_EXE + "'");
  EXPECT_TRUE(fs::exists(dir_ / "lodex.cmd"));
  EXPECT_NE(r.out.find(" Estimated FLUX (g/cm-sq/s):  0."), std::string::npos) << r.out;
  // The empty command file names no output file, so the ntuple cannot be
  // made: the estimates are printed and the run reports the failure.
  EXPECT_NE(r.out.find("Could not make event ntuple!"), std::string::npos);
  EXPECT_NE(r.status, 0);
}

}  // namespace
