// Orderly stop of a program on the signals a user or a batch system sends.
//
// SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGXCPU (a batch system's CPU limit,
// sent before the kill) only set a flag: the program looks at it where it
// can stop cleanly (the run after the event in hand, a tool after the row
// or the file in hand), removes what it was writing or closes it the normal
// way, and ends with status 128 + signal.  A second such signal ends the
// process at once (default action of that signal).  SIGXFSZ is ignored, so
// that exceeding the file-size limit makes the write fail with EFBIG and the
// program takes its write-failure path instead of being killed.
//
// For tests, stop_point(step) raises a signal on the process when the
// environment variable LODEX_SIGNAL_AT names that step ("STEP" for SIGTERM,
// "STEP:N" for signal number N): a window between two steps can then be hit
// exactly, not only by chance.
#pragma once

#include <stdexcept>
#include <string>

namespace lodex {

// Installs the handlers; call once before the work starts.  `second_line` is
// what a second signal writes on standard error before it ends the process
// (a string that lives as long as the program, ending in a newline).
void install_stop_signals(const char* second_line);

// Puts the default dispositions back (the handlers are then gone).
void remove_stop_signals();

// True once a stop signal has arrived.  Async-signal-safe to read; cheap.
bool stop_requested();

// The first stop signal received, 0 if none.
int stop_signal_received();

// Sets the flag as the handler does (0 clears it): for a caller that stops
// the work in the same process, and for tests.  Async-signal-safe.
void request_stop(int signal);

// Whether a second signal ends the process (the default: kept_line null) or
// only writes kept_line (same lifetime rule as above) and leaves the work to
// stop where the first one stops it: a host that runs the work inside its
// own process (an interpreter) must outlive it.
void keep_process_on_second_signal(const char* kept_line);

// Changes the line a second signal writes (same lifetime rule as above):
// what the files hold at that moment.
void set_second_signal_message(const char* line);

// "SIGINT", "SIGTERM", ... for a signal number ("signal N" otherwise).
std::string signal_name(int signal);

// Raises the signal LODEX_SIGNAL_AT asks for when it names `step`; does
// nothing otherwise (the variable is read at each call, not in loops).
void stop_point(const char* step);

// Thrown where a tool notices the stop flag deep inside its work; its main
// catches it, says which signal stopped it and returns 128 + the signal
// once the temporary files are removed.
class StopRequested : public std::runtime_error {
 public:
  explicit StopRequested(int signal)
      : std::runtime_error("interrupted by " + signal_name(signal)), signal_(signal) {}
  int signal() const { return signal_; }

 private:
  int signal_;
};

// Throws StopRequested when a stop signal has arrived.
inline void throw_if_stop_requested() {
  if (stop_requested()) [[unlikely]] throw StopRequested(stop_signal_received());
}

}  // namespace lodex
