// CPU time of the calling thread, for benchmarks that time phases of an
// event or whole runs themselves.
#pragma once

#include <time.h>

namespace lodex::bench {

// CPU time of the calling thread, seconds.
inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace lodex::bench
