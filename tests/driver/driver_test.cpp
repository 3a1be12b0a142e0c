// The whole program, run as a user runs it: start-up order, event loop,
// acceptance, printed lines, exit status and the rows of the ntuple.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/checksum.hpp"
#include "driver_support.hpp"
#include "results/run_summary.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace fs = std::filesystem;

namespace {

using lodex::test::k_rock;
using lodex::test::Result;
using lodex::test::run_in;
using lodex::test::slurp;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

constexpr const char* k_block_head = " Underground muons (errors: one standard deviation, statistical)";
// The block of a run with no event or no stored muon.
constexpr const char* k_empty_block_head = " Underground muons: nothing to estimate";

// The lines of standard output before the block of physical estimates, which
// follows the mean-energy line.
std::vector<std::string> lines_before_block(const std::string& text) {
  std::vector<std::string> v = lines_of(text);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == k_block_head || v[i] == k_empty_block_head) {
      v.resize(i);
      break;
    }
  }
  return v;
}

// Standard error without the lines every run writes at start-up: the site
// as understood and the note on tables without a stamp.
std::string without_site_lines(const std::string& err) {
  std::string kept;
  for (const std::string& l : lines_of(err)) {
    bool site = l.starts_with("lodex_cosmic: note: no lodex-tables.rock");
    for (const char* p : {"site: ", "rock: ", "spectrum: ", "draw: ", "seeds: "}) {
      site = site || l.starts_with(std::string("lodex_cosmic: ") + p);
    }
    if (!site) kept += l + "\n";
  }
  return kept;
}

class Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_driver_tables_" + std::to_string(::getpid()));
    const Result r = lodex::test::make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override { dir_ = lodex::test::test_folder("lodex_driver_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs lodex_cosmic on the command file; a run that has not ended after
  // two minutes is killed and reads as status 124.
  Result run(const std::string& cmd_file) {
    std::ofstream(dir_ / "lodex.cmd") << cmd_file;
    return run_in(dir_, std::string("timeout 120 '") + LODEX_COSMIC_EXE + "'");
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
  EXPECT_EQ(lines_of(r.out).at(6), k_empty_block_head);
  EXPECT_NE(r.out.find("   events generated                                     0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("+-"), std::string::npos) << r.out;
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
    // The neutron sample belongs to the energy at depth: weight E^0.79 *
    // 3.2e-6, energy inside the sampled 0 to 4 GeV.
    EXPECT_NEAR(v[11], std::pow(v[2], static_cast<double>(0.79f)) * 3.2e-6, 1e-6 * v[11]);
    EXPECT_GT(v[12], 0.0);
    EXPECT_LT(v[12], 4.0);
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

// lodex_ntuple weighs the rows only with the summary written for them (by
// the SHA-256 of the ntuple it records), and a summary listing numbered
// files covers all of them from the first.
TEST_F(Driver, NtupleSummaryUsesOnlyTheSummaryOfTheseRowsAndCoversNumberedFiles) {
  const std::string site = std::string(k_rock) + "DEPTH 40\nEVENTS 200\n";
  ASSERT_EQ(run(site + "ISEED 1\nOUTPUT a.hbook\n").status, 0);
  ASSERT_EQ(run(site + "ISEED 2\nOUTPUT b.hbook\n").status, 0);
  const lodex::RunSummary a = lodex::read_summary_file((dir_ / "a.hbook.json").string());
  const lodex::RunSummary b = lodex::read_summary_file((dir_ / "b.hbook.json").string());
  EXPECT_EQ(a.ntuple_sha256, lodex::ntuple_checksum((dir_ / "a.hbook").string()));
  // A merge past the file quota: its rows in m.hbook and m_2.hbook, one
  // summary beside the first.
  fs::copy_file(dir_ / "a.hbook", dir_ / "m.hbook");
  fs::copy_file(dir_ / "b.hbook", dir_ / "m_2.hbook");
  lodex::RunSummary m = a;
  m.program = "lodex_merge";
  m.has_seed = false;
  m.seeds = {1, 2};
  m.requested = m.processed = 400;
  m.parameters["EVENTS"] = 400;
  m.rows = a.rows + b.rows;
  ASSERT_TRUE(lodex::merge_run_sums(m.sums, b.sums));
  m.ntuple_files = {"elsewhere/m.hbook", "elsewhere/m_2.hbook"};  // as the merge named them
  m.ntuple_files_sha256 = {a.ntuple_sha256, b.ntuple_sha256};
  const double merged_flux = lodex::run_estimates(m.sums).flux_horizontal.value;

  struct Case {
    const char* what;
    const char* file;
    std::function<void()> spoil;
    std::string line;  // says which summary is used, or why none
    bool weighted;
  } cases[] = {
      {"own summary", "a.hbook", [] {}, "run summary a.hbook.json: lodex_cosmic", true},
      {"another run's ntuple under the name", "a.hbook",
       [&] { fs::copy_file(dir_ / "b.hbook", dir_ / "a.hbook", fs::copy_options::overwrite_existing); },
       "a.hbook is not the ntuple its summary was written for", false},
      {"summary without checksum", "a.hbook",
       [&] {
         lodex::RunSummary old = a;
         old.ntuple_sha256.clear();
         lodex::write_summary_file((dir_ / "a.hbook.json").string(), old);
       },
       "records no checksum of its ntuple (an earlier version wrote it)", true},
      {"numbered files", "m.hbook", [&] { lodex::write_summary_file((dir_ / "m.hbook.json").string(), m); },
       "rows " + std::to_string(m.rows) + " in 2 files (m.hbook, m_2.hbook)", true},
      {"numbered file replaced", "m.hbook",
       [&] {
         lodex::write_summary_file((dir_ / "m.hbook.json").string(), m);
         fs::copy_file(dir_ / "a.hbook", dir_ / "m_2.hbook", fs::copy_options::overwrite_existing);
       },
       "m_2.hbook is not the ntuple its summary was written for", false},
  };
  fs::copy_file(dir_ / "a.hbook", dir_ / "a.kept");
  fs::copy_file(dir_ / "a.hbook.json", dir_ / "a.json.kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(dir_ / "a.kept", dir_ / "a.hbook", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "a.json.kept", dir_ / "a.hbook.json", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "b.hbook", dir_ / "m_2.hbook", fs::copy_options::overwrite_existing);
    c.spoil();
    const Result r = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + c.file + " --summary");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("muon flux, horizontal surface") != std::string::npos, c.weighted) << r.out;
    if (std::string(c.file) == "m.hbook" && c.weighted) {
      EXPECT_NEAR(value_after(r.out, "muon flux, horizontal surface, 1/(cm^2 s)"), merged_flux, 1e-5 * merged_flux);
    }
  }
}

// RANLUX takes ISEED 0, -7 and no line as its default seed and ISEED
// 2147483564 as 1: the runs' rows are the same, and their summaries record
// the seed RANLUX started from, so the merge sees the shared events.  ISEED
// 2147483563 (the all-zero state) is refused before the first event.
TEST_F(Driver, SummariesRecordTheSeedRanluxStartedFrom) {
  const std::string site = std::string(k_rock) + "DEPTH 40\nEVENTS 200\n";
  const struct {
    const char* output;
    const char* seed_line;
    std::int64_t recorded;
  } cases[] = {{"none.hbook", "", 314159265},       {"zero.hbook", "ISEED 0\n", 314159265},
               {"minus.hbook", "ISEED -7\n", 314159265}, {"one.hbook", "ISEED 1\n", 1},
               {"wrapped.hbook", "ISEED 2147483564\n", 1}, {"two.hbook", "ISEED 2\n", 2}};
  std::map<std::int64_t, std::vector<std::string>> rows_of_seed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Result r = run(site + c.seed_line + "OUTPUT " + c.output + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::string(c.seed_line) == "ISEED 2147483564\n") {
      EXPECT_NE(r.err.find("ISEED 2147483564 gives RANLUX the state of the seed 1"), std::string::npos) << r.err;
    }
    const auto j = nlohmann::json::parse(slurp(dir_ / (std::string(c.output) + ".json")));
    EXPECT_EQ(j["seed"], c.recorded);
    EXPECT_EQ(j["seeds"], nlohmann::json::array({c.recorded}));
    const std::vector<std::string> csv = rows(c.output);
    EXPECT_GT(csv.size(), 1u);
    auto [it, fresh] = rows_of_seed.emplace(c.recorded, csv);
    if (!fresh) {
      EXPECT_EQ(csv, it->second) << "another stream for the seed " << c.recorded;
    }
  }
  EXPECT_NE(rows_of_seed[1], rows_of_seed[2]);
  EXPECT_NE(rows_of_seed[1], rows_of_seed[314159265]);

  const Result merged =
      run_in(dir_, std::string("'") + LODEX_MERGE_EXE + "' --output m.hbook zero.hbook minus.hbook wrapped.hbook one.hbook");
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.err.find("zero.hbook and minus.hbook share the seed 314159265"), std::string::npos) << merged.err;
  EXPECT_NE(merged.err.find("wrapped.hbook and one.hbook share the seed 1"), std::string::npos) << merged.err;
  EXPECT_FALSE(fs::exists(dir_ / "m.hbook"));

  const Result zero_state = run(site + "ISEED 2147483563\nOUTPUT x.hbook\n");
  EXPECT_EQ(zero_state.status, 1);
  EXPECT_NE(zero_state.err.find("lodex.cmd line 11: ISEED: '2147483563' starts RANLUX from an all-zero state"),
            std::string::npos)
      << zero_state.err;
  EXPECT_EQ(zero_state.out.find("Estimated"), std::string::npos) << zero_state.out;
  EXPECT_FALSE(fs::exists(dir_ / "x.hbook"));
}

namespace {

// The merge of two runs of 200 events (seeds 1 and 2) as lodex_merge would
// split it: first's rows in m.hbook, second's in m_2.hbook, and the summary
// m.hbook.json naming the files as listed.
lodex::RunSummary write_two_file_merge(const fs::path& dir, const std::string& first, const std::string& second,
                                       const std::vector<std::string>& listed) {
  const lodex::RunSummary a = lodex::read_summary_file((dir / (first + ".json")).string());
  const lodex::RunSummary b = lodex::read_summary_file((dir / (second + ".json")).string());
  fs::copy_file(dir / first, dir / "m.hbook");
  fs::copy_file(dir / second, dir / "m_2.hbook");
  lodex::RunSummary m = a;
  m.program = "lodex_merge";
  m.has_seed = false;
  m.seeds = {1, 2};
  m.requested = m.processed = 400;
  m.parameters["EVENTS"] = 400;
  m.rows = a.rows + b.rows;
  EXPECT_TRUE(lodex::merge_run_sums(m.sums, b.sums));
  m.ntuple_files = listed;
  m.ntuple_files_sha256 = {a.ntuple_sha256, b.ntuple_sha256};
  lodex::write_summary_file((dir / "m.hbook.json").string(), m);
  return m;
}

}  // namespace

// lodex_ntuple never writes over what it reads: the ntuple, its summary,
// the numbered files of a merge, through a link or as the same file; the
// input stays as it was.
TEST_F(Driver, NtupleExportsRefuseAnOutputThatIsAnInput) {
  const std::string site = std::string(k_rock) + "DEPTH 40\nEVENTS 200\n";
  ASSERT_EQ(run(site + "ISEED 1\nOUTPUT r.hbook\n").status, 0);
  ASSERT_EQ(run(site + "ISEED 2\nOUTPUT b.hbook\n").status, 0);
  // A merge over two numbered files.
  write_two_file_merge(dir_, "r.hbook", "b.hbook", {"m.hbook", "m_2.hbook"});
  fs::create_symlink("r.hbook", dir_ / "link.h5");
  fs::create_hard_link(dir_ / "r.hbook.json", dir_ / "hard.json");
  fs::create_directories(dir_ / "sub");

  const struct {
    const char* file;
    const char* option;
    const char* output;
    const char* is;
  } cases[] = {
      {"r.hbook", "--histograms", "r.hbook.json", "r.hbook.json"},
      {"r.hbook", "--histograms", "r.hbook", "r.hbook"},
      {"r.hbook", "--hdf5", "r.hbook", "r.hbook"},
      {"r.hbook", "--hdf5", "link.h5", "r.hbook"},
      {"r.hbook", "--histograms", "hard.json", "r.hbook.json"},
      {"r.hbook", "--hdf5", "sub/../r.hbook", "r.hbook"},
      {"m.hbook", "--histograms", "m_2.hbook", "m_2.hbook"},
  };
  const std::vector<std::string> kept = {"r.hbook", "r.hbook.json", "m.hbook", "m_2.hbook", "m.hbook.json"};
  std::vector<std::string> before;
  for (const std::string& f : kept) before.push_back(slurp(dir_ / f));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.output);
    const Result r =
        run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' " + c.file + " " + c.option + " " + c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("lodex_ntuple: ") + c.option + " " + c.output + " is " + c.is +
                         ", which it reads; name another output file"),
              std::string::npos)
        << r.err;
    for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(slurp(dir_ / kept[k]), before[k]) << kept[k];
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.h5"));
  }
  // Rows appended onto the summary they are read with.
  const Result appended = run_in(dir_, std::string("{ '") + LODEX_NTUPLE_EXE + "' r.hbook --csv >> r.hbook.json; }");
  EXPECT_EQ(appended.status, 1);
  EXPECT_EQ(slurp(dir_ / "r.hbook.json"), before[1]);
  EXPECT_NE(appended.err.find("standard output is r.hbook.json, which --csv reads"), std::string::npos)
      << appended.err;
  // Another name is written.
  EXPECT_EQ(run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' r.hbook --hdf5 r.h5").status, 0);
}

