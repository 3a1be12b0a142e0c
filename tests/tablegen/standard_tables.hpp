// The standard-rock table set, generated once per test process.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

#include "tablegen/material.hpp"
#include "tablegen/tables.hpp"

namespace lodex::tablegen::testing {

inline const TableSet& standard_rock_tables() {
  static const TableSet tables = [] {
    GenerateOptions opt;
    opt.threads = 2;
    return generate_tables(standard_rock(), opt);
  }();
  return tables;
}

// A fresh, empty directory under the system's temporary directory.
inline std::filesystem::path fresh_directory(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("lodex_tablegen_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace lodex::tablegen::testing
