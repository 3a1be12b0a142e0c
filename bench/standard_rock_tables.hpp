// The three physics tables of standard rock, generated in memory with the
// table generator, written to a temporary directory in the file format of
// lodex_tables and loaded into the transport blocks from there, so the
// benchmarks run on exactly the numbers a real run reads.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/parameters.hpp"
#include "tablegen/material.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"
#include "transport/tables.hpp"

namespace lodex::bench {

// A temporary directory holding the standard-rock table files; removed with
// the object.
class StandardRockTableDir {
 public:
  StandardRockTableDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lodex-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    tablegen::GenerateOptions opt;
    opt.threads = 1;
    tablegen::write_tables(tablegen::generate_tables(tablegen::standard_rock(), opt), path_);
  }
  StandardRockTableDir(const StandardRockTableDir&) = delete;
  StandardRockTableDir& operator=(const StandardRockTableDir&) = delete;
  ~StandardRockTableDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The directory of the process, made on first use (about a second of table
// generation) and kept to the end.
inline const StandardRockTableDir& standard_rock_table_dir() {
  static const StandardRockTableDir dir;
  return dir;
}

// Standard rock (Z 11, A 22, 2.65 g/cm^3, X0 26.54 g/cm^2) in the run
// parameters the transport reads.
inline void set_standard_rock() {
  rock2.n_a = 22.0f;
  rock2.n_z = 11.0f;
  rock2.n_rho = 2.65f;
  rock2.n_lambda = 26.54f;
}

// Loads the standard-rock tables into sig, coenlo and ang and sets the rock.
inline void load_standard_rock() {
  initialize_lodex_from(standard_rock_table_dir().path());
  set_standard_rock();
}

}  // namespace lodex::bench
