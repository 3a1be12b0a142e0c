// Fuzzes the table loader on file content: the input replaces one of the
// three table files in a scratch directory next to two valid ones, and
// load_tables must either load or raise InputError, never crash, hang or
// read out of bounds.
//
// Input: first byte selects the file (0 energy loss, 1 angles, 2 cross
// sections; taken modulo 3), the rest is its content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "run/errors.hpp"
#include "transport/table_writer.hpp"
#include "transport/tables.hpp"

namespace {

struct Scratch {
  std::filesystem::path dir;
  std::string valid[3];  // content of the three valid files
};

const char* const k_files[3] = {lodex::k_eloss_file, lodex::k_angle_file,
                                lodex::k_cross_section_file};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    t.dir = pattern;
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
    lodex::write_table_files(t.dir, *blocks, *coenlo, *ang);
    for (int k = 0; k < 3; ++k) t.valid[k] = slurp(t.dir / k_files[k]);
    std::atexit([] { std::filesystem::remove_all(scratch().dir); });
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
  const int which = data[0] % 3;
  const std::filesystem::path target = sc.dir / k_files[which];
  put(target, reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    lodex::load_tables(sc.dir, blocks->s, blocks->c, blocks->a);
  } catch (const lodex::InputError&) {
  }
  put(target, sc.valid[which].data(), sc.valid[which].size());
  return 0;
}
