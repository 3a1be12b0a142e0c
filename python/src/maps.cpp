// SlantMap: a slant-depth map read and checked by the run's reader
// (transport/slant_map.hpp), its grid as numpy arrays and the facts its
// comment lines record (transport/slant_map_facts.hpp).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "common/grid_table.hpp"
#include "errors.hpp"
#include "transport/slant_map.hpp"
#include "transport/slant_map_facts.hpp"

namespace lodex::python {

namespace {

// Converts between degrees and radians; M_PI is not part of standard C++.
constexpr double k_pi = 3.14159265358979323846;

// Holds all that the Python properties answer from: the grid with its checked map, and the facts
// from the comment lines. Both are filled once in read, and no bound method changes them
// afterwards.
struct PySlantMap {
  SlantMapGrid grid;
  SlantMapFacts facts;

  static PySlantMap read(const std::string& path) {
    // The check yields the errno, which the reader's exception does not hand over here. The reader
    // is then run for its wording, and the two are joined in a FileFault.
    if (const int err = unreadable(path)) {
      try {
        // The result is dropped, since the call is made for its exception. Should the file have
        // become readable in the meantime, nothing is thrown and control goes on to the ordinary
        // read below.
        read_slant_map_grid(path);
      } catch (const std::exception& e) {
        throw FileFault(err, e.what(), path);
      }
    }
    // The file is gone through twice. Braced initialisers are evaluated from left to right, so a
    // fault in the grid is thrown before the facts are read.
    return PySlantMap{read_slant_map_grid(path), read_slant_map_facts(path)};
  }

  // The axes define the shape: one row for each cosine, one column for each azimuth. Every
  // two-dimensional array handed out takes its shape from these two counts.
  std::size_t rows() const { return grid.map.costh.size(); }
  std::size_t columns() const { return grid.map.azimuth.size(); }

