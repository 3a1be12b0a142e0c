// lodex_cosmic: generates cosmic-ray muons at an underground laboratory.
// Takes no arguments; everything comes from "lodex.cmd" in the working
// directory.  --help and --version answer and exit; any other argument is a
// usage error (status 2) that touches no file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/errors.hpp"
#include "common/version.hpp"
#include "run/lodex_cosmic.hpp"

namespace {

constexpr const char* k_usage = "usage: lodex_cosmic [--help | --version]\n";

constexpr const char* k_help =
    "Generates cosmic-ray muons at the surface, carries them through the rock to\n"
    "the laboratory and stores those that arrive in an HBOOK ntuple.\n"
    "\n"
    "Takes no arguments: it reads the command file lodex.cmd and the physics\n"
    "tables lodex-eloss-zel.dat, lodex-double-diff-rock.dat and\n"
    "lodex-cross-sections-zel.dat (made by lodex_tables) from the working\n"
    "directory, and the slant-depth map (SLANT_MAP) and surface table\n"
    "(SURFACE_TABLE) when lodex.cmd names them; writes the ntuple named by\n"
    "OUTPUT and its run summary\n"
    "OUTPUT.json, and prints the underground flux and mean energy with errors;\n"
    "with SURFACE_VARIANTS, also each surface-spectrum variant's flux and its\n"
    "ratio to the nominal flux, from the same events.\n"
    "A missing lodex.cmd is created empty.\n"
    "\n"
    "options:\n"
    "  --help      this text\n"
    "  --version   program version\n"
    "\n"
    "example:\n"
    "  cp examples/lab-3kmwe.cmd lodex.cmd && lodex_tables && lodex_cosmic\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::fputs(k_usage, stdout);
      std::fputs(k_help, stdout);
      return EXIT_SUCCESS;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("lodex_cosmic %s\n", lodex::lodex_version());
      return EXIT_SUCCESS;
    }
    std::fprintf(stderr, "lodex_cosmic: unexpected argument '%s'\n", argv[1]);
    std::fputs(k_usage, stderr);
    return 2;
  }
  try {
    return lodex::lodex_cosmic();
  } catch (const lodex::RunAbandoned&) {
    std::fflush(stdout);  // the line that says why is out; the status says the rest
    return EXIT_FAILURE;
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
