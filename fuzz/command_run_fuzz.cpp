// Fuzzes a whole run on command-file text: the parsed values go through
// check_parameters and, when they pass, a few events go the road of the
// driver (surface draw, transport to depth, neutron sample, acceptance) on
// the standard-rock tables.  Any text must either be refused (InputError)
// or give finite events, stored or not: a non-finite energy, position,
// direction, time or weight traps, and a run that hangs is caught by the
// fuzzer's -timeout.
//
// The tables are generated once per process (a second or so, more under
// the sanitizers).  The surface integral is computed at the first draw of
// the process only: it is printed, and no draw depends on it.
#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "cern/ranlux.hpp"
#include "common/check_parameters.hpp"
#include "common/command_file.hpp"
#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "neutron/muon_spallation.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "tablegen/material.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"
#include "transport/muon_transport.hpp"
#include "transport/tables.hpp"

namespace {

constexpr std::int32_t k_max_events = 3;  // events per input

void load_tables_once() {
  static const bool loaded = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-run-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::filesystem::path dir = pattern;
    lodex::tablegen::GenerateOptions opt;
    opt.threads = 1;
    lodex::tablegen::write_tables(lodex::tablegen::generate_tables(lodex::tablegen::standard_rock(), opt), dir);
    lodex::initialize_lodex_from(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return true;
  }();
  (void)loaded;
}

bool all_finite(std::initializer_list<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  load_tables_once();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lodex::CommandFile cf;
  try {
    cf = lodex::parse_command_text(text, "lodex.cmd");
    lodex::check_parameters(cf.rock2, cf.cs_params, cf.cosmu_flux, cf.origin);
  } catch (const lodex::InputError&) {
    return 0;  // refused before the run: a sound answer
  }
  lodex::rock2 = cf.rock2;
  lodex::cs_params = cf.cs_params;
  lodex::cosmu_flux = cf.cosmu_flux;
  lodex::ranlux_generator.rluxgo(2, cf.iseed.value_or(lodex::k_default_iseed), 0, 0, nullptr);

  // The driver's road of one event, for the first few events of the run.
  const std::int32_t events = std::min(cf.cosmu_flux.nthrows, k_max_events);
  const double depth =
      static_cast<double>(lodex::cs_params.zel_depth) * static_cast<double>(lodex::rock2.n_rho);
  for (std::int32_t n = 1; n <= events; ++n) {
    double x0 = 0.0, y0 = 0.0, z0 = 0.0, weight = 0.0, ttime = 0.0;
    double emu0 = 0.0, theta0 = 0.0, phi0 = 0.0;
    lodex::muon_cosmic_flux_surface(emu0, theta0, phi0, weight);
    double cx0 = std::sin(theta0) * std::cos(phi0);
    double cy0 = std::sin(theta0) * std::sin(phi0);
    double cz0 = std::cos(theta0);
    double emuon = emu0;
    double depth_mwe = depth;
    double en = 0.0, neut_wt = 0.0;
    try {
      lodex::muon_transport(x0, y0, z0, cx0, cy0, cz0, emuon, depth_mwe, ttime);
      lodex::muon_spallation(emuon, en, neut_wt);
    } catch (const lodex::NonFiniteEnergy&) {
      __builtin_trap();  // checked values must never lead to a non-finite energy
    }
    // Stored or not, every event ends with finite numbers.
    if (!all_finite({emuon, weight, en, neut_wt, x0, y0, z0, cx0, cy0, cz0, ttime})) __builtin_trap();
  }
  return 0;
}
