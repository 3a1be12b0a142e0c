// The parts of the extension lodex._lodex, one per concern, each adding its
// functions and classes to the module.
#pragma once

#include <pybind11/pybind11.h>

namespace lodex::python {

namespace py = pybind11;

void bind_errors(py::module_& m);  // the libraries' exceptions as ValueError and OSError
void bind_run(py::module_& m);     // open_run, Run: a run's rows and estimates
void bind_sky(py::module_& m);     // surface_flux, cos_theta_star, temperature_coefficient
void bind_maps(py::module_& m);    // SlantMap.read
void bind_cosmic(py::module_& m);  // runs in the interpreter, tables, the command file
void bind_detector(py::module_& m);  // detector muons, slant-depth maps made

}  // namespace lodex::python
