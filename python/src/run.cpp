// open_run and Run: a run's rows as a numpy structured array and its
// estimates, from the run summary beside the ntuple, by the code the
// programs use (output/run_export.hpp, common/run_estimates.hpp).
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "errors.hpp"
#include "ntuple/run_export.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/ntuple_reader.hpp"
#include "results/run_estimates.hpp"
#include "results/run_summary.hpp"
#include "results/variant_estimates.hpp"

namespace lodex::python {

namespace {

// The physical weight of a muon, its column weight times f/N, follows the
// row's 13 columns in the muons' array.
constexpr std::size_t k_flux_weight_offset = sizeof(Parent);
// Stride of the numpy array, with no padding after the double. With Parent at 52 bytes (thirteen
// columns of four) the weight starts at byte 52 and a record takes 60, so the doubles are not all
// aligned to 8 bytes.
constexpr std::size_t k_record_size = sizeof(Parent) + sizeof(double);
constexpr const char* k_flux_weight = "flux_weight";

// The constructor does the checking and computes the estimates, so a Run that exists has a summary
// that was accepted. The costly parts, the rows and the parsed dict, wait for the first request
// and are then kept.
class Run {
 public:
  // The ntuple is tested before its summary, so when both are missing the error names the ntuple.
  explicit Run(const std::string& path) : path_(path) {
    // A file that is not there or cannot be read is an OSError with the
    // message of the reader or of the summary's check.
    if (const int err = unreadable(path)) {
      // The reader is built only so that it throws its own message, which is then joined to the
      // errno. If it does not throw, the checks below carry on.
      try {
        NtupleReader reader(path);
      } catch (const NtupleError& e) {
        throw FileFault(err, e.what(), path);
      }
    }
    const std::string summary = summary_path_of(path);
    if (const int err = unreadable(summary); err != 0) {
      try {
        open_run_files(path);
      } catch (const SummaryError& e) {
        // The file named in the OSError is the summary, not the ntuple the caller passed.
        throw FileFault(err, e.what(), summary);
      }
    }
    // The call that counts: it yields the list of files, the number of rows and the sums that the
    // rest of the class relies on.
    files_ = open_run_files(path);
    // The text is kept beside the parsed summary so that summary() can show the whole JSON
    // document, not just the fields that have a C++ member.
    std::ifstream in(files_.summary_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
      throw FileFault(errno, "cannot read the run summary " + files_.summary_path, files_.summary_path);
    summary_text_ = text.str();
    estimates_ = run_estimates(files_.summary.sums);
    const RunSums& s = files_.summary.sums;
    // This is f/N, the factor from a row's weight to its share of the flux: f = 2 with N = 4 gives
    // 0.5. A run without events gets 0.0, which avoids the division by zero.
    weight_factor_ = s.events > 0 ? s.flux_per_weight / static_cast<double>(s.events) : 0.0;
  }

  const std::string& path() const { return path_; }
  const RunFiles& files() const { return files_; }
  const RunEstimates& estimates() const { return estimates_; }
  double weight_factor() const { return weight_factor_; }

  // Parsed by Python's json on the first call. Later calls return the same dict, so a change the
  // caller makes to it shows up in them.
  py::object summary() {
    if (summary_dict_.is_none()) summary_dict_ = py::module_::import("json").attr("loads")(summary_text_);
    return summary_dict_;
  }

  // The rows are read once and the same array is returned from then on, which is why read_muons
  // marks it as not writeable. If reading throws, the member stays None and the next call tries
  // again.
  py::object muons() {
    if (muons_.is_none()) muons_ = read_muons();
    return muons_;
  }

  // Every row of every file of the run, in order, with its physical weight.
  py::object read_muons() const {
    // The dtype is built from row_columns(), so the field names and offsets follow the layout of
    // Parent and are not repeated here.
    py::list names, formats, offsets;
    for (const RowColumn& c : row_columns()) {
      names.append(c.name);
      // The column at the offset of nt_id is described as a 32-bit integer and the others as
      // single-precision reals. A column of another type would need its own case here, since the
      // rows are copied as raw bytes.
      formats.append(c.offset == offsetof(Parent, nt_id) ? "<i4" : "<f4");
      offsets.append(c.offset);
    }
    names.append(k_flux_weight);
    formats.append("<f8");
    offsets.append(k_flux_weight_offset);
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    // Stated outright, because the loop below steps through the buffer by this size and numpy must
    // use the same one.
    layout["itemsize"] = k_record_size;
    const py::dtype dtype = py::dtype::from_args(layout);
    // Allocated from the summary's row count before a row has been read, so the loop has to hold
    // the files to that count.
    py::array out(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(files_.rows)});
    // The pointer is fetched while the interpreter lock is held; the loop then works on plain
    // memory.
    auto* bytes = static_cast<unsigned char*>(out.mutable_data());
    const double factor = weight_factor_;
    {
      // Reading can take long, so other Python threads may run meanwhile. Only C++ objects may be
      // used in this block. The lock is taken back at its end, also when one of the errors below
      // is thrown.
      py::gil_scoped_release unlocked;
      // Counts across all the files, so the rows of the second file follow directly on those of
      // the first.
      std::int64_t k = 0;
      Parent row;
      for (const std::string& f : files_.files) {
        NtupleReader reader(f);
        while (reader.next(row)) {
          // Tested before the write: with 3 rows recorded, a fourth arrives with k = 3 and is
          // refused before it would land behind the end of the array.
          if (k == files_.rows) {
            throw NtupleError(f + ": holds more rows than the " + std::to_string(files_.rows) +
                              " its run summary records");
          }
          unsigned char* record = bytes + static_cast<std::size_t>(k) * k_record_size;
          // A byte copy suffices because the dtype was given the offsets of Parent itself.
          std::memcpy(record, &row, sizeof row);
          // The weight is widened first, so the product is formed in double precision: a weight of
          // 3 with a factor of 0.5 gives 1.5.
          const double w = static_cast<double>(row.nt_weight) * factor;
          // Copied by memcpy because the address need not be aligned for a double.
          std::memcpy(record + k_flux_weight_offset, &w, sizeof w);
          ++k;
        }
      }
      // Too many rows were refused inside the loop, so a difference here means too few. The end of
      // the array would then hold records that were never filled.
      if (k != files_.rows) {
        throw NtupleError(path_ + ": its files hold " + std::to_string(k) + " rows, not the " +
                          std::to_string(files_.rows) + " its run summary records");
      }
    }
    // The run's own rows: a reader that wants to change them takes a copy.
    out.attr("flags").attr("writeable") = false;
    return out;
  }

