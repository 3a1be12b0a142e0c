#include "common/arguments.hpp"

#include <cerrno>
#include <cstdlib>

namespace lodex {

bool number_argument(const char* text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace lodex