// --csv given the first file of a merge split over numbered files prints the
// rows of every file, as --summary and the exports read them; files that are
// not the summary's are refused instead of printing part of the rows.
TEST_F(Driver, NtupleCsvCoversTheNumberedFilesOfAMerge) {
  const std::string site = std::string(k_rock) + "DEPTH 40\nEVENTS 200\n";
  ASSERT_EQ(run(site + "ISEED 1\nOUTPUT a.hbook\n").status, 0);
  ASSERT_EQ(run(site + "ISEED 2\nOUTPUT b.hbook\n").status, 0);
  const lodex::RunSummary m = write_two_file_merge(dir_, "a.hbook", "b.hbook", {"elsewhere/m.hbook", "elsewhere/m_2.hbook"});

  std::vector<std::string> want = rows("a.hbook");
  const std::vector<std::string> second = rows("b.hbook");
  ASSERT_GT(second.size(), 1u);
  want.insert(want.end(), second.begin() + 1, second.end());  // one header line
  EXPECT_EQ(rows("m.hbook"), want);
  EXPECT_EQ(want.size(), static_cast<std::size_t>(m.rows) + 1);

  fs::copy_file(dir_ / "a.hbook", dir_ / "m_2.hbook", fs::copy_options::overwrite_existing);
  const Result r = run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' m.hbook --csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("m_2.hbook is not the ntuple its summary was written for"), std::string::npos) << r.err;
}

