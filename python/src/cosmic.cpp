// Runs of lodex_cosmic inside the interpreter, the tables of a rock, the
// command file's keywords and checks, and the merge of seeded jobs: the
// C++ behind lodex.Site (python/lodex/_site.py).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "bindings.hpp"
#include "common/check_parameters.hpp"
#include "common/command_file.hpp"
#include "common/errors.hpp"
#include "common/jobs.hpp"
#include "common/stop_signals.hpp"
#include "errors.hpp"
#include "merge/run_merge.hpp"
#include "run/lodex_cosmic.hpp"
#include "run/progress.hpp"
#include "run/run_state.hpp"
#include "tablegen/material.hpp"
#include "tablegen/rock.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"
#include "transport/table_rock.hpp"

namespace lodex::python {

namespace {

// The signals the run takes over; the interpreter's own dispositions are
// put back after it.
constexpr std::array<int, 5> k_run_signals = {SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGXFSZ};

constexpr const char* k_kept_line =
    "lodex: second signal: the run stops after the event in hand all the same; the interpreter goes on\n";

[[noreturn]] void os_error(const std::string& what, const std::string& file) {
  const int err = errno;
  throw FileFault(err, what + " " + file + ": " + std::strerror(err), file);
}

// The interpreter's process state that a run changes, taken at the start
// and put back by the destructor: the working folder, standard output and
// error (sent to files for the run), the signal dispositions.
class HostState {
 public:
  HostState(const std::string& folder, const std::string& out_path, const std::string& err_path) {
    for (std::size_t i = 0; i < k_run_signals.size(); ++i) ::sigaction(k_run_signals[i], nullptr, &saved_[i]);
    cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cwd_ < 0) os_error("cannot open the working folder", ".");
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = redirect(STDOUT_FILENO, out_path);
    err_ = redirect(STDERR_FILENO, err_path);
    if (::chdir(folder.c_str()) != 0) {
      const int err = errno;
      restore();
      errno = err;
      os_error("cannot enter the run's folder", folder);
    }
    keep_process_on_second_signal(k_kept_line);
  }
  ~HostState() { restore(); }
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

 private:
  int redirect(int fd, const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
      const int err = errno;
      restore();
      errno = err;
      os_error("cannot write", path);
    }
    const int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::dup2(file, fd);
    ::close(file);
    return saved;
  }

  void restore() {
    if (done_) return;
    done_ = true;
    keep_process_on_second_signal(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    if (out_ >= 0) ::dup2(out_, STDOUT_FILENO), ::close(out_);
    if (err_ >= 0) ::dup2(err_, STDERR_FILENO), ::close(err_);
    if (cwd_ >= 0) {
      const int ignored = ::fchdir(cwd_);
      (void)ignored;
      ::close(cwd_);
    }
    for (std::size_t i = 0; i < k_run_signals.size(); ++i) ::sigaction(k_run_signals[i], &saved_[i], nullptr);
  }

  std::array<struct sigaction, k_run_signals.size()> saved_{};
  int cwd_ = -1, out_ = -1, err_ = -1;
  bool done_ = false;
};

// One lodex_cosmic in folder, its standard output and error into the two
// files: the exit status the program would end with.  A fault the program
// reports and ends on raises ValueError with the program's line (the
// process-wide state is put back as for any run).
int run_cosmic(const std::string& folder, const std::string& out_path, const std::string& err_path) {
  int status = 1;
  std::optional<std::string> input_fault, fault;
  {
    HostState host(folder, out_path, err_path);
    py::gil_scoped_release release;
    reset_run_state();
    try {
      status = lodex_cosmic();
    } catch (const InputError& e) {
      input_fault = e.what();
    } catch (const RunAbandoned& e) {
      fault = std::string("lodex_cosmic: ") + e.what() + " (the run is abandoned, as the program ends on it)";
    } catch (const std::exception& e) {
      fault = std::string("lodex_cosmic: ") + e.what();
    }
    remove_stop_signals();
  }
  if (input_fault) throw InputError(*input_fault);
  if (fault) throw std::runtime_error(*fault);
  return status;
}

// The rock of the tables: standard rock without elements, else the compound.
tablegen::Material rock_of(const std::vector<std::tuple<double, double, double>>& elements,
                           std::optional<double> density) {
  if (elements.empty()) return tablegen::standard_rock();
  if (!density) throw InputError("argument density: a rock of elements needs its density");
  std::vector<tablegen::Element> list;
  for (const auto& [z, a, w] : elements) list.push_back({z, a, w});
  try {
    return tablegen::make_material("rock of the command line", list, *density);
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string("rock: ") + e.what());
  }
}

