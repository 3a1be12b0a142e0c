// lodex_cosmic: generates cosmic-ray muons at an underground laboratory.
// Takes no arguments; everything comes from "lodex.cmd" in the working
// directory.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/errors.hpp"
#include "run/lodex_cosmic.hpp"

int main() {
  try {
    return lodex::lodex_cosmic();
  } catch (const lodex::InputError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return EXIT_FAILURE;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "lodex_cosmic: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
