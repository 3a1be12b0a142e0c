// Progress of a long run on standard error: every few seconds, when standard
// error is a terminal, one line with the events done, the rate, the elapsed
// time and an estimate of the time left.  Standard output (with its
// PROCESSED lines) is untouched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lodex {

// The line for `done` of `total` events after `elapsed` seconds (no newline).
std::string progress_text(std::int64_t done, std::int64_t total, double elapsed);

// The events the running run has done, to the last multiple of 256 and all
// of them once the event loop ends: read from another thread (the Python
// module's progress bar).
inline std::atomic<std::int64_t> events_done{0};

class ProgressMeter {
 public:
  // Writes to `out` every `interval` seconds; `enabled` false writes nothing.
  ProgressMeter(std::int64_t total, bool enabled, std::FILE* out = stderr,
                std::chrono::duration<double> interval = std::chrono::seconds(5));

  // For the driver: enabled when standard error is a terminal.
  static ProgressMeter for_terminal(std::int64_t total);

  // Called after each event with the number done so far.  Looks at the clock
  // and sets events_done every 256 events; allocates nothing.
  void update(std::int64_t done) {
    if ((done & 255) != 0) return;
    events_done.store(done, std::memory_order_relaxed);
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + interval_;
    write(done, std::chrono::duration<double>(now - start_).count());
  }

 private:
  void write(std::int64_t done, double elapsed);

  std::int64_t total_;
  bool enabled_;
  std::FILE* out_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace lodex
