// Small fixture table sets for the transport tests, written to a temporary
// directory and loaded through initialize_lodex_from; helpers to replay the
// uniform and Gaussian streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cern/ranmar.hpp"
#include "common/parameters.hpp"
#include "common/ranum.hpp"
#include "transport/table_writer.hpp"
#include "transport/tables.hpp"

namespace lodex::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of its scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-transport-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The three blocks of one table set.
struct TableSet {
  Sig sig;
  Coenlo coenlo;
  Ang ang;
};

// Every stored value distinct and exact in single precision and in the
// decimal fields of the files: emulo(i,c) = 100c + i, ema(k) = k, va(m) =
// 100 + m, anga(a) = 200 + a, dang = 1000 + storage position,
// cs2(i,j,k) = 10000k + 100j + i (growing with i; positive at every node).
inline std::unique_ptr<TableSet> make_indexed_tables() {
  auto t = std::make_unique<TableSet>();
  for (int c = 1; c <= 6; ++c)
    for (int i = 1; i <= 81; ++i) t->coenlo.emulo(i, c) = static_cast<float>(100 * c + i);
  for (int k = 1; k <= 61; ++k) t->ang.ema(k) = static_cast<float>(k);
  for (int m = 1; m <= 30; ++m) t->ang.va(m) = static_cast<float>(100 + m);
  for (int a = 1; a <= 50; ++a) t->ang.anga(a) = static_cast<float>(200 + a);
  for (std::size_t p = 0; p < t->ang.dang.data.size(); ++p) t->ang.dang.data[p] = static_cast<float>(1000 + p);
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 71; ++j)
      for (int i = 1; i <= 100; ++i) t->sig.cs2(i, j, k) = static_cast<float>(10000 * k + 100 * j + i);
  return t;
}

// Writes the set to dir and loads it into the process-wide blocks.
inline void write_and_load(const TableSet& t, const std::filesystem::path& dir,
                           const TableWriteOptions& options = {}) {
  write_table_files(dir, t.sig, t.coenlo, t.ang, options);
  initialize_lodex_from(dir);
}

// Lines of a text file, without their newlines.
inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline void write_lines(const std::filesystem::path& p, const std::vector<std::string>& lines) {
  std::ofstream out(p, std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

// The next n uniform deviates of ranum, leaving the stream where it was.
inline std::vector<float> peek_ranum(int n) {
  const Ranlux saved = ranlux_generator;
  std::vector<float> u;
  for (int i = 0; i < n; ++i) u.push_back(ranum());
  ranlux_generator = saved;
  return u;
}

// How many ranum deviates were drawn since the stream stood at `before`
// (searched up to limit).
inline int draws_since(const Ranlux& before, int limit = 1000) {
  Ranlux probe = before;
  for (int n = 0; n <= limit; ++n) {
    Ranlux a = probe;
    Ranlux b = ranlux_generator;
    bool same = true;
    for (int i = 0; i < 30 && same; ++i) same = a.next() == b.next();
    if (same) return n;
    probe.next();
  }
  return -1;
}

// Seeds the shared uniform stream without RLUXGO's report lines.
inline void seed_ranum(std::int32_t seed) { ranlux_generator.rluxgo(2, seed, 0, 0, nullptr); }

}  // namespace lodex::test