  // Builds a new list at each call from the sums in the summary; the rows are not read.
  py::list variants() const {
    py::list out;
    const RunSums& nominal = files_.summary.sums;
    for (const VariantSums& v : files_.summary.variants) {
      // The same function as for the run's own estimates, so a variant's numbers compare directly
      // with the nominal ones.
      const RunEstimates e = run_estimates(v.sums);
      py::dict d;
      d["name"] = v.name;
      d["checksum"] = v.checksum;
      d["flux_horizontal"] = e.flux_horizontal;
      d["flux_sphere"] = e.flux_sphere;
      d["mean_energy"] = e.mean_energy;
      // Difference and ratio are worked out from the two sets of sums, not from the finished
      // estimates.
      d["mean_energy_difference"] = variant_energy_difference(nominal, v);
      d["ratio"] = variant_ratio(nominal, v);
      d["alpha_t"] = e.alpha_t;
      d["n_eff"] = e.effective_muons;
      out.append(d);
    }
    return out;
  }

 private:
  std::string path_;
  RunFiles files_;
  // The JSON as it stands in the file, kept for summary() to parse on demand.
  std::string summary_text_;
  RunEstimates estimates_;
  double weight_factor_ = 0.0;
  // None marks the dict, and likewise the rows below, as not yet loaded.
  py::object summary_dict_ = py::none();
  py::object muons_ = py::none();
};

// Gives the two fluxes names in Python, where a bare pair would leave their order to be
// remembered.
struct Flux {
  Measured horizontal;
  Measured sphere;
};

// Python's own float repr supplies the digits, the shortest that read back as the same double; an
// error that cannot be estimated prints as nan.
std::string measured_repr(const Measured& m) {
  return "Measured(value=" + py::repr(py::float_(m.value)).cast<std::string>() +
         ", error=" + py::repr(py::float_(m.error)).cast<std::string>() + ")";
}

}  // namespace

void bind_run(py::module_& m) {
  // Measured and Flux are registered before Run, so that the signatures pybind11 writes for Run's
  // members can show their Python names.
  py::class_<Measured>(m, "Measured",
                       "A value with its one-standard-deviation statistical error (error NaN where it cannot be "
                       "estimated); unpacks as (value, error).")
      .def_readonly("value", &Measured::value)
      .def_readonly("error", &Measured::error)
      .def("__iter__", [](const Measured& x) { return py::iter(py::make_tuple(x.value, x.error)); })
      .def("__repr__", &measured_repr);

  py::class_<Flux>(m, "Flux", "A run's muon flux at depth, 1/(cm^2 s), each a Measured.")
      .def_readonly("horizontal", &Flux::horizontal, "through a horizontal surface (what a flat detector counts)")
      .def_readonly("sphere", &Flux::sphere, "through a sphere of unit cross-section")
      .def("__repr__", [](const Flux& f) {
        return "Flux(horizontal=" + measured_repr(f.horizontal) + ", sphere=" + measured_repr(f.sphere) + ")";
      });

  // No constructor is bound here; Python gets a Run from open_run.
  py::class_<Run>(m, "Run", "A run of lodex_cosmic (or a merge of runs): its ntuple files with their summary.")
      .def_property_readonly("path", &Run::path, "the ntuple file the run was opened by")
      .def_property_readonly(
          "files", [](const Run& r) { return r.files().files; },
          "the ntuple files holding its rows (a merge past the file quota has several)")
      .def_property_readonly("summary_path", [](const Run& r) { return r.files().summary_path; })
      .def_property_readonly(
          "rows", [](const Run& r) { return r.files().rows; }, "rows stored")
      .def_property_readonly(
          "events", [](const Run& r) { return r.files().summary.sums.events; }, "N: events generated")
      .def_property_readonly(
          "flux_per_weight", [](const Run& r) { return r.files().summary.sums.flux_per_weight; },
          "f: physical flux per unit of weight and event")
      .def_property_readonly("weight_factor", &Run::weight_factor,
                             "f/N, the factor that makes a row's weight its flux_weight, 1/(cm^2 s)")
      .def_property_readonly("status", [](const Run& r) { return r.files().summary.status; })
      .def_property_readonly("seeds", [](const Run& r) { return r.files().summary.seeds; })
      .def_property_readonly("muons", &Run::muons,
                             "Every row of the run as a numpy structured array (read once, not writeable): the "
                             "columns id, emu0, emu, x, y, z, cx, cy, cz, time, weight, nwt, ne as the ntuple "
                             "holds them, and flux_weight = weight * flux_per_weight / events in 1/(cm^2 s), the "
                             "muon's share of the flux: sum(flux_weight) is the sphere flux, sum(flux_weight * cz) "
                             "the horizontal-surface flux.")
      .def("read_muons", &Run::read_muons, "The rows read afresh from the files (a new array each call).")
      .def_property_readonly(
          "flux",
          [](const Run& r) {
            // The initialisers follow the order of Flux's members, horizontal first. Both have the
            // same type, so the compiler would not notice a swap.
            return Flux{r.estimates().flux_horizontal, r.estimates().flux_sphere};
          },
          "horizontal-surface and sphere flux, 1/(cm^2 s), with errors")
      .def_property_readonly(
          "mean_energy", [](const Run& r) { return r.estimates().mean_energy; },
          "flux-weighted mean energy at depth, GeV, with its error")
      .def_property_readonly(
          "energy_spread", [](const Run& r) { return r.estimates().energy_spread; },
          "flux-weighted r.m.s. of the energy at depth about its mean, GeV")
      .def_property_readonly(
          "alpha_t", [](const Run& r) { return r.estimates().alpha_t; },
          "effective-temperature coefficient alpha_T with its error (NaN when the summary "
          "kept no sums of it)")
      .def_property_readonly(
          "alpha_t_remarks", [](const Run& r) { return alpha_t_remarks(r.files().summary.parameters); },
          "what alpha_T stands for here (why it is not valid, what it stands in for); empty when it holds as it is")
      .def_property_readonly(
          "n_eff", [](const Run& r) { return r.estimates().effective_muons; },
          "effective number of muons (sum w)^2 / sum w^2")
      .def_property_readonly("summary", &Run::summary, "the run summary (RUN.hbook.json) as a dict")
      .def_property_readonly("variants", &Run::variants,
                             "the surface-spectrum variants, one dict each: name, checksum, flux_horizontal, "
                             "flux_sphere, mean_energy, mean_energy_difference, ratio, alpha_t (each a Measured), "
                             "n_eff; empty without variants")
      .def_property_readonly(
          "variant_spread",
          [](const Run& r) { return variant_spread(r.files().summary.sums, r.files().summary.variants); },
          "half of (largest - smallest) ratio of the variants; 0 for fewer than two")
      .def_property_readonly(
          "estimate_text", [](const Run& r) { return estimate_lines(r.files().summary); },
          "the lines lodex_ntuple --summary quotes the answers in")
      .def("__repr__", [](const Run& r) {
        // Takes the counts from the summary, so showing a run at the prompt does not load its
        // rows.
        return "<lodex.Run " + r.path() + ": " + std::to_string(r.files().rows) + " rows of " +
               std::to_string(r.files().summary.sums.events) + " events>";
      });

  // The Run is returned by value, so the Python object owns it. Faults thrown by the constructor
  // pass through the translator of errors.cpp.
  m.def(
      "open_run", [](const std::string& path) { return Run(path); }, py::arg("path"),
      "Opens the run whose (first) ntuple file is path, with its summary path + '.json', checked as "
      "lodex_ntuple checks them: a summary that is not the ntuple's raises ValueError with the programs' "
      "message, a missing file OSError.");
}

}  // namespace lodex::python