// A file name JSON cannot hold is refused before anything is written.
TEST_F(Driver, OutputNameThatIsNotUtf8IsRefusedBeforeTheFirstEvent) {
  const Result r = run(std::string(k_rock) + "DEPTH 40\nEVENTS 20\nOUTPUT 'r\xE9sultat.hbook'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lodex.cmd line 11: OUTPUT 'r\xE9sultat.hbook': the name is not valid UTF-8 (byte 0xE9 "
                       "at character 2)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Estimated"), std::string::npos) << r.out;
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find("sultat"), std::string::npos) << e.path();
  }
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

TEST_F(Driver, UncreatableNtupleStopsTheRunBeforeTheFirstEvent) {
  const Result r = run(std::string(k_rock) + "DEPTH 10\nEVENTS 50\nOUTPUT 'no/such/dir/x.hbook'\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("  Could not make event ntuple! "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" Estimated FLUX (g/cm-sq/s): "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no/such/dir/x.hbook"), std::string::npos) << r.err;
}

TEST_F(Driver, RunWhoseNtupleCouldNotBeMadeLeavesNoSummary) {
  fs::create_directories(dir_ / "taken");  // OUTPUT names a directory
  const Result r = run(std::string(k_rock) + "DEPTH 10\nEVENTS 30\nISEED 8\nOUTPUT taken\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("'taken' could not be created"), std::string::npos) << r.err;
  // The run stopped before its first event: there is nothing to summarise.
  EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "taken.json"));
}

