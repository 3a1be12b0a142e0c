// lodex._lodex: the extension behind the package lodex.
#include "bindings.hpp"
#include "common/version.hpp"

PYBIND11_MODULE(_lodex, m) {
  m.doc() = "lodex: runs of lodex_cosmic into numpy, the surface spectra, slant-depth maps";
  m.attr("__version__") = lodex::lodex_version();
  // pybind11 consults a registered translator for every bound function that throws, so this
  // mapping serves the functions of all the bind calls below.
  lodex::python::bind_errors(m);
  lodex::python::bind_run(m);
  lodex::python::bind_sky(m);
  lodex::python::bind_maps(m);
  lodex::python::bind_cosmic(m);
  lodex::python::bind_detector(m);
}
