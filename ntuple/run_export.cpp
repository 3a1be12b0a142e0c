// lodex_ntuple --histograms and --hdf5: the rows of a run in one pass.
#include "ntuple/run_export.hpp"

#include "results/variant_estimates.hpp"

#include <hdf5.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "results/run_estimates.hpp"
#include "common/stop_signals.hpp"
#include "results/variant_estimates.hpp"
#include "common/version.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/ntuple_reader.hpp"
#include "output/output_file.hpp"
#include "ntuple/run_histograms.hpp"

namespace lodex {

const std::vector<RowColumn>& row_columns() {
  static const std::vector<RowColumn> columns = [] {
    const std::size_t pos = offsetof(Parent, nt_pos);
    const std::size_t dir = offsetof(Parent, nt_dir);
    return std::vector<RowColumn>{{"id", offsetof(Parent, nt_id), "1"},
                                  {"emu0", offsetof(Parent, nt_emu0), "GeV"},
                                  {"emu", offsetof(Parent, nt_emu), "GeV"},
                                  {"x", pos, "cm"},
                                  {"y", pos + 4, "cm"},
                                  {"z", pos + 8, "cm"},
                                  {"cx", dir, "1"},
                                  {"cy", dir + 4, "1"},
                                  {"cz", dir + 8, "1"},
                                  {"time", offsetof(Parent, nt_time), "ns"},
                                  // Not a flux by itself: the file's flux_per_weight times a sum of
                                  // weights over its events is one.
                                  {"weight", offsetof(Parent, nt_weight),
                                   "1 (importance weight; flux_per_weight * sum(weight) / events is the sphere flux "
                                   "in 1/(cm^2 s), flux_per_weight * sum(weight * cz) / events the horizontal-surface "
                                   "flux)"},
                                  {"nwt", offsetof(Parent, nt_nweight), "1"},
                                  {"ne", offsetof(Parent, nt_neute), "GeV"}};
  }();
  return columns;
}

RunFiles open_run_files(const std::string& ntuple_path) {
  RunFiles r;
  r.summary_path = summary_path_of(ntuple_path);
  if (!std::filesystem::exists(r.summary_path)) {
    throw SummaryError("no run summary " + r.summary_path +
                       " beside the ntuple: the weights are a flux only with the run's event count");
  }
  r.summary = read_summary_file(r.summary_path);
  r.files = ntuple_files_of(ntuple_path, r.summary);
  if (const std::string why = ntuple_files_mismatch(r.files, r.summary); !why.empty()) {
    throw SummaryError("run summary " + r.summary_path + ": " + why);
  }
  for (const auto& f : r.files) r.rows += NtupleReader(f).rows();
  if (r.rows != r.summary.rows) {
    throw SummaryError("run summary " + r.summary_path + " records " + std::to_string(r.summary.rows) +
                       " rows, but " + ntuple_path + (r.files.size() > 1 ? " and its numbered files hold " : " holds ") +
                       std::to_string(r.rows) + ": the summary is not this run's");
  }
  return r;
}

std::string estimate_lines(const RunSummary& s) {
  const RunEstimates est = run_estimates(s.sums);
  return estimate_block(est) + alpha_t_block(est, alpha_t_remarks(s.parameters)) + variant_table(s.sums, s.variants) +
         variant_alpha_table(s.variants);
}

namespace {

// Gives the finished export tmp the name target, unless a stop signal came
// meanwhile: then tmp is removed and StopRequested thrown.  Throws
// SummaryError (tmp removed) when the rename fails.
void rename_export(const std::string& tmp, const std::string& target) {
  stop_point("export-rename");
  if (stop_requested()) {
    std::remove(tmp.c_str());
    throw StopRequested(stop_signal_received());
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    throw SummaryError("cannot rename " + tmp + " to " + target + ": " + std::strerror(err));
  }
}

}  // namespace

void write_histograms_json(const RunFiles& run, const std::string& out_path) {
  RunHistograms h;
  Parent row;
  for (const auto& f : run.files) {
    NtupleReader reader(f);
    while (reader.next(row)) {
      throw_if_stop_requested();
      h.fill(row);
    }
  }
  Json j = Json{{"program", "lodex_ntuple"}, {"version", lodex_version()}, {"files", run.files},
                {"summary", run.summary_path}};
  const RunEstimates est = run_estimates(run.summary.sums);
  j["estimate_block"] = estimate_block(est);
  // The site's alpha_T with its remarks, as the run printed it after the block.
  j["alpha_t_block"] = alpha_t_block(est, alpha_t_remarks(run.summary.parameters));
  // The table of the surface-spectrum variants, as the run printed it.
  if (!run.summary.variants.empty()) {
    j["variant_table"] = variant_table(run.summary.sums, run.summary.variants);
    j["variant_alpha_table"] = variant_alpha_table(run.summary.variants);
  }
  j.update(h.to_json(run.summary.sums));
  // Written whole beside the file a link points to, then renamed onto it.
  const std::string target = link_destination(out_path);
  check_replaceable(target);
  rename_export(write_text_temporary(target, j.dump(1) + "\n", ""), target);
}

namespace {

// An HDF5 handle closed by its own function when it goes out of scope.
class H5Handle {
 public:
  H5Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  H5Handle(const H5Handle&) = delete;
  H5Handle& operator=(const H5Handle&) = delete;
  ~H5Handle() {
    if (id_ >= 0) close_(id_);
  }
  hid_t get() const { return id_; }
  // Closes now and says whether the library reported success.
  bool close() {
    const herr_t s = id_ >= 0 ? close_(id_) : -1;
    id_ = -1;
    return s >= 0;
  }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

struct Hdf5Writer {
  std::string path;  // the file being written, for the messages