TEST_F(Driver, TablesForAnotherRockStopTheRunBeforeItsFirstEvent) {
  ASSERT_TRUE(fs::exists(tables_ / "lodex-tables.rock"));
  fs::copy_file(tables_ / "lodex-tables.rock", dir_ / "lodex-tables.rock");
  const Result same = run(std::string(k_rock) + "DEPTH 10\nEVENTS 20\nOUTPUT x.hbook\n");
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.err.find("warning"), std::string::npos) << same.err;
  EXPECT_EQ(same.err.find("note"), std::string::npos) << same.err;
  EXPECT_NE(same.err.find("lodex_cosmic: rock: N_Z 11, N_A 22, N_RHO 2.65 g/cm3, N_LAMBDA 26.54 g/cm2; tables: "
                          "standard rock"),
            std::string::npos)
      << same.err;
  fs::remove(dir_ / "x.hbook");
  fs::remove(dir_ / "x.hbook.json");
  const Result other = run(std::string(k_rock) + "N_Z 14\nDEPTH 10\nEVENTS 20\nOUTPUT x.hbook\n");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("lodex_cosmic: the physics tables in this folder were made for another rock"),
            std::string::npos)
      << other.err;
  EXPECT_NE(other.err.find("lodex.cmd line 9: N_Z 14, but lodex-tables.rock says N_Z 11"), std::string::npos)
      << other.err;
  EXPECT_EQ(other.out.find("COSMIC FLUX"), std::string::npos) << other.out;
  EXPECT_FALSE(fs::exists(dir_ / "x.hbook"));
}

TEST_F(Driver, MissingCommandFileIsCreatedAndTheRunIsEmpty) {
  fs::remove(dir_ / "lodex.cmd");
  const Result r = run_in(dir_, std::string("'") + LODEX_COSMIC_EXE + "'");
  EXPECT_TRUE(fs::exists(dir_ / "lodex.cmd"));
  // The empty command file names no output file, so the ntuple cannot be
  // made: the run reports the failure before its (zero) events.
  EXPECT_NE(r.out.find("Could not make event ntuple!"), std::string::npos);
  EXPECT_NE(r.err.find("empty file name"), std::string::npos) << r.err;
  EXPECT_NE(r.status, 0);
}

// The rows of an ntuple as numbers, the header dropped.
std::vector<std::vector<double>> numbers(const std::vector<std::string>& csv) {
  std::vector<std::vector<double>> t;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    std::vector<double> v;
    std::istringstream in(csv[i]);
    for (std::string f; std::getline(in, f, ',');) v.push_back(std::strtod(f.c_str(), nullptr));
    t.push_back(v);
  }
  return t;
}

// The rock of k_rock without the line of one keyword.
std::string rock_without(const std::string& keyword) {
  std::string out;
  std::istringstream in(k_rock);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(keyword + " ", 0) != 0) out += l + "\n";
  }
  return out;
}

