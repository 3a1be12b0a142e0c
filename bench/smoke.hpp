// The benchmarks' smoke run: with LODEX_BENCH_SMOKE=1 in the environment
// every benchmark that sets its own sizes or iterations (whole runs, fixed
// iteration counts, large samples) takes a small one instead, so that the
// test suite can run each program once, quickly, and fail when a benchmark
// no longer runs.  The figures of a smoke run mean nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace lodex::bench {

// True when LODEX_BENCH_SMOKE is set to anything but "" or "0".
inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("LODEX_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return on;
}

// full in a measuring run, small in a smoke run.
inline std::int64_t sized(std::int64_t full, std::int64_t small) { return smoke() ? small : full; }

}  // namespace lodex::bench
