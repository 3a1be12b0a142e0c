// A full-size synthetic table set for the transport benchmarks, shaped like
// standard rock (free paths of a few thousand g/cm^2 at TeV energies,
// b0 about 2 MeV per g/cm^2), written with the table writer and loaded.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "run/parameters.hpp"
#include "transport/table_writer.hpp"
#include "transport/tables.hpp"

namespace lodex::bench {

struct BenchTables {
  Sig sig;
  Coenlo coenlo;
  Ang ang;
};

// Cumulative coefficients above v = 10^v2(i) at energy node j (E in GeV):
// bremsstrahlung and photonuclear ~ 1/v, pair production ~ 1/v^2 in v,
// knock-on electrons ~ 1/(E v^2).
inline std::unique_ptr<BenchTables> make_bench_tables() {
  auto t = std::make_unique<BenchTables>();
  for (int i = 1; i <= 81; ++i) {
    const double lg = (i - 1) * 0.1 - 1.0;
    t->coenlo.emulo(i, 6) = static_cast<float>(1.9e-3 + 0.08e-3 * std::max(lg, 0.0));
    t->coenlo.emulo(i, 5) = static_cast<float>(lg > 0 ? 1.0e-6 * (1.0 + 0.05 * lg) : 0.0);
    for (int c = 1; c <= 4; ++c) t->coenlo.emulo(i, c) = static_cast<float>(1e-7 * c);
  }
  for (int j = 1; j <= 71; ++j) {
    const double lg = (j - 1) / 10.0;
    const double e = std::pow(10.0, lg);
    const double rise = std::min(1.0, 0.3 + lg / 4.0);
    for (int i = 1; i <= 100; ++i) {
      const double lv = -(i - 1) * 0.05;
      const double inv_v = std::pow(10.0, -lv);
      const double ln_inv_v = -lv * std::log(10.0);
      t->sig.cs2(i, j, 1) = static_cast<float>(1.0e-6 * rise * ln_inv_v);
      t->sig.cs2(i, j, 2) = static_cast<float>(2.2e-7 * rise * (inv_v - 1.0));
      t->sig.cs2(i, j, 3) = static_cast<float>(4.0e-7 * ln_inv_v);
      t->sig.cs2(i, j, 4) = static_cast<float>(7.7e-5 / e * (inv_v - 1.0));
    }
  }
  for (int k = 1; k <= 61; ++k) t->ang.ema(k) = static_cast<float>((k - 1) / 10.0);
  for (int m = 1; m <= 30; ++m) t->ang.va(m) = static_cast<float>(-m / 10.0);
  for (int a = 1; a <= 50; ++a) t->ang.anga(a) = static_cast<float>(-5.0 + (a - 1) * 0.1);
  for (int k = 1; k <= 61; ++k) {
    for (int m = 1; m <= 30; ++m) {
      const double centre = -1.5 - 0.5 * (k - 1) / 10.0 + 0.3 * m / 10.0;
      for (int a = 1; a <= 50; ++a) {
        const double x = (-5.0 + (a - 1) * 0.1 - centre) / 0.3;
        t->ang.dang(a, m, k) = static_cast<float>(1.0 / (1.0 + std::exp(-x)));
      }
    }
  }
  return t;
}

// A temporary directory holding the written set.
class TableDir {
 public:
  TableDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    const auto t = make_bench_tables();
    write_table_files(path_, t->sig, t->coenlo, t->ang);
  }
  TableDir(const TableDir&) = delete;
  TableDir& operator=(const TableDir&) = delete;
  ~TableDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Standard rock for the run parameters the transport reads.
inline void set_standard_rock() {
  rock2.n_a = 22.0f;
  rock2.n_z = 11.0f;
  rock2.n_rho = 2.65f;
  rock2.n_lambda = 26.54f;
}

}  // namespace lodex::bench