// Values that would send NaN, infinities or negative thicknesses into the
// transport stop the run after the command file is read, before the tables
// are read or the ntuple is created; none of them may make it hang.
TEST_F(Driver, BadRunValuesStopTheRunBeforeAnythingIsOpened) {
  const std::string run_lines = "DEPTH 100\nEVENTS 20\nISEED 3\nOUTPUT x.hbook\n";
  const struct {
    const char* name;
    std::string cmd;
    std::string message;
  } cases[] = {
      {"radiation length not set", rock_without("N_LAMBDA") + run_lines,
       "check_parameters: lodex.cmd (not set): N_LAMBDA 0: the radiation length of the rock (g/cm2) must lie "
       "between 1e-3 and 1e6"},
      {"radiation length 0", k_rock + run_lines + "N_LAMBDA 0\n",
       "check_parameters: lodex.cmd line 13: N_LAMBDA 0: the radiation length"},
      {"radiation length negative", k_rock + run_lines + "N_LAMBDA -26.54\n",
       "check_parameters: lodex.cmd line 13: N_LAMBDA -26.54: the radiation length"},
      {"density not set", rock_without("N_RHO") + run_lines,
       "check_parameters: lodex.cmd (not set): N_RHO 0: the rock density (g/cm3) must lie between 1e-6 "
       "and 1e6"},
      {"density 0", k_rock + run_lines + "N_RHO 0\n", "check_parameters: lodex.cmd line 13: N_RHO 0: "},
      {"depth negative", k_rock + run_lines + "DEPTH -10\n",
       "check_parameters: lodex.cmd line 13: DEPTH -10: the depth (metres of rock) must be 0 or a finite number "
       "from 1e-6 on"},
      {"normalisation negative", k_rock + run_lines + "CS_A -1\n",
       "check_parameters: lodex.cmd line 13: CS_A -1: the normalisation of the surface spectrum must be a finite "
       "number, 0 or more"},
      {"events negative", k_rock + run_lines + "EVENTS -5\n",
       "check_parameters: lodex.cmd line 13: EVENTS -5: the number of events cannot be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.cmd);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 124) << "the run hung";
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("NTUPLE FILE NAME"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "x.hbook"));
  }
}

// Legal values that are almost certainly a slip: one warning line on
// standard error, and the run goes on as specified.
TEST_F(Driver, SlipsAreReportedAndTheRunGoesOn) {
  const std::string site = std::string(k_rock) + "DEPTH 10\nEVENTS 30\nISEED 3\nOUTPUT x.hbook\n";
  const struct {
    const char* name;
    std::string extra;
    std::string warning;  // on standard error; empty: none
    std::string file;     // the ntuple written
    int rows;             // rows expected, -1: some
  } cases[] = {
      {"model 7", "MODEL 7\n",
       "check_parameters: warning: lodex.cmd line 13: MODEL 7 selects no surface spectrum (0 and 1 do): every "
       "weight, and the flux, will be 0\n",
       "x.hbook", -1},
      {"vertical 1", "VERTICAL 1\n",
       "check_parameters: warning: lodex.cmd line 13: VERTICAL 1: no muon can be stored, since a direction "
       "cosine never exceeds 1\n",
       "x.hbook", 0},
      {"seed 0", "ISEED 0\n",
       "read_parameters: warning: lodex.cmd line 13: ISEED 0 is not positive: RANLUX takes its default seed "
       "314159265 instead\n",
       "x.hbook", -1},
      {"keyword in lower case", "depth 1000\n",
       "read_parameters: warning: lodex.cmd line 13: 'depth 1000' matches no keyword and is ignored; it "
       "resembles DEPTH (keywords are upper case)\n",
       "x.hbook", -1},
      {"keyword misspelt", "DEPHT 1000\n",
       "read_parameters: warning: lodex.cmd line 13: 'DEPHT 1000' matches no keyword and is ignored; it "
       "resembles DEPTH\n",
       "x.hbook", -1},
      {"output cut at a slash", "OUTPUT sub/a.hbook\n",
       "read_parameters: warning: lodex.cmd line 13: OUTPUT: the name ends at a '/' and reads 'sub', not "
       "'sub/a.hbook'; write it in apostrophes: OUTPUT 'sub/a.hbook'\n",
       "sub", -1},
      {"deepest depth", "DEPTH 1e30\n", "", "x.hbook", 0},
      {"rising spectrum", "CS_GAMMA -3\n", "", "x.hbook", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "x.hbook");
    const Result r = run(site + c.extra);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_site_lines(r.err), c.warning);
    const auto table = numbers(rows(c.file));
    if (c.rows >= 0) {
      EXPECT_EQ(table.size(), static_cast<std::size_t>(c.rows));
    } else {
      EXPECT_GT(table.size(), 0u);
    }
    if (c.extra == "MODEL 7\n") {
      for (const auto& v : table) EXPECT_EQ(v[10], 0.0);  // every weight 0
      EXPECT_NE(r.out.find(" Estimated FLUX (g/cm-sq/s):  0.\n"), std::string::npos) << r.out;
    }
    if (c.extra == "ISEED 0\n") {
      EXPECT_NE(r.out.find(" RANLUX INITIALIZED BY RLUXGO FROM DEFAULT SEED\n"), std::string::npos) << r.out;
    }
  }
}