  // Needs exactly rows() * columns() values, row after row: the value of row i and column j sits
  // at i * columns() + j. In a map of 3 rows and 4 columns v[6] is therefore row 1, column 2.
  py::array_t<double> table(const std::vector<double>& v) const {
    py::array_t<double> out({rows(), columns()});
    // A new array_t is contiguous in C order, so one flat copy fills it. The array owns its memory
    // and does not depend on the map's lifetime.
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
  }
};

// An absent fact becomes None and not 0.0, because zero is a possible latitude, longitude or
// altitude.
py::object optional_number(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::none(); }

}  // namespace

void bind_maps(py::module_& m) {
  // No constructor is bound, so Python obtains a SlantMap only through read, and each one has
  // passed the reader's checks.
  py::class_<PySlantMap>(m, "SlantMap",
                         "A slant-depth map (SLANT_MAP): the rock thickness along each direction, rows by "
                         "increasing cos(zenith), columns by azimuth of the muon's motion.")
      .def_static("read", &PySlantMap::read, py::arg("path"),
                  "Reads and checks the map as lodex_cosmic does: a fault raises ValueError with the run's "
                  "message (file, line, value), a file that cannot be read OSError.")
      .def_property_readonly("path", [](const PySlantMap& s) { return s.grid.map.file; })
      .def_property_readonly(
          "cos_zenith", [](const PySlantMap& s) { return py::array_t<double>(py::cast(s.grid.map.costh)); },
          "cos(zenith) of each row, increasing to 1")
      .def_property_readonly(
          "zenith",
          [](const PySlantMap& s) {
            std::vector<double> z;
            // A map written in degrees gives back its own numbers. Going through the cosine and
            // acos could change their last digits.
            const bool given = s.grid.first_column == "zenith_deg";
            for (std::size_t i = 0; i < s.rows(); ++i) {
              // For a map in cosines the angle is derived: 0.5 gives 60 degrees, and 1 gives 0.
              z.push_back(given ? s.grid.first_nodes[i] : std::acos(s.grid.map.costh[i]) * (180.0 / k_pi));
            }
            // The cast makes a Python list, which array_t turns into an array, so the caller gets
            // a copy and cannot alter the map through it.
            return py::array_t<double>(py::cast(z));
          },
          "zenith angle of each row, degrees (the file's values for a zenith_deg map)")
      .def_property_readonly(
          "azimuth", [](const PySlantMap& s) { return py::array_t<double>(py::cast(s.grid.azimuth_deg)); },
          "azimuth of each column, degrees, of the muon's motion in the generator's frame (from +x "
          "towards +y); the muons come from azimuth + 180")
      .def_property_readonly(
          "thickness", [](const PySlantMap& s) { return s.table(s.grid.thickness); },
          "rock thickness along each direction, m.w.e., shape (rows, columns)")
      .def_property_readonly(
          "vertical_depth", [](const PySlantMap& s) { return s.table(s.grid.map.vertical); },
          "equivalent vertical depth thickness * cos(zenith), m.w.e., which the run interpolates")
      .def_property_readonly("least_vertical_depth", [](const PySlantMap& s) { return s.grid.map.least_vertical; })
      .def_property_readonly(
          "first_column", [](const PySlantMap& s) { return s.grid.first_column; },
          "the file's first column: cos_zenith or zenith_deg")
      .def(
          "vertical_depth_at",
          [](const PySlantMap& s, py::array_t<double, py::array::forcecast> cz,
             py::array_t<double, py::array::forcecast> phi) {
            // The reference is captured by the lambda below; it stays valid because the vectorised
            // function is called and finished within this expression.
            const SlantMap& map = s.grid.map;
            // Only the azimuth is converted, since the map is asked in radians: 90 degrees goes in
            // as pi/2. The two arguments broadcast against each other, so one cosine can be
            // combined with a whole array of azimuths.
            return py::vectorize([&map](double c, double p) { return map.vertical_depth(c, p * (k_pi / 180.0)); })(cz,
                                                                                                                   phi);
          },
          py::arg("cos_zenith"), py::arg("azimuth"),
          "the equivalent vertical depth the run takes for a muon of cos(zenith) and azimuth (degrees), m.w.e.")
      .def_property_readonly(
          "made_by",
          [](const PySlantMap& s) {
            // Both arms are spelled as py::object because the conditional operator needs one
            // common type.
            return s.facts.made_by.empty() ? py::object(py::none()) : py::object(py::str(s.facts.made_by));
          },
          "the program and version that made the map (None when the map does not say)")
      .def_property_readonly(
          "model_files",
          [](const PySlantMap& s) {
            py::list out;
            // The list is built anew at each access, so changing it leaves the map's facts as they
            // were.
            for (const auto& f : s.facts.model_files) out.append(py::make_tuple(f.path, f.sha256));
            return out;
          },
          "the elevation model's files as (path, sha256) pairs")
      .def_property_readonly("reference_system",
                             [](const PySlantMap& s) {
                               return s.facts.reference_system.empty() ? py::object(py::none())
                                                                       : py::object(py::str(s.facts.reference_system));
                             })
      .def_property_readonly(
          "latitude", [](const PySlantMap& s) { return optional_number(s.facts.latitude); },
          "the laboratory's latitude, degrees (WGS 84)")
      .def_property_readonly("longitude", [](const PySlantMap& s) { return optional_number(s.facts.longitude); })
      .def_property_readonly(
          "altitude", [](const PySlantMap& s) { return optional_number(s.facts.altitude); },
          "the laboratory's altitude, m in the model's vertical datum")
      .def_property_readonly(
          "surface_altitude", [](const PySlantMap& s) { return optional_number(s.facts.surface_altitude); },
          "the model's surface above the laboratory, m")
      .def_property_readonly(
          "density", [](const PySlantMap& s) { return optional_number(s.facts.density); },
          "the rock density the thickness is made with, g/cm^3")
      .def_property_readonly(
          "x_bearing", [](const PySlantMap& s) { return optional_number(s.facts.x_bearing); },
          "compass bearing of the generator's +x, degrees (None: the map does not say)")
      .def_property_readonly(
          "max_thickness", [](const PySlantMap& s) { return optional_number(s.facts.max_thickness); },
          "the cap of the lines to the sky, m.w.e.")
      .def_property_readonly(
          "capped",
          [](const PySlantMap& s) {
            // Presence is tested, not the number: a recorded count of 0 is returned as 0, and None
            // means that no count was recorded.
            return s.facts.capped ? py::object(py::int_(*s.facts.capped)) : py::object(py::none());
          },
          "how many directions hold the cap")
      .def("__repr__", [](const PySlantMap& s) {
        return "<lodex.SlantMap " + s.grid.map.file + ": " + std::to_string(s.rows()) + " x " +
               std::to_string(s.columns()) + " directions>";
      });
}

}  // namespace lodex::python
