// The rock a set of physics tables was made for.
//
// The three table files carry no header, so the table generator leaves a
// small stamp beside them, "lodex-tables.rock", in the syntax of the command
// file (N_Z, N_A, N_RHO lines).  The run compares it with its own rock and
// warns when they differ; tables without a stamp are taken as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/parameters.hpp"

namespace lodex {

inline constexpr const char* k_table_rock_file = "lodex-tables.rock";

// Writes the stamp for a rock of one kind of atom (Z, A) and density rho
// (g/cm^3) into dir; for a mixture pass nothing but a description, and the
// stamp then states no values to compare.
void write_table_rock(const std::filesystem::path& dir, const std::string& description,
                      std::optional<float> z, std::optional<float> a, std::optional<float> rho);

// A message saying how the rock of the tables in dir differs from rock (only
// the values that rock sets, i.e. non-zero ones, are compared), or nothing
// when they agree or dir holds no stamp.  A stamp that cannot be read is
// reported as such.
std::optional<std::string> table_rock_mismatch(const std::filesystem::path& dir, const Rock2& rock);

// The text of the stamp as the last table_rock_mismatch read it, or nothing
// when it found none (the stamp a run records).
std::optional<std::string> table_rock_as_read();

}  // namespace lodex
