// check_parameters: the run values that the transport and the surface draw
// cannot work with stop the run before anything is opened; values that are
// legal but store nothing are reported and the run goes on.
//
// What an unchecked value does: a radiation length of 0 or below makes the
// multiple-scattering widths infinite and the positions and energies NaN; a
// density of 0 makes every position and time 0/0; a negative depth gives
// loss steps of negative thickness, in which muons gain energy; a negative
// normalisation gives negative weights and a negative flux.
#include "common/check_parameters.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "common/errors.hpp"

namespace lodex {

namespace {

// The shortest text that reads back as the value.
template <typename T>
std::string shortest(T v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

struct Checker {
  std::function<std::string(std::string_view)> where;
  std::string faults;
  std::string prefix = "check_parameters: ";

  void require(bool ok, std::string_view keyword, const std::string& value, std::string_view allowed) {
    if (ok) return;
    if (!faults.empty()) faults += '\n';
    faults += prefix + where(keyword) + ": " + std::string(keyword) + " " + value + ": " +
              std::string(allowed);
  }
  void positive(float v, std::string_view keyword, std::string_view what) {
    require(std::isfinite(v) && v > 0.0f, keyword, shortest(v),
            std::string(what) + " must be a positive finite number");
  }
  // lo <= v <= hi; the bounds as the message shows them.
  void within(float v, std::string_view keyword, std::string_view what, float lo, float hi,
              std::string_view bounds) {
    require(v >= lo && v <= hi, keyword, shortest(v),
            std::string(what) + " must lie between " + std::string(bounds));
  }
};

// Ranges far wider than any matter or any measured spectrum, inside which
// the transport's and the surface draw's arithmetic stays finite: a density
// or radiation length near the ends of the single-precision range turns the
// scattering widths and the conversions to cm into infinities or NaN, a
// depth of a few 1e-38 m a step of next to no length into NaN, and an index
// beyond +-10 the intensity over 0.106 GeV to 1e6 GeV (and cos theta down to
// 1e-19 in model 1) into overflow.
constexpr float k_rho_min = 1e-6f, k_rho_max = 1e6f;        // g/cm^3
constexpr float k_lambda_min = 1e-3f, k_lambda_max = 1e6f;  // g/cm^2
constexpr float k_depth_min = 1e-6f;                        // m, unless 0
constexpr float k_gamma_max = 10.0f;                        // |cs_gamma|

// The ranges of the spectrum's factor, prompt term and index.
void check_spectrum_values(Checker& c, const CsParams& cs) {
  c.require(std::isfinite(cs.cs_a) && cs.cs_a >= 0.0f, "CS_A", shortest(cs.cs_a),
            "the normalisation of the surface spectrum must be a finite number, 0 or more");
  c.require(std::isfinite(cs.cs_rc) && cs.cs_rc >= 0.0f, "CS_RC", shortest(cs.cs_rc),
            "the prompt term of the surface spectrum must be a finite number, 0 or more");
  c.within(cs.cs_gamma, "CS_GAMMA", "the spectral index", -k_gamma_max, k_gamma_max, "-10 and 10");
}

}  // namespace

std::string spectrum_value_faults(const CsParams& cs, const std::function<std::string(std::string_view)>& where) {
  Checker c{where, {}, {}};
  check_spectrum_values(c, cs);
  return c.faults;
}

std::vector<std::string> check_parameters(const Rock2& rock, const CsParams& cs, const CosmuFlux& run,
                                          const ValueOrigin& origin, const SiteFiles& site) {
  std::vector<std::string> warnings;
  if (run.nthrows == 0) return warnings;

  Checker c{[&origin](std::string_view k) { return origin.where(k); }, {}};
  c.require(run.nthrows > 0, "EVENTS", std::to_string(run.nthrows),
            "the number of events cannot be negative");
  c.positive(rock.n_z, "N_Z", "the mean atomic number of the rock");
  c.positive(rock.n_a, "N_A", "the mean mass number of the rock");
  c.within(rock.n_rho, "N_RHO", "the rock density (g/cm3)", k_rho_min, k_rho_max, "1e-6 and 1e6");
  c.within(rock.n_lambda, "N_LAMBDA", "the radiation length of the rock (g/cm2)", k_lambda_min, k_lambda_max,
           "1e-3 and 1e6");
  // A flat site needs its depth; only a slant-depth map replaces it.
  c.require(site.slant_map.empty() == false || origin.line.contains("DEPTH"), "DEPTH", "not set",
            "the vertical depth (metres of rock) must be given (DEPTH 0 for a laboratory at the surface), "
            "unless SLANT_MAP names a slant-depth map");
  c.require(std::isfinite(cs.zel_depth) && (cs.zel_depth == 0.0f || cs.zel_depth >= k_depth_min), "DEPTH",
            shortest(cs.zel_depth), "the depth (metres of rock) must be 0 or a finite number from 1e-6 on");
  check_spectrum_values(c, cs);
  if (cs.surface_model != SurfaceModel::none && !site.surface_table.empty()) {
    c.require(false, "SURFACE_TABLE", "'" + site.surface_table + "'",
              "a surface table cannot be used with SURFACE_MODEL " +
                  std::string(surface_model_name(cs.surface_model)) + " (" + origin.where("SURFACE_MODEL") +
                  "): both give the sea-level spectrum; keep one of the two lines");
  }
  if (!c.faults.empty()) throw InputError(c.faults);

  if (cs.surface_model != SurfaceModel::none) {
    if (origin.line.contains("MODEL")) {
      warnings.push_back(origin.where("MODEL") + ": MODEL " + std::to_string(cs.model) + " is not used: SURFACE_MODEL " +
                         std::string(surface_model_name(cs.surface_model)) + " (" + origin.where("SURFACE_MODEL") +
                         ") gives the surface spectrum");
    }
  } else if (cs.model != 0 && cs.model != 1 && site.surface_table.empty()) {
    warnings.push_back(origin.where("MODEL") + ": MODEL " + std::to_string(cs.model) +
                       " selects no surface spectrum (0 and 1 do): every weight, and the flux, will be 0");
  }
  if (run.vertical >= 1.0) {
    warnings.push_back(origin.where("VERTICAL") + ": VERTICAL " + shortest(run.vertical) +
                       ": no muon can be stored, since a direction cosine never exceeds 1");
  }
  return warnings;
}

std::string surface_integral_fault(double integral, const CsParams& cs,
                                   const std::function<std::string(std::string_view)>& where) {
  if (std::isfinite(integral) && integral <= FLT_MAX) return {};
  const auto value = [&where](std::string_view keyword, const std::string& text) {
    const std::string at = where(keyword);
    return std::string(keyword) + " " + text + (at.empty() ? "" : " (" + at + ")");
  };
  std::string values;
  if (cs.surface_model != SurfaceModel::none) {
    values = value("SURFACE_MODEL", std::string(surface_model_name(cs.surface_model)));
  } else {
    values = value("MODEL", std::to_string(cs.model));
  }
  values += ", " + value("CS_A", shortest(cs.cs_a)) + ", " + value("CS_GAMMA", shortest(cs.cs_gamma));
  if (cs.surface_model != SurfaceModel::none || cs.model == 0) values += ", " + value("CS_RC", shortest(cs.cs_rc));
  std::string why = "the surface intensity of " + values + " integrates to " + shortest(integral) +
                    "/(cm2 s) over the drawn range, more than " + shortest(FLT_MAX) +
                    ", the largest single-precision number, as which the flux is printed";
  if (cs.surface_model == SurfaceModel::none && cs.model == 1 && cs.cs_gamma < 0.0f) {
    why += "; with MODEL 1 a negative CS_GAMMA makes the intensity diverge towards the horizon";
  }
  return why;
}

void check_surface_integral(double integral, const CsParams& cs, const ValueOrigin& origin) {
  const std::string why =
      surface_integral_fault(integral, cs, [&origin](std::string_view k) { return origin.where(k); });
  if (!why.empty()) throw InputError("check_parameters: " + why);
}

void check_parameters() {
  for (const std::string& w : check_parameters(rock2, cs_params, cosmu_flux, parameter_origin, site_files)) {
    std::fprintf(stderr, "check_parameters: warning: %s\n", w.c_str());
  }
}

}  // namespace lodex
