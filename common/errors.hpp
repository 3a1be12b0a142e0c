// The project's one exception type for faults in input files.
//
// Thrown by the command-file reader and the table loader; only a main catches
// it, prints what() on standard error and exits with a failure status.  The
// message names the routine, the file, the line and the offending text.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lodex {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line of an input file as a message can show it: trailing blanks
// removed, a tab as \t and every byte outside printable ASCII (a NUL, the
// bytes of a binary file or of UTF-8) as \xHH, so that the message is one
// line of plain text whatever the file holds.
std::string printable(std::string_view s);

// Thrown when a stage of an event receives a muon energy that is not a
// finite number: the run cannot go on with that event and stops.  A main
// prints what() on standard error and exits with a failure status.
class NonFiniteEnergy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown where the work cannot go on after a line already written says why
// (a programming fault the design ends the run on): a main returns a failure
// status and prints nothing more; a host that runs the work in its own
// process reports what() and goes on.
class RunAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws NonFiniteEnergy naming the routine and the value when energy is not
// finite.  The transport and the neutron sampler call it at their entry; the
// run driver adds the number of the event to the message.
inline void require_finite_energy(double energy, std::string_view routine) {
  if (std::isfinite(energy)) [[likely]] return;
  throw NonFiniteEnergy(std::string(routine) + " was handed the muon energy " + std::to_string(energy) +
                        " GeV, which is not a finite number");
}

}  // namespace lodex
