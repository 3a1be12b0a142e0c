// Fuzzes the table loader on file content: the input is one of the three
// table files, in a scratch directory next to two valid ones, and
// load_tables must either load or raise InputError, never crash, hang or
// read out of bounds.
//
// Input: first byte selects the file, the rest is its content.  The cross-
// section file is read after the whole angle file (91,641 fields), so an
// input for it costs far more than one for the other two; it takes the
// first bytes 0-15 only: 0-15 cross sections, then even bytes energy loss,
// odd bytes angles.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/errors.hpp"
#include "transport/table_writer.hpp"
#include "transport/tables.hpp"

namespace {

// One directory per fuzzed file, holding the two other files valid.
struct Scratch {
  std::filesystem::path dir[3];
};

const char* const k_files[3] = {lodex::k_eloss_file, lodex::k_angle_file,
                                lodex::k_cross_section_file};

void put(const std::filesystem::path& p, const char* data, std::size_t size) {
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

// A valid table set (increasing, positive values) written once per process.
Scratch& scratch() {
  static Scratch s = [] {
    Scratch t;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lodex-table-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Kept past the destruction of statics for the clean-up at exit.
    static const auto* const base = new std::filesystem::path(pattern);
    auto blocks = std::make_unique<lodex::Sig>();
    auto coenlo = std::make_unique<lodex::Coenlo>();
    auto ang = std::make_unique<lodex::Ang>();
    for (std::size_t i = 0; i < coenlo->emulo.data.size(); ++i)
      coenlo->emulo.data[i] = 1.0e-3f * static_cast<float>(i + 1);
    for (std::size_t i = 0; i < ang->ema.data.size(); ++i) ang->ema.data[i] = 0.1f * static_cast<float>(i);
    for (std::size_t i = 0; i < ang->va.data.size(); ++i) ang->va.data[i] = -0.1f * static_cast<float>(i);
    for (std::size_t i = 0; i < ang->anga.data.size(); ++i) ang->anga.data[i] = -5.0f + 0.1f * static_cast<float>(i);
    for (std::size_t i = 0; i < ang->dang.data.size(); ++i)
      ang->dang.data[i] = static_cast<float>(i % 50 + 1) / 50.0f;
    for (std::size_t i = 0; i < blocks->cs2.data.size(); ++i)
      blocks->cs2.data[i] = 1.0e-6f * static_cast<float>(i % 100 + 1);
    for (int k = 0; k < 3; ++k) {
      t.dir[k] = *base / k_files[k];
      std::filesystem::create_directory(t.dir[k]);
      lodex::write_table_files(t.dir[k], *blocks, *coenlo, *ang);
    }
    std::atexit([] { std::filesystem::remove_all(*base); });
    return t;
  }();
  return s;
}

struct Blocks {
  lodex::Sig s;
  lodex::Coenlo c;
  lodex::Ang a;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Scratch& sc = scratch();
  static auto blocks = std::make_unique<Blocks>();
  const int which = data[0] < 16 ? 2 : data[0] % 2;
  const std::filesystem::path& dir = sc.dir[which];
  put(dir / k_files[which], reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    lodex::load_tables(dir, blocks->s, blocks->c, blocks->a);
  } catch (const lodex::InputError&) {
  }
  return 0;
}