// VERTICAL is a strict cut.  At depth 0 a muon keeps its surface cosine
// cz = cos(acos(u)), which for many deviates u is u itself: for such a row
// VERTICAL set to the row's cz, written out exactly, must drop that row and
// keep every row above it.
TEST_F(Driver, VerticalIsAStrictCut) {
  const std::string site = std::string(k_rock) + "DEPTH 0\nEVENTS 40\nISEED 11\nOUTPUT v.hbook\n";
  ASSERT_EQ(run(site + "VERTICAL -2\n").status, 0);
  const auto all = numbers(rows("v.hbook"));
  ASSERT_GT(all.size(), 30u);
  double cut = -1.0;
  for (const auto& v : all) {
    const double cz = static_cast<double>(static_cast<float>(v[8]));
    if (std::cos(std::acos(cz)) == cz) {
      cut = cz;
      break;
    }
  }
  ASSERT_GT(cut, 0.0) << "no row keeps its deviate as its cosine";
  char line[96];
  std::snprintf(line, sizeof line, "VERTICAL %.60g\n", cut);
  ASSERT_LE(std::string(line).size(), 81u);
  ASSERT_EQ(run(site + line).status, 0);
  const auto kept = numbers(rows("v.hbook"));
  std::size_t above = 0;
  for (const auto& v : all) above += static_cast<float>(v[8]) > static_cast<float>(cut) ? 1 : 0;
  EXPECT_EQ(kept.size(), above);
  for (const auto& v : kept) EXPECT_GT(static_cast<float>(v[8]), static_cast<float>(cut));
}

// Below -1 every muon that arrives alive is stored, whatever its direction:
// a shallow site where some muons are scattered upwards.
TEST_F(Driver, VerticalBelowMinusOneStoresEverySurvivingMuon) {
  const std::string site = std::string(k_rock) + "DEPTH 0.5\nEVENTS 3000\nISEED 5\nOUTPUT w.hbook\n";
  ASSERT_EQ(run(site + "VERTICAL -1.5\n").status, 0);
  const auto all = rows("w.hbook");
  ASSERT_EQ(run(site + "VERTICAL 0\n").status, 0);
  const auto down = rows("w.hbook");
  std::size_t upward = 0;
  for (const auto& v : numbers(all)) upward += v[8] <= 0.0 ? 1 : 0;
  EXPECT_GT(upward, 0u);
  EXPECT_EQ(all.size(), down.size() + upward);
  std::size_t k = 1;
  for (std::size_t i = 1; i < down.size(); ++i) {
    while (k < all.size() && all[k] != down[i]) ++k;
    ASSERT_LT(k, all.size()) << "row not in the run below -1: " << down[i];
  }
}

