// Run parameter blocks rock2, cs_params, cosmu_flux, outinfo.
//
// Written only by read_parameters (one exception: cosmic_flux's first draw
// writes cosmu_flux.xs_cosmic_total once); every other routine reads them.
// Members keep the order, types and widths of the run description; anything
// the command file does not set stays zero (or blank for outfile).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lodex {

// Rock overburden.
struct Rock2 {
  float n_a{};       // mean mass number
  float n_z{};       // mean atomic number (bremsstrahlung deflection)
  float n_rho{};     // density, g/cm^3
  float n_lambda{};  // radiation length, g/cm^2 (multiple scattering)
};

// Sea-level spectrum chosen by name (SURFACE_MODEL).  none leaves the choice
// to MODEL, as without the keyword; the others replace MODEL.
enum class SurfaceModel : std::int32_t { none = 0, gaisser, gaisser_cos_star, gccly15 };

// The names the command file and the variants file use, in enum order.
inline constexpr std::array<std::string_view, 3> k_surface_model_names = {"gaisser", "gaisser-cos-star", "gccly15"};

// The model of a name, or none for a name that is no model.
constexpr SurfaceModel surface_model_named(std::string_view name) {
  for (std::size_t i = 0; i < k_surface_model_names.size(); ++i) {
    if (k_surface_model_names[i] == name) return static_cast<SurfaceModel>(i + 1);
  }
  return SurfaceModel::none;
}

// The name of a model; empty for none.
constexpr std::string_view surface_model_name(SurfaceModel m) {
  const auto i = static_cast<std::size_t>(m);
  return i >= 1 && i <= k_surface_model_names.size() ? k_surface_model_names[i - 1] : std::string_view{};
}

// Surface spectrum and laboratory depth.
struct CsParams {
  float cs_a{};          // normalisation of the surface spectrum
  float cs_gamma{};      // spectral index
  float cs_rc{};         // prompt term inside the bracket of model 0
  float zel_depth{};     // vertical depth, metres of rock of density n_rho
  std::int32_t model{};  // 0 or 1 selects the parametrisation
  SurfaceModel surface_model{};  // SURFACE_MODEL; when set, model is not used
};

// Run control.
struct CosmuFlux {
  std::int32_t nthrows{};  // number of surface muons to generate
  double vertical{};       // store only if final cz > vertical
  float xs_cosmic_total{}; // integral of the surface flux, 1/(cm^2 s)
  std::int32_t sampling{}; // surface draw: 0 as plain, 1 importance-sampled
};

// Output.  outfile is exactly 80 characters, blank-filled on the right.
struct Outinfo {
  std::array<char, 80> outfile{blank_name()};

  static constexpr std::array<char, 80> blank_name() {
    std::array<char, 80> a{};
    a.fill(' ');
    return a;
  }
  // The name with its trailing blanks removed.
  std::string name() const {
    std::string_view v(outfile.data(), outfile.size());
    auto end = v.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string{} : std::string(v.substr(0, end + 1));
  }
};

// Files that describe the site beyond the flat overburden and the formula
// spectrum; an empty name leaves that part as without the file.
struct SiteFiles {
  std::string slant_map;      // SLANT_MAP: rock thickness by direction
  std::string surface_table;  // SURFACE_TABLE: tabulated surface intensity
  std::string surface_variants;  // SURFACE_VARIANTS: spectra the events are reweighted to
};

inline Rock2 rock2;
inline CsParams cs_params;
inline CosmuFlux cosmu_flux;
inline Outinfo outinfo;
inline SiteFiles site_files;

}  // namespace lodex
