// The surface spectra: the intensity a run draws its muons from, the
// effective cosine of a curved atmosphere and the muons' temperature
// coefficients, vectorised over numpy arrays (source/).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "common/check_parameters.hpp"
#include "common/parameters.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/surface_models.hpp"
#include "source/temperature_coefficient.hpp"

namespace lodex::python {

namespace {

// A real as the command file reads it: the shortest decimal that gives the
// double back, rounded once to single precision (strtof), as a line
// "CS_GAMMA 2.7" is read.  So 2.7 is the run's 2.70000005, and a value read
// back from a summary's parameters is the run's value to the last bit.
float single_as_read(double v) {
  if (!std::isfinite(v)) return static_cast<float>(v);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text - 1, v).ptr;
  *end = '\0';
  return std::strtof(text, nullptr);
}

// The spectrum of a model (a SURFACE_MODEL name, or MODEL 0 or 1 by
// number) with its factor, index and prompt term.  Throws ValueError for
// an unknown model and for values outside the command file's ranges,
// worded as a run words them.
CsParams spectrum(const py::object& model, double cs_a, double cs_gamma, double cs_rc) {
  CsParams p;
  if (py::isinstance<py::str>(model)) {
    const std::string name = model.cast<std::string>();
    p.surface_model = surface_model_named(name);
    if (p.surface_model == SurfaceModel::none) {
      throw py::value_error("model '" + name +
                            "' is not a surface model (gaisser, gaisser-cos-star, gccly15; MODEL 0 or 1 by number)");
    }
  } else if (PyIndex_Check(model.ptr()) && !py::isinstance<py::bool_>(model)) {
    // An integer, numpy's included.
    const py::int_ number(model);
    if (!number.equal(py::int_(0)) && !number.equal(py::int_(1))) {
      throw py::value_error("MODEL " + py::repr(number).cast<std::string>() +
                            " is no formula (0 or 1; a named model by its name)");
    }
    p.model = number.cast<std::int32_t>();
  } else {
    throw py::type_error("model must be a surface model's name (gaisser, gaisser-cos-star, gccly15) or 0 or 1");
  }
  p.cs_a = single_as_read(cs_a);
  p.cs_gamma = single_as_read(cs_gamma);
  p.cs_rc = single_as_read(cs_rc);
  const std::string faults = spectrum_value_faults(p, [](std::string_view keyword) {
    std::string name = "argument ";
    for (const char ch : keyword) name += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return name;
  });
  if (!faults.empty()) {
    std::string text = faults;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw py::value_error(text);
  }
  return p;
}

using Doubles = py::array_t<double, py::array::forcecast>;

}  // namespace

void bind_sky(py::module_& m) {
  m.def(
      "surface_flux",
      [](const Doubles& energy, const Doubles& cos_theta, const py::object& model, double cs_a, double cs_gamma,
         double cs_rc) {
        const CsParams p = spectrum(model, cs_a, cs_gamma, cs_rc);
        return py::vectorize([p](double e, double c) { return formula_flux(e, c, p); })(energy, cos_theta);
      },
      py::arg("energy_gev"), py::arg("cos_theta"), py::arg("model") = "gccly15", py::arg("cs_a") = 1.0,
      py::arg("cs_gamma") = 2.7, py::arg("cs_rc") = 0.0,
      "Differential intensity at the surface, 1/(cm^2 s sr GeV) for cs_a = 1, at energy_gev and cos_theta "
      "(numpy broadcasting), the function a run draws from: model 'gaisser', 'gaisser-cos-star', 'gccly15' "
      "(SURFACE_MODEL) or 0 or 1 (MODEL).  cs_a, cs_gamma and cs_rc are rounded to single precision as the "
      "command file reads them (the shortest decimal of the number, then to the nearest single), so the "
      "result is the run's to the last bit.  0 outside 0 < cos_theta <= 1.");

  m.def(
      "cos_theta_star",
      [](const Doubles& cos_theta) { return py::vectorize([](double c) { return cos_theta_star(c); })(cos_theta); },
      py::arg("cos_theta"),
      "Effective cosine c* of the zenith angle in a curved atmosphere (Chirkin): 1 at cos_theta 1, about 0.1035 "
      "at the horizon; for 0 <= cos_theta <= 1.");

  m.def(
      "temperature_coefficient",
      [](const Doubles& energy, const Doubles& cos_theta, const py::object& model, double cs_rc) {
        bool table = false;
        CsParams p;
        if (py::isinstance<py::str>(model) && model.cast<std::string>() == "table") {
          table = true;
        } else {
          p = spectrum(model, 1.0, 2.7, cs_rc);
        }
        const TemperatureSplit split = temperature_split(p, table);
        return py::vectorize([split](double e, double c) { return temperature_coefficient(split, e, c); })(energy,
                                                                                                           cos_theta);
      },
      py::arg("energy_gev"), py::arg("cos_theta"), py::arg("model") = "gccly15", py::arg("cs_rc") = 0.0,
      "Temperature coefficient a = (T/I) dI/dT of a surface muon at energy_gev and cos_theta (numpy "
      "broadcasting) under the run's spectrum: model as for surface_flux, or 'table' for a SURFACE_TABLE "
      "(MODEL 1 and a table take Gaisser's pion-kaon split without a prompt term); cs_rc rounded as the "
      "command file reads it.  alpha_T is its flux-weighted mean over the muons a site stores.");

  m.attr("FLUX_PER_WEIGHT") = k_flux_per_weight;
}

}  // namespace lodex::python