// FNV-1a, 64 bits, of a text's bytes.
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST_F(Driver, PlainDrawIsTheDefaultAndUnchangedBitForBit) {
  // The lines and the ntuple rows of this seeded run as the program wrote
  // them without the importance-sampled draw (the same transport and tables,
  // the sampling code absent; the rows as lodex_ntuple prints them, every
  // value to 9 digits: exact for a 32-bit real; the file itself carries the
  // time it was written).  A change of the tables or of the transport moves
  // these figures, and they are then taken again from such a build.
  const std::string pinned_out =
      " RANLUX LUXURY LEVEL SET BY RLUXGO : 2     P=  97\n"
      " RANLUX INITIALIZED BY RLUXGO FROM SEEDS          31           0           0\n"
      " NTUPLE FILE NAME: \n"
      " pin.hbook" + std::string(71, ' ') + "\n"
      " COSMIC FLUX =   3.98547769/cm-sq/s\n"
      " PROCESSED  1000 EVENTS.\n"
      " Estimated FLUX (g/cm-sq/s):  4.6361271E-07\n"
      " Estimated mean energy:  179.384456\n";
  const std::string cmd = std::string(k_rock) + "DEPTH 400\nEVENTS 1500\nISEED 31\nOUTPUT pin.hbook\n";
  for (const std::string& extra : {std::string(), std::string("SAMPLING 0\n")}) {
    SCOPED_TRACE(extra.empty() ? "no SAMPLING line" : extra);
    const Result r = run(cmd + extra);
    ASSERT_EQ(r.status, 0) << r.err;
    // The lines up to the two estimates, the block of estimates after them.
    EXPECT_EQ(r.out.substr(0, pinned_out.size()), pinned_out);
    EXPECT_EQ(r.out.find("SAMPLING"), std::string::npos);
    const auto table = rows("pin.hbook");
    EXPECT_EQ(table.size(), 600u);
    EXPECT_EQ(fnv1a(joined(table)), 0xb6c2bc715c2e9a28ull);
  }
}

// Per-event mean and its error of the flux through a horizontal surface,
// sum(weight cz) / N, from the rows of an ntuple.
struct Flux {
  double value = 0, error = 0;
  double lowest_emu0 = 1e300;
  double weight_sum = 0;
};
Flux horizontal_flux(const std::vector<std::string>& rows, double events) {
  double s = 0, s2 = 0;
  Flux f;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::vector<double> v;
    std::istringstream in(rows[i]);
    for (std::string x; std::getline(in, x, ',');) v.push_back(std::strtod(x.c_str(), nullptr));
    const double a = v[10] * v[8];
    s += a;
    s2 += a * a;
    f.lowest_emu0 = std::min(f.lowest_emu0, v[1]);
    f.weight_sum += v[10];
  }
  f.value = s / events;
  f.error = std::sqrt((s2 / events - f.value * f.value) / events);
  return f;
}

TEST_F(Driver, ImportanceSampledRunSaysSoAndAgreesWithThePlainDraw) {
  const std::string site = std::string(k_rock) + "DEPTH 400\nISEED 8\nOUTPUT s.hbook\n";
  const Result plain = run(site + "EVENTS 4000\n");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Flux f0 = horizontal_flux(rows("s.hbook"), 4000);
  const Result sampled = run(site + "EVENTS 1000\nSAMPLING 1\n");
  ASSERT_EQ(sampled.status, 0) << sampled.err;
  const auto rows1 = rows("s.hbook");
  const Flux f1 = horizontal_flux(rows1, 1000);

  const auto l = lines_of(sampled.out);
  ASSERT_GE(l.size(), 8u) << sampled.out;
  const std::string said = " SURFACE SAMPLING 1: importance-sampled draw from ";
  ASSERT_EQ(l[4].rfind(said, 0), 0u) << sampled.out;  // after the ntuple name, before the surface flux
  EXPECT_EQ(l[5].rfind(" COSMIC FLUX = ", 0), 0u);
  const double e_cut = std::strtod(l[4].c_str() + said.size(), nullptr);
  EXPECT_GT(e_cut, 100.0);
  EXPECT_GE(f1.lowest_emu0, e_cut * (1 - 1e-6));
  // The printed estimate is still the weight sum over the events.
  EXPECT_NEAR(value_after(sampled.out, "Estimated FLUX (g/cm-sq/s):"), f1.weight_sum / 1000.0, 1e-5 * f1.weight_sum / 1000.0);
  EXPECT_GT(rows1.size(), 300u);  // most importance-sampled muons arrive at 1 km.w.e.
  EXPECT_LT(std::fabs(f1.value - f0.value), 4.0 * std::hypot(f0.error, f1.error))
      << f1.value << " +- " << f1.error << " vs " << f0.value << " +- " << f0.error;
  EXPECT_LT(f1.error / f1.value, f0.error / f0.value);  // a quarter of the events, a smaller error
}

}  // namespace