  hid_t check(hid_t id, const char* what) const {
    if (id < 0) throw SummaryError("cannot write HDF5 file " + path + ": " + what + " failed");
    return id;
  }

  void string_attribute(hid_t on, const char* name, const std::string& value) const {
    H5Handle type(check(H5Tcopy(H5T_C_S1), "string type"), H5Tclose);
    check(H5Tset_size(type.get(), H5T_VARIABLE), "string type");
    check(H5Tset_cset(type.get(), H5T_CSET_UTF8), "string type");
    H5Handle space(check(H5Screate(H5S_SCALAR), "attribute space"), H5Sclose);
    H5Handle attr(check(H5Acreate2(on, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), name), H5Aclose);
    const char* text = value.c_str();
    check(H5Awrite(attr.get(), type.get(), &text), name);
  }

  template <typename T>
  void number_attribute(hid_t on, const char* name, hid_t type, const std::vector<T>& values, bool scalar) const {
    const hsize_t n = values.size();
    H5Handle space(check(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), "attribute space"),
                   H5Sclose);
    H5Handle attr(check(H5Acreate2(on, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), name), H5Aclose);
    if (!values.empty()) check(H5Awrite(attr.get(), type, values.data()), name);
  }
  void attribute(hid_t on, const char* name, double v) const {
    number_attribute(on, name, H5T_NATIVE_DOUBLE, std::vector<double>{v}, true);
  }
  void attribute(hid_t on, const char* name, std::int64_t v) const {
    number_attribute(on, name, H5T_NATIVE_INT64, std::vector<std::int64_t>{v}, true);
  }
};

void write_hdf5_file(const RunFiles& run, const Hdf5Writer& w) {
  H5Handle file(w.check(H5Fcreate(w.path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), "file creation"),
                H5Fclose);
  H5Handle type(w.check(H5Tcreate(H5T_COMPOUND, sizeof(Parent)), "row type"), H5Tclose);
  for (const RowColumn& c : row_columns()) {
    w.check(H5Tinsert(type.get(), c.name, c.offset, c.offset == 0 ? H5T_NATIVE_INT32 : H5T_NATIVE_FLOAT),
            "row type");
  }
  const hsize_t rows = static_cast<hsize_t>(run.rows);
  constexpr hsize_t k_chunk = 16384;
  H5Handle space(w.check(H5Screate_simple(1, &rows, nullptr), "row space"), H5Sclose);
  H5Handle dcpl(w.check(H5Pcreate(H5P_DATASET_CREATE), "dataset properties"), H5Pclose);
  const hsize_t chunk = rows < k_chunk ? (rows > 0 ? rows : 1) : k_chunk;
  w.check(H5Pset_chunk(dcpl.get(), 1, &chunk), "dataset properties");
  H5Handle data(w.check(H5Dcreate2(file.get(), "rows", type.get(), space.get(), H5P_DEFAULT, dcpl.get(),
                                   H5P_DEFAULT),
                        "dataset rows"),
                H5Dclose);
  for (const RowColumn& c : row_columns()) w.string_attribute(data.get(), c.name, c.unit);

  // The rows, a block at a time, from every file of the run in order.
  std::vector<Parent> block(static_cast<std::size_t>(k_chunk));
  hsize_t done = 0;
  std::size_t held = 0;
  auto flush = [&]() {
    if (held == 0) return;
    const hsize_t count = held;
    H5Handle memory(w.check(H5Screate_simple(1, &count, nullptr), "memory space"), H5Sclose);
    w.check(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &done, nullptr, &count, nullptr), "row selection");
    w.check(H5Dwrite(data.get(), type.get(), memory.get(), space.get(), H5P_DEFAULT, block.data()), "row write");
    done += count;
    held = 0;
  };
  for (const auto& f : run.files) {
    NtupleReader reader(f);
    while (reader.next(block[held])) {
      throw_if_stop_requested();
      if (++held == block.size()) flush();
    }
  }
  flush();

