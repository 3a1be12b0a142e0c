// The libraries' exceptions as Python's; see errors.hpp.
#include "errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bindings.hpp"
#include "common/errors.hpp"
#include "results/ntuple_reader.hpp"
#include "results/run_summary.hpp"

namespace lodex::python {

// Tries a real open, so the answer is the system's own, permissions included. Opening a folder
// with O_RDONLY succeeds on POSIX, hence the second look with fstat.
int unreadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno has to be read before another call can overwrite it.
  if (fd < 0) return errno;
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return folder ? EISDIR : 0;
}

void require_readable(const std::string& path, const std::string& message) {
  if (const int err = unreadable(path)) throw FileFault(err, message, path);
}

void bind_errors(py::module_& m) {
  (void)m;
  // Rethrowing lets the catch clauses sort the exception by type. One that matches none of them
  // leaves the lambda, and pybind11 passes it on to the translators registered earlier.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FileFault& e) {
      // OSError(errno, text, file) gives the subclass of the errno
      // (FileNotFoundError for ENOENT) and keeps the message as its text.
      py::object error = py::reinterpret_steal<py::object>(
          PyObject_CallFunction(PyExc_OSError, "isN", e.err(), e.what(), PyUnicode_DecodeFSDefault(e.file().c_str())));
      // The object's own type is raised, so a missing file arrives as FileNotFoundError. If
      // building the object failed, Python's error for that is already set and stays.
      if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    } catch (const InputError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const NtupleError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const SummaryError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const NonFiniteEnergy& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
}

}  // namespace lodex::python
