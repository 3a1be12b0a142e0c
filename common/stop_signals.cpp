// Orderly stop of a program on signals (see stop_signals.hpp).
#include "common/stop_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lodex {

namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

volatile std::sig_atomic_t stop_signal = 0;

constexpr const char* k_second_default = "second signal, ending at once\n";
std::atomic<const char*> second_message{k_second_default};
static_assert(std::atomic<const char*>::is_always_lock_free);
std::atomic<const char*> kept_message{nullptr};  // null: a second signal ends the process

void on_stop_signal(int signal) {
  if (stop_signal == 0) {
    stop_signal = signal;
    return;
  }
  // A second signal: the user does not want to wait for the orderly end,
  // unless the process is not the work's own.
  const char* kept = kept_message.load();
  const char* message = kept != nullptr ? kept : second_message.load();
  const ssize_t ignored = ::write(STDERR_FILENO, message, std::strlen(message));
  (void)ignored;
  if (kept != nullptr) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  ::raise(signal);  // delivered when this handler returns
}

}  // namespace

void set_second_signal_message(const char* line) { second_message.store(line); }

void keep_process_on_second_signal(const char* kept_line) { kept_message.store(kept_line); }

void install_stop_signals(const char* second_line) {
  stop_signal = 0;
  second_message.store(second_line);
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

void remove_stop_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : k_stop_signals) ::sigaction(s, &dfl, nullptr);
  ::sigaction(SIGXFSZ, &dfl, nullptr);
}

bool stop_requested() { return stop_signal != 0; }

int stop_signal_received() { return stop_signal; }

void request_stop(int signal) {
  if (stop_signal == 0 || signal == 0) stop_signal = signal;
}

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

void stop_point(const char* step) {
  const char* at = std::getenv("LODEX_SIGNAL_AT");
  if (at == nullptr) return;
  const std::string_view text(at);
  const std::string_view name(step);
  if (text.substr(0, name.size()) != name) return;
  int signal = SIGTERM;
  if (text.size() > name.size()) {
    if (text[name.size()] != ':') return;
    signal = std::atoi(at + name.size() + 1);
    if (signal <= 0) return;
  }
  ::raise(signal);
}

}  // namespace lodex