using Keyword = std::tuple<std::string, std::string>;  // name, type: real, integer, double, text

// Every value a command file sets, in the order of its keyword table, with
// the keywords that a line set.
py::list values_of(const CommandFile& cf) {
  py::list out;
  for (const CommandValue& v : command_values(cf)) {
    if (cf.origin.line.find(v.keyword) == cf.origin.line.end()) continue;
    py::object value = std::visit([](const auto& x) { return py::cast(x); }, v.value);
    out.append(py::make_tuple(std::string(v.keyword), value, cf.origin.line.at(std::string(v.keyword))));
  }
  return out;
}

}  // namespace

void bind_cosmic(py::module_& m) {
  m.def("_run_cosmic", &run_cosmic, py::arg("folder"), py::arg("stdout_path"), py::arg("stderr_path"));
  m.def("_events_done", [] { return events_done.load(std::memory_order_relaxed); });
  m.def("_request_stop", [] { request_stop(SIGINT); });

  m.def(
      "_parse_command_text",
      [](const std::string& text, const std::string& label) {
        const CommandFile cf = parse_command_text(text, label);
        return py::make_tuple(values_of(cf), cf.warnings);
      },
      py::arg("text"), py::arg("label"));
  m.def(
      "_parse_command_file",
      [](const std::string& path) {
        require_readable(path, "cannot read the command file " + path);
        const CommandFile cf = parse_command_file(path);
        return py::make_tuple(values_of(cf), cf.warnings);
      },
      py::arg("path"));
  // check_parameters on a command file's text: the warnings, or InputError.
  m.def(
      "_check_command_text",
      [](const std::string& text, const std::string& label) {
        const CommandFile cf = parse_command_text(text, label);
        check_near_misses(cf);
        return check_parameters(cf.rock2, cf.cs_params, cf.cosmu_flux, cf.origin, cf.site_files);
      },
      py::arg("text"), py::arg("label"));

  // The stamp text of a rock's tables (lodex-tables.rock), made by the code
  // of lodex_tables; its N_ lines are the rock's values in lodex.cmd.
  m.def(
      "_rock_stamp",
      [](const std::vector<std::tuple<double, double, double>>& elements, std::optional<double> density) {
        return table_rock_text(tablegen::table_stamp(rock_of(elements, density)));
      },
      py::arg("elements"), py::arg("density"));
  // The three tables and their stamp in folder, as lodex_tables writes them.
  m.def(
      "_make_tables",
      [](const std::vector<std::tuple<double, double, double>>& elements, std::optional<double> density,
         const std::string& folder) {
        const tablegen::Material rock = rock_of(elements, density);
        py::gil_scoped_release release;
        tablegen::GenerateOptions opt;
        opt.threads = default_jobs();
        const tablegen::TableSet t = tablegen::generate_tables(rock, opt);
        tablegen::write_tables(t, folder);
        write_table_rock(folder, tablegen::table_stamp(rock));
      },
      py::arg("elements"), py::arg("density"), py::arg("folder"));

  // lodex_merge --output output inputs...: its status; what it prints goes
  // into the two files.
  m.def(
      "_merge",
      [](const std::string& output, const std::vector<std::string>& inputs, const std::string& out_path,
         const std::string& err_path) {
        std::FILE* out = std::fopen(out_path.c_str(), "w");
        std::FILE* err = std::fopen(err_path.c_str(), "w");
        int status = 1;
        if (out != nullptr && err != nullptr) {
          py::gil_scoped_release release;
          reset_run_state();
          MergeRequest req;
          req.output = output;
          req.inputs = inputs;
          try {
            status = run_merge(req, out, err);
          } catch (const std::exception& e) {
            std::fprintf(err, "lodex_merge: %s; nothing written\n", e.what());
            status = 1;
          }
        }
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return status;
      },
      py::arg("output"), py::arg("inputs"), py::arg("stdout_path"), py::arg("stderr_path"));
}

}  // namespace lodex::python
