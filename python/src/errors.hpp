// How the libraries' faults reach Python.
//
// A fault in an input file (InputError, NtupleError, SummaryError: a
// damaged ntuple, a summary that is not the run's, a map's bad line) raises
// ValueError with the message the programs print; a file that cannot be
// opened raises OSError (FileNotFoundError, PermissionError, ...) with the
// same message and the file's name.  Nothing is printed and nothing ends the
// process: the next call starts afresh.
#pragma once

#include <stdexcept>
#include <string>

namespace lodex::python {

// A file that cannot be opened: raised in Python as OSError(err, message,
// file).
class FileFault : public std::runtime_error {
 public:
  FileFault(int err, const std::string& message, std::string file)
      : std::runtime_error(message), err_(err), file_(std::move(file)) {}
  int err() const { return err_; }
  const std::string& file() const { return file_; }

 private:
  int err_;
  std::string file_;
};

// Throws FileFault carrying `message` when path cannot be opened for
// reading; returns otherwise.
void require_readable(const std::string& path, const std::string& message);

// 0 when path can be opened for reading as a file, else the errno of why
// not (EISDIR for a folder).
int unreadable(const std::string& path);

}  // namespace lodex::python
