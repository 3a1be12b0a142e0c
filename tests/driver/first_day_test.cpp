// What a new user meets first: the rock defined once by the tables' stamp,
// misspelt keywords that stop the run instead of leaving a value unset, and
// samples of lodex_primaries that never share their random numbers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver_support.hpp"

namespace {

namespace fs = std::filesystem;
using lodex::test::Result;
using lodex::test::run_in;
using lodex::test::slurp;

// Standard rock, flat, 300 events: the command file the cases start from.
const std::string k_site = std::string(lodex::test::k_rock) + "DEPTH 10\nEVENTS 300\nOUTPUT x.hbook\n";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class FirstDay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_first_day_tables_" + std::to_string(::getpid()));
    const Result r = lodex::test::make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }
  void SetUp() override {
    dir_ = lodex::test::test_folder("lodex_first_day_", tables_);
    fs::copy_file(tables_ / "lodex-tables.rock", dir_ / "lodex-tables.rock");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result cosmic(const std::string& cmd) {
    std::ofstream(dir_ / "lodex.cmd") << cmd;
    return run_in(dir_, quoted(LODEX_COSMIC_EXE));
  }
  Result primaries(const std::string& args) { return run_in(dir_, quoted(LODEX_PRIMARIES_EXE) + " " + args); }
  // A run of k_site with the given seeds into name.
  void make_run(const std::string& name, int iseed, int ms_seed) {
    const Result r = cosmic(k_site + "ISEED " + std::to_string(iseed) + "\nMS_SEED " + std::to_string(ms_seed) +
                            "\nOUTPUT " + name + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Entry points (x, y, z columns) of a CSV of muons.
  std::vector<std::string> entry_points(const std::string& csv) {
    std::vector<std::string> points;
    std::ifstream in(dir_ / csv);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#' || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      std::size_t c = 0;
      for (int k = 0; k < 2; ++k) c = line.find(',', c) + 1;  // past event and pdg: x, y, z
      std::size_t e = c;
      for (int k = 0; k < 3; ++k) e = line.find(',', e) + 1;
      points.push_back(line.substr(c, e - c));
    }
    return points;
  }

  static fs::path tables_;
  fs::path dir_;
};
fs::path FirstDay::tables_;

// Every refusal names the file, the line and the value at fault, ends with
// a failure status and leaves no output behind.
TEST_F(FirstDay, RefusalsNameFileLineAndValue) {
  struct Case {
    const char* name;
    std::string cmd;         // lodex.cmd
    std::string command;     // "cosmic" for lodex_cosmic, else a shell command
    int status;
    std::vector<std::string> expected;
    bool with_run = false;   // a run x.hbook made beforehand (for lodex_primaries)
    std::string prepare;     // file to remove first
  };
  const std::string tables = quoted(LODEX_TABLES_EXE) + " --threads 2";
  const std::string prim = quoted(LODEX_PRIMARIES_EXE) + " x.hbook --plane 100 100 --events 5 --output m.csv";
  const std::vector<Case> cases = {
      {"iron under standard-rock tables",
       "N_Z 26\nN_A 55.85\nN_RHO 7.874\nN_LAMBDA 13.84\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\n"
       "DEPTH 10\nEVENTS 300\nOUTPUT x.hbook\n",
       "cosmic", 1,
       {"lodex.cmd line 1: N_Z 26, but lodex-tables.rock says N_Z 11",
        "lodex.cmd line 2: N_A 55.85, but lodex-tables.rock says N_A 22",
        "lodex.cmd line 3: N_RHO 7.874, but lodex-tables.rock says N_RHO 2.65",
        "lodex.cmd line 4: N_LAMBDA 13.84 g/cm2, but lodex-tables.rock says a radiation length of 26.542126"},
       false, ""},
      {"radiation length 5 % off", "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 27.9\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\n"
                                   "CS_RC 0\nDEPTH 10\nEVENTS 300\nOUTPUT x.hbook\n",
       "cosmic", 1,
       {"lodex.cmd line 4: N_LAMBDA 27.9 g/cm2", "(+5.1 %, more than the 1 % allowed)", "N_LAMBDA 26.542126"},
       false, ""},
      {"DEPHT", std::string(lodex::test::k_rock) + "DEPHT 1100\nEVENTS 300\nOUTPUT x.hbook\n", "cosmic", 1,
       {"lodex.cmd line 9 'DEPHT 1100' looks like DEPTH, which is not set"}, false, ""},
      {"EVENT", std::string(lodex::test::k_rock) + "DEPTH 10\nEVENT 2000\nOUTPUT x.hbook\n", "cosmic", 1,
       {"lodex.cmd line 10 'EVENT 2000' looks like EVENTS, which is not set"}, false, ""},
      {"lower-case iseed", k_site + "iseed 5\n", "cosmic", 1,
       {"lodex.cmd line 12 'iseed 5' looks like ISEED, which is not set"}, false, ""},
      {"no DEPTH", std::string(lodex::test::k_rock) + "EVENTS 300\nOUTPUT x.hbook\n", "cosmic", 1,
       {"lodex.cmd (not set): DEPTH not set", "unless SLANT_MAP names a slant-depth map"}, false, ""},
      {"missing table", k_site, "cosmic", 1,
       {"cannot open lodex-cross-sections-zel.dat: No such file or directory", "run it in this folder"}, false,
       "lodex-cross-sections-zel.dat"},
      {"lodex_tables on a misspelt N_Z", "NZ 26\nN_A 55.85\nN_RHO 7.874\n", tables, 1,
       {"lodex.cmd line 1 'NZ 26' looks like N_Z, which is not set"}, false, ""},
      {"primaries on a missing ntuple", k_site, prim, 1, {"x.hbook: no such ntuple file"}, false, ""},
  };
  const char* bad_seeds[] = {"1e3", "2.5e1", "0x10", "-1", "+5", "18446744073709551616", "", " 7", "7 "};
  std::vector<Case> all = cases;
  for (const char* s : bad_seeds) {
    all.push_back({s, k_site, prim + " --seed '" + s + "'", 2, {std::string("--seed: '") + s + "' is not a decimal"},
                   true, ""});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.with_run) {
      const Result r = cosmic(k_site);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::ofstream(dir_ / "lodex.cmd") << c.cmd;
    if (!c.prepare.empty()) fs::remove(dir_ / c.prepare);
    const std::set<std::string> before = entries(dir_);
    const Result r = run_in(dir_, c.command == "cosmic" ? quoted(LODEX_COSMIC_EXE) : c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
    std::set<std::string> after = entries(dir_);
    after.erase("stdout.txt");
    after.erase("stderr.txt");
    std::set<std::string> expected_after = before;
    expected_after.erase("stdout.txt");
    expected_after.erase("stderr.txt");
    EXPECT_EQ(after, expected_after) << "files were written";
    EXPECT_EQ(r.out.find("COSMIC FLUX"), std::string::npos) << r.out;
  }
}

TEST_F(FirstDay, AGoodRunSaysWhatItUnderstoodAndAnEmptyOneHasNothingToEstimate) {
  const Result r = cosmic(k_site + "ISEED 77\nMS_SEED 31\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("lodex_cosmic: site: flat overburden, vertical depth 26.5 m.w.e. (DEPTH 10 m of rock of "
                       "2.65 g/cm3)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("lodex_cosmic: spectrum: MODEL 0, CS_A 1, CS_GAMMA 2.7, CS_RC 0"), std::string::npos);
  EXPECT_NE(r.err.find("lodex_cosmic: draw: SAMPLING 0 (plain), EVENTS 300, VERTICAL 0"), std::string::npos);
  EXPECT_NE(r.err.find("lodex_cosmic: seeds: ISEED 77, MS_SEED 31"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("muon flux, horizontal surface"), std::string::npos) << r.out;

  // A named sea-level model, and a seed as RANLUX takes it (the summary's).
  const Result named = cosmic(k_site + "SURFACE_MODEL gccly15\nISEED -7\nOUTPUT n.hbook\n");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.err.find("lodex_cosmic: spectrum: SURFACE_MODEL gccly15, CS_A 1, CS_GAMMA 2.7, CS_RC 0"),
            std::string::npos)
      << named.err;
  EXPECT_NE(named.err.find("lodex_cosmic: seeds: ISEED 314159265 (ISEED -7 as RANLUX takes it)"), std::string::npos)
      << named.err;

  // No stamp: said, and the run goes on.
  fs::remove(dir_ / "lodex-tables.rock");
  const Result bare = cosmic(k_site + "ISEED 78\nOUTPUT y.hbook\n");
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_NE(bare.err.find("lodex_cosmic: note: no lodex-tables.rock beside the physics tables"), std::string::npos)
      << bare.err;

  // Zero events: the two lines of the run as ever, then a block of its own.
  const Result empty = cosmic(std::string(lodex::test::k_rock) + "DEPTH 10\nEVENTS 0\nOUTPUT z.hbook\n");
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find(" Estimated FLUX (g/cm-sq/s):  0.\n Estimated mean energy:  NaN\n Underground muons: "
                           "nothing to estimate\n"),
            std::string::npos)
      << empty.out;
  EXPECT_EQ(empty.out.find("+-"), std::string::npos) << empty.out;
  EXPECT_EQ(empty.out.find("nan"), std::string::npos) << empty.out;
  // Events but no stored muon: VERTICAL keeps none.
  const Result none = cosmic(k_site + "VERTICAL 2\nOUTPUT w.hbook\n");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("nothing to estimate"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("No muon reached the laboratory"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("0 +- 0"), std::string::npos) << none.out;

  // lodex_tables warns of a radiation length the run would refuse.
  fs::create_directories(dir_ / "t");
  std::ofstream(dir_ / "t" / "lodex.cmd") << lodex::test::k_rock << "N_LAMBDA 36\n";
  const Result made = run_in(dir_ / "t", quoted(LODEX_TABLES_EXE) + " --threads 2");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find("lodex.cmd line 9: N_LAMBDA 36 differs from the radiation length of this rock, "
                          "26.542126 g/cm2"),
            std::string::npos)
      << made.err;
  EXPECT_NE(made.out.find("\nN_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.542126\n"), std::string::npos) << made.out;

  // A folder without lodex.cmd: the empty file made is named.
  fs::remove(dir_ / "lodex.cmd");
  const Result missing = run_in(dir_, quoted(LODEX_COSMIC_EXE));
  EXPECT_NE(missing.err.find("there was no lodex.cmd in this folder; an empty one was created"), std::string::npos)
      << missing.err;
}

TEST_F(FirstDay, SamplesOfDifferentRunsOrShapesShareNoRandomNumbers) {
  make_run("a.hbook", 11, 101);
  make_run("b.hbook", 12, 102);
  const auto sample = [&](const std::string& run, const std::string& shape, const std::string& out,
                          const std::string& extra = "") {
    const Result r = primaries(run + " " + shape + " --events 400 --output " + out + " " + extra);
    EXPECT_EQ(r.status, 0) << r.err;
    return entry_points(out);
  };
  const auto a = sample("a.hbook", "--plane 1000 1000", "a.csv");
  const auto b = sample("b.hbook", "--plane 1000 1000", "b.csv");
  const auto a_again = sample("a.hbook", "--plane 1000 1000", "a2.csv");
  const auto a_wide = sample("a.hbook", "--plane 1000 1001", "a3.csv");
  ASSERT_EQ(a.size(), 400u);
  ASSERT_EQ(b.size(), 400u);
  const auto shared = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
    const std::set<std::string> sx(x.begin(), x.end());
    int n = 0;
    for (const std::string& p : y) n += sx.contains(p) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(shared(a, b), 0);       // two runs: unrelated entry points
  EXPECT_EQ(a, a_again);            // the same request: the same file
  EXPECT_LT(shared(a, a_wide), 5);  // another shape: another sample
  EXPECT_EQ(slurp(dir_ / "a.csv"), slurp(dir_ / "a2.csv"));

  // The derived seed is recorded, and --seed with it repeats the file.
  const auto j = nlohmann::json::parse(slurp(dir_ / "a.csv.json"));
  const auto seed = j.at("seed").get<std::uint64_t>();
  EXPECT_NE(seed, 1u);
  EXPECT_NE(j.at("seed_from").get<std::string>().find("derived"), std::string::npos);
  EXPECT_NE(slurp(dir_ / "a.csv").find("seed " + std::to_string(seed)), std::string::npos);
  const auto again = sample("a.hbook", "--plane 1000 1000", "a4.csv", "--seed " + std::to_string(seed));
  EXPECT_EQ(again, a);
  EXPECT_EQ(nlohmann::json::parse(slurp(dir_ / "a4.csv.json")).at("seed_from"), "--seed");
  // The largest seed is a seed.
  sample("a.hbook", "--plane 1000 1000", "a5.csv", "--seed 18446744073709551615");
  EXPECT_EQ(nlohmann::json::parse(slurp(dir_ / "a5.csv.json")).at("seed").get<std::uint64_t>(),
            18446744073709551615ull);
}

}  // namespace
