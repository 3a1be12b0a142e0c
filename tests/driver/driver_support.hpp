// Helpers shared by the driver tests: the rock of their command files, a
// command run in a folder, the tables made once per suite with lodex_tables
// and a fresh folder per test holding copies of them.
#pragma once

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

#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex::test {

constexpr const char* k_rock =
    "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\n";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command in dir, capturing standard output and error.
inline Result run_in(const std::filesystem::path& dir, const std::string& command) {
  const std::string cmd = "cd '" + dir.string() + "' && " + command + " > stdout.txt 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  return r;
}

// Makes the folder dir and the tables of k_rock in it with lodex_tables.
inline Result make_tables(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "lodex.cmd") << k_rock;
  return run_in(dir, std::string("'") + LODEX_TABLES_EXE + "'");
}

// An empty folder <prefix><pid>_<test name> under the temporary folder,
// holding copies of the tables made in tables.
inline std::filesystem::path test_folder(const std::string& prefix, const std::filesystem::path& tables) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (prefix + std::to_string(::getpid()) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* f : {"lodex-eloss-zel.dat", "lodex-double-diff-rock.dat", "lodex-cross-sections-zel.dat"}) {
    std::filesystem::copy_file(tables / f, dir / f);
  }
  return dir;
}

// The formula spectrum p as a surface table times factor: log10 E from -1 to
// 6 in steps of 0.05 and cos(theta) from 0 to 1 in steps of 0.02; at
// cos(theta) = 0 the formula's limit.  Energies from e_low only.
inline std::string spectrum_table(const CsParams& p, double e_low = 0.0, double factor = 1.0) {
  std::string text = "energy_gev cos_zenith intensity_cm2_s_sr_gev\n";
  char line[128];
  for (int i = 0; i <= 140; ++i) {
    const double e = std::pow(10.0, -1.0 + 0.05 * i);
    if (e < e_low) continue;
    for (int j = 0; j <= 50; ++j) {
      const double c = j / 50.0;
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", e, c, factor * formula_flux(e, c > 0 ? c : 1e-300, p));
      text += line;
    }
  }
  return text;
}

struct Estimate {
  double value = 0, error = -1;
};
// "label  value +- error" in the block of estimates.
inline Estimate estimate_after(const std::string& out, const std::string& label) {
  Estimate e;
  const auto p = out.find(label);
  if (p == std::string::npos) return e;
  char* end = nullptr;
  e.value = std::strtod(out.c_str() + p + label.size(), &end);
  const std::string rest(end, 4);
  if (rest == " +- ") e.error = std::strtod(end + 4, nullptr);
  return e;
}

}  // namespace lodex::test