  const RunSummary& s = run.summary;
  const RunEstimates est = run_estimates(s.sums);
  const hid_t top = file.get();
  w.string_attribute(top, "program", s.program);
  w.string_attribute(top, "version", s.version);
  w.string_attribute(top, "status", s.status);
  w.attribute(top, "events", s.sums.events);
  w.attribute(top, "rows", run.rows);
  w.attribute(top, "flux_per_weight", s.sums.flux_per_weight);
  w.attribute(top, "flux_horizontal", est.flux_horizontal.value);
  w.attribute(top, "flux_horizontal_error", est.flux_horizontal.error);
  w.attribute(top, "flux_sphere", est.flux_sphere.value);
  w.attribute(top, "flux_sphere_error", est.flux_sphere.error);
  w.attribute(top, "mean_energy", est.mean_energy.value);
  w.attribute(top, "mean_energy_error", est.mean_energy.error);
  w.attribute(top, "effective_muons", est.effective_muons);
  w.number_attribute(top, "seeds", H5T_NATIVE_INT64, s.seeds, false);
  w.string_attribute(top, "units", "flux 1/(cm^2 s), energy GeV");
  w.string_attribute(top, "summary", summary_json(s).dump(1));
  if (!data.close() || !file.close()) throw SummaryError("cannot write HDF5 file " + w.path + ": closing failed");
}

}  // namespace

void write_hdf5(const RunFiles& run, const std::string& out_path) {
  // No clean-up of the library at exit: after a failed write (a full disk)
  // the file cannot be closed, and the library's own shutdown would then
  // close it again and crash.  Every object this writer opens is closed by
  // it, the dataset's before the file, on success and on failure; only a
  // file the library failed to close is left to the end of the process,
  // which drops it with its descriptor.  Needs to come before any other
  // call of the library (later calls in the same process do nothing).
  H5dont_atexit();
  // The library's own error stack would print to standard error; the
  // messages here name the file and the step instead.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // A link is followed: the file it points to is replaced, not the link.
  const std::string target = link_destination(out_path);
  check_replaceable(target);
  const Hdf5Writer w{target + ".tmp." + std::to_string(::getpid())};
  try {
    write_hdf5_file(run, w);
  } catch (...) {
    std::remove(w.path.c_str());
    throw;
  }
  rename_export(w.path, target);
}

}  // namespace lodex
