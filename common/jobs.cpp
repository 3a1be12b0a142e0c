#include "common/jobs.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace lodex {

unsigned default_jobs() {
  const char* jobs = std::getenv("LODEX_JOBS");
  if (!jobs || !*jobs) return std::max(1u, std::thread::hardware_concurrency());
  char* end = nullptr;
  errno = 0;
  const long j = std::strtol(jobs, &end, 10);
  if (!std::isdigit(static_cast<unsigned char>(*jobs)) || *end != '\0' || errno != 0 || j < 1 || j > 64) {
    throw std::invalid_argument(std::string("LODEX_JOBS='") + jobs +
                                "' is not a whole number of threads from 1 to 64 (or give --threads)");
  }
  return static_cast<unsigned>(j);
}

}  // namespace lodex
