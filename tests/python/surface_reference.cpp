// The C++ values the module's surface functions are held to, point by
// point: reads "E c" pairs (any form strtod reads, hexadecimal included)
// from standard input and writes one value per line as a hexadecimal
// double, exact to the bit.
//
//   surface_reference flux MODEL CS_A CS_GAMMA CS_RC   formula_flux (MODEL: 0, 1 or a SURFACE_MODEL name)
//   surface_reference alpha MODEL CS_RC                temperature_coefficient ("table": a SURFACE_TABLE)
//   surface_reference star                             cos_theta_star(c) (E ignored)
//
// The CS_ values are read as the command file reads a real: strtof of the
// text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/surface_models.hpp"
#include "source/temperature_coefficient.hpp"

namespace {

lodex::CsParams model_of(const char* name) {
  lodex::CsParams p;
  if (std::strcmp(name, "0") == 0 || std::strcmp(name, "1") == 0) {
    p.model = name[0] - '0';
  } else {
    p.surface_model = lodex::surface_model_named(name);
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  lodex::CsParams p;
  lodex::TemperatureSplit split;
  if (mode == "flux" && argc == 6) {
    p = model_of(argv[2]);
    p.cs_a = std::strtof(argv[3], nullptr);
    p.cs_gamma = std::strtof(argv[4], nullptr);
    p.cs_rc = std::strtof(argv[5], nullptr);
  } else if (mode == "alpha" && argc == 4) {
    const bool table = std::strcmp(argv[2], "table") == 0;
    if (!table) p = model_of(argv[2]);
    p.cs_rc = std::strtof(argv[3], nullptr);
    split = lodex::temperature_split(p, table);
  } else if (mode != "star" || argc != 2) {
    return 2;
  }
  char e_text[64], c_text[64];
  while (std::scanf("%63s %63s", e_text, c_text) == 2) {
    const double e = std::strtod(e_text, nullptr), c = std::strtod(c_text, nullptr);
    const double v = mode == "flux"    ? lodex::formula_flux(e, c, p)
                     : mode == "alpha" ? lodex::temperature_coefficient(split, e, c)
                                       : lodex::cos_theta_star(c);
    std::printf("%a\n", v);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
