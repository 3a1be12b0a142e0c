// Progress lines of a long run on standard error.
#include "run/progress.hpp"

#include <unistd.h>

#include <cmath>

namespace lodex {

namespace {

// h:mm:ss into buf.
void clock_text(char* buf, std::size_t size, double seconds) {
  const long s = std::lround(std::fmax(0.0, seconds));
  std::snprintf(buf, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

constexpr std::size_t k_line = 160;

void format_line(char* line, std::int64_t done, std::int64_t total, double elapsed) {
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  char spent[32], left[32];
  clock_text(spent, sizeof spent, elapsed);
  if (rate > 0.0) {
    clock_text(left, sizeof left, static_cast<double>(total - done) / rate);
  } else {
    std::snprintf(left, sizeof left, "unknown");
  }
  const double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
  std::snprintf(line, k_line, rate < 10.0 ? "lodex_cosmic: %lld of %lld events (%.1f %%), %.2f events/s, elapsed %s, left about %s"
                                          : "lodex_cosmic: %lld of %lld events (%.1f %%), %.0f events/s, elapsed %s, left about %s",
                static_cast<long long>(done), static_cast<long long>(total), percent, rate, spent, left);
}

}  // namespace

std::string progress_text(std::int64_t done, std::int64_t total, double elapsed) {
  char line[k_line];
  format_line(line, done, total, elapsed);
  return line;
}

ProgressMeter::ProgressMeter(std::int64_t total, bool enabled, std::FILE* out,
                             std::chrono::duration<double> interval)
    : total_(total),
      enabled_(enabled),
      out_(out),
      interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval)),
      start_(std::chrono::steady_clock::now()),
      next_(start_ + interval_) {}

ProgressMeter ProgressMeter::for_terminal(std::int64_t total) {
  return ProgressMeter(total, ::isatty(STDERR_FILENO) == 1);
}

void ProgressMeter::write(std::int64_t done, double elapsed) {
  char line[k_line];
  format_line(line, done, total_, elapsed);
  std::fputs(line, out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace lodex
