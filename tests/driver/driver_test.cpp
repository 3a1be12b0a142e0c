// The whole program, run as a user runs it: start-up order, event loop,
// acceptance, printed lines, exit status and the rows of the ntuple.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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
  const auto l = lines_of(r.out);
  ASSERT_EQ(l.size(), 6u) << r.out;
  EXPECT_EQ(l[0], " RANLUX LUXURY LEVEL SET BY RLUXGO : 2     P=  97");
  EXPECT_EQ(l[1], " RANLUX INITIALIZED BY RLUXGO FROM SEEDS           5           0           0");
  EXPECT_EQ(l[2], " NTUPLE FILE NAME: ");
  EXPECT_EQ(l[3], " none.hbook" + std::string(70, ' '));
  EXPECT_EQ(l[4], " Estimated FLUX (g/cm-sq/s):  0.");
  EXPECT_EQ(l[5], " Estimated mean energy:  NaN");
  EXPECT_EQ(rows("none.hbook").size(), 1u);  // the header line only
}

TEST_F(Driver, ProgressLinesAtMultiplesOfAThousand) {
  for (int n : {999, 1000}) {
    SCOPED_TRACE(n);
    const Result r = run(std::string(k_rock) + "DEPTH 4\nISEED 7\nOUTPUT p.hbook\nEVENTS " + std::to_string(n) + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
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
  double flux = 0.0, flux_e = 0.0;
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
  }
  EXPECT_NEAR(value_after(r1.out, "Estimated FLUX (g/cm-sq/s):"), flux, 1e-5 * flux);
  EXPECT_NEAR(value_after(r1.out, "Estimated mean energy:"), flux_e / flux, 1e-4 * flux_e / flux);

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
  // them before the importance-sampled draw existed (the rows as lodex_ntuple
  // prints them, every value to 9 digits: exact for a 32-bit real; the file
  // itself carries the time it was written).
  const std::string pinned_out =
      " RANLUX LUXURY LEVEL SET BY RLUXGO : 2     P=  97\n"
      " RANLUX INITIALIZED BY RLUXGO FROM SEEDS          31           0           0\n"
      " NTUPLE FILE NAME: \n"
      " pin.hbook" + std::string(71, ' ') + "\n"
      " COSMIC FLUX =   3.98547769/cm-sq/s\n"
      " PROCESSED  1000 EVENTS.\n"
      " Estimated FLUX (g/cm-sq/s):  4.70561245E-07\n"
      " Estimated mean energy:  170.87737\n";
  const std::string cmd = std::string(k_rock) + "DEPTH 400\nEVENTS 1500\nISEED 31\nOUTPUT pin.hbook\n";
  for (const std::string& extra : {std::string(), std::string("SAMPLING 0\n")}) {
    SCOPED_TRACE(extra.empty() ? "no SAMPLING line" : extra);
    const Result r = run(cmd + extra);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pinned_out);
    const auto table = rows("pin.hbook");
    EXPECT_EQ(table.size(), 595u);
    EXPECT_EQ(fnv1a(joined(table)), 0xd354d5f1ae9aa8e9ull);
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
