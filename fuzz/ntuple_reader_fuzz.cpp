// Fuzzes the event-ntuple reader on file bytes: the input is written to a
// scratch file, and opening it and reading every row must either succeed or
// raise NtupleError, never crash, hang or read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "results/ntuple_reader.hpp"

namespace {

// A file in a scratch directory of its own, removed at exit.
const std::string& scratch_file() {
  // Kept past the destruction of statics for the clean-up at exit.
  static const std::string* const dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lodex-ntuple-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const auto* d = new std::string(pattern);
    std::atexit([] { std::filesystem::remove_all(*dir); });
    return d;
  }();
  static const std::string path = *dir + "/input.hbook";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_file();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  try {
    lodex::NtupleReader reader(path);
    lodex::Parent row;
    std::int64_t n = 0;
    while (reader.next(row)) ++n;
    if (n != reader.rows()) __builtin_trap();
  } catch (const lodex::NtupleError&) {
  }
  return 0;
}
