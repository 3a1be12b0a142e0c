// The project's one exception type for faults in input files.
//
// Thrown by the command-file reader and the table loader; only a main catches
// it, prints what() on standard error and exits with a failure status.  The
// message names the routine, the file, the line and the offending text.
#pragma once

#include <stdexcept>
#include <string>

namespace lodex {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lodex
