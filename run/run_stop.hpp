// Orderly stop of a run on the signals a user or a batch system sends.
//
// SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGXCPU (a batch system's CPU limit,
// sent before the kill) only set a flag: the driver finishes the event in
// hand, closes the ntuple the normal way, prints the estimates for the
// events processed and ends with status 128 + signal.  A second such signal
// ends the process at once (default action of that signal).  SIGXFSZ is
// ignored, so that exceeding the file-size limit makes the write fail with
// EFBIG and the run can report what it holds instead of being killed.
#pragma once

#include <string>

namespace lodex {

// Installs the handlers; call once before the run starts.
void install_run_stop();

// Puts the default dispositions back (the handlers are then gone).
void remove_run_stop();

// True once a stop signal has arrived.  Async-signal-safe to read; cheap.
bool run_stop_requested();

// The first stop signal received, 0 if none.
int run_stop_signal();

// The line a second signal writes on standard error before it ends the
// process (a string that lives as long as the program, ending in a newline):
// what the files hold at that moment.  Until it is set the line says that
// the ntuple is not written.
void set_second_signal_message(const char* line);

// "SIGINT", "SIGTERM", ... for a signal number ("signal N" otherwise).
std::string signal_name(int signal);

}  // namespace lodex
