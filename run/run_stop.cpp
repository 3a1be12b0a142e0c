// Orderly stop of a run on signals (see run_stop.hpp).
#include "run/run_stop.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace lodex {

namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

volatile std::sig_atomic_t stop_signal = 0;

constexpr const char* k_not_written =
    "lodex_cosmic: second signal, ending at once; the ntuple is not written\n";
std::atomic<const char*> second_message{k_not_written};
static_assert(std::atomic<const char*>::is_always_lock_free);

void on_stop_signal(int signal) {
  if (stop_signal == 0) {
    stop_signal = signal;
    return;
  }
  // A second signal: the user does not want to wait for the orderly end.
  const char* message = second_message.load();
  const ssize_t ignored = ::write(STDERR_FILENO, message, std::strlen(message));
  (void)ignored;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  ::raise(signal);  // delivered when this handler returns
}

}  // namespace

void set_second_signal_message(const char* line) { second_message.store(line); }

void install_run_stop() {
  stop_signal = 0;
  second_message.store(k_not_written);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // One stop signal at a time: a second one always finds the first one's
  // flag set, whatever the order the kernel delivers them in.
  sigemptyset(&action.sa_mask);
  for (int s : k_stop_signals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int s : k_stop_signals) ::sigaction(s, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void remove_run_stop() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : k_stop_signals) ::sigaction(s, &dfl, nullptr);
  ::sigaction(SIGXFSZ, &dfl, nullptr);
}

bool run_stop_requested() { return stop_signal != 0; }

int run_stop_signal() { return stop_signal; }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace lodex
