// Detector muons (lodex_primaries' run_primaries) and slant-depth maps
// (lodex_overburden's make_overburden) in the interpreter: the C++ behind
// lodex.primaries and lodex.overburden (python/lodex/_detector.py).
#include <pybind11/stl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "common/errors.hpp"
#include "overburden/overburden.hpp"
#include "primaries/primaries.hpp"

namespace lodex::python {

namespace {

// A file for what a program prints, closed however the call ends.
struct Printed {
  // The program functions take a plain FILE pointer, so this wrapper ties the stream to a scope.
  // Mode "w" creates the file or empties an existing one as soon as the object is made.
  explicit Printed(const std::string& path) : file(std::fopen(path.c_str(), "w")) {
    // A constructor that throws leaves no object behind, so the destructor never runs with a null
    // stream. The translator in errors.cpp has no case for a plain runtime_error, so pybind11
    // raises it as RuntimeError.
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
  }
  ~Printed() { std::fclose(file); }
  // A copy would hold the same stream and close it a second time.
  Printed(const Printed&) = delete;
  Printed& operator=(const Printed&) = delete;
  std::FILE* file;
};

// Kind and number of sizes must match together: "box" with three sizes is taken, "box" with two
// falls through to the ValueError. The values themselves are not looked at here.
Shape shape_of(const std::string& kind, const std::vector<double>& sizes) {
  Shape s;
  if (kind == "plane" && sizes.size() == 2) {
    s.kind = ShapeKind::plane;
    s.lx = sizes[0], s.ly = sizes[1];
  } else if (kind == "box" && sizes.size() == 3) {
    s.kind = ShapeKind::box;
    s.lx = sizes[0], s.ly = sizes[1], s.lz = sizes[2];
  } else if (kind == "cylinder" && sizes.size() == 2) {
    s.kind = ShapeKind::cylinder;
    // The order of the list is the contract with the caller: radius first, then height.
    s.radius = sizes[0], s.height = sizes[1];
  } else if (kind == "sphere" && sizes.size() == 1) {
    s.kind = ShapeKind::sphere;
    s.radius = sizes[0];
  } else {
    throw py::value_error("argument shape: not a shape of its sizes");
  }
  return s;
}

}  // namespace

void bind_detector(py::module_& m) {
  // run_primaries of the request: its status; what it prints goes into the
  // two files.
  m.def(
      "_primaries",
      [](const std::vector<std::string>& inputs, const std::string& kind, const std::vector<double>& sizes,
         std::int64_t events, double seconds, std::optional<std::uint64_t> seed, double charge_ratio,
         bool allow_partial, bool absolute_time, const std::string& start, std::optional<double> teff_amplitude,
         std::optional<double> teff_phase, const std::string& teff_file, const std::string& output,
         const std::string& out_path, const std::string& err_path) {
        PrimariesRequest req;
        req.inputs = inputs;
        req.shape = shape_of(kind, sizes);
        req.events = events;
        req.seconds = seconds;
        req.seed = seed;
        req.charge_ratio = charge_ratio;
        req.allow_partial = allow_partial;
        req.absolute_time = absolute_time;
        req.start = start;
        // Whether an amplitude was given is kept apart from its value: None gives false with 0.0,
        // while an explicit 0.0 gives true with 0.0. The phase below is split the same way.
        req.teff_sinusoid = teff_amplitude.has_value();
        req.teff_amplitude = teff_amplitude.value_or(0.0);
        req.teff_phase_given = teff_phase.has_value();
        req.teff_phase_day = teff_phase.value_or(0.0);
        req.teff_file = teff_file;
        req.output = output;
        // Both files open while the interpreter lock is still held. If the second cannot be
        // opened, unwinding closes the first.
        Printed out(out_path), err(err_path);
        // Other Python threads can run during the call, so nothing from here on may touch a Python
        // object; the request holds C++ values only. Being declared last, the guard is destroyed
        // first: the lock is taken back before the files close, also when an exception passes
        // through.
        py::gil_scoped_release release;
        return run_primaries(req, out.file, err.file);
      },
      py::arg("inputs"), py::arg("kind"), py::arg("sizes"), py::arg("events"), py::arg("seconds"), py::arg("seed"),
      py::arg("charge_ratio"), py::arg("allow_partial"), py::arg("absolute_time"), py::arg("start"),
      py::arg("teff_amplitude"), py::arg("teff_phase"), py::arg("teff_file"), py::arg("output"),
      py::arg("stdout_path"), py::arg("stderr_path"));

  // make_overburden_map of the request into output; what it prints goes
  // into the file out_path.  A request the program refuses as a usage error
  // raises ValueError with its words, a model or laboratory it cannot use
  // ValueError with its message.
  m.def(
      "_overburden",
      [](const std::vector<std::string>& models, double lat, double lon, std::optional<double> depth,
         std::optional<double> altitude, double density, const std::string& output, const std::string& crs,
         double x_bearing, double azimuth_step, double zenith_step, double lowest_cos, double max_thickness,
         unsigned threads, const std::string& out_path) {
        overburden::OverburdenRequest req;
        req.models = models;
        req.lat = lat;
        req.lon = lon;
        // A given depth, even 0.0, selects placement by depth; None leaves it to the altitude.
        req.by_depth = depth.has_value();
        req.depth = depth.value_or(0.0);
        req.altitude = altitude.value_or(0.0);
        req.density = density;
        req.output = output;
        req.crs = crs;
        req.x_bearing = x_bearing;
        req.azimuth_step = azimuth_step;
        req.zenith_step = zenith_step;
        req.lowest_cos = lowest_cos;
        req.max_thickness = max_thickness;
        req.threads = threads;
        // This comes before the file for the printed text is opened, so a refused request does not
        // empty an existing one. The InputError becomes ValueError in the translator of
        // errors.cpp.
        if (const std::string fault = overburden::request_fault(req); !fault.empty()) {
          throw InputError("lodex_overburden: " + fault);
        }
        Printed out(out_path);
        py::gil_scoped_release release;
        overburden::make_overburden_map(req, out.file);
      },
      py::arg("models"), py::arg("lat"), py::arg("lon"), py::arg("depth"), py::arg("altitude"), py::arg("density"),
      py::arg("output"), py::arg("crs"), py::arg("x_bearing"), py::arg("azimuth_step"), py::arg("zenith_step"),
      py::arg("lowest_cos"), py::arg("max_thickness"), py::arg("threads"), py::arg("stdout_path"));
}

}  // namespace lodex::python
