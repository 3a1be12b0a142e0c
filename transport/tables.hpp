// Physics table blocks sig, coenlo, ang and their loader initialize_lodex.
//
// The three blocks are written only by initialize_lodex (once, at start-up,
// before the first event) and only read afterwards.  All elements are single
// precision; arrays are indexed from 1 with the first index fastest.
//
// Energy node j = 1..71 of sig stands for log10(E / 1 GeV) = (j - 1) / 10.
// Units: cross-section coefficients in cm^2/g, loss rates in GeV per g/cm^2,
// energies in GeV, angles in radians.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "transport/fortran_array.hpp"

namespace lodex {

// Number of v nodes in use: v from 1 down to 10^-3.
inline constexpr std::int32_t k_j0 = 61;

// Discrete-interaction coefficients, processes k = 1 bremsstrahlung, 2 pair
// production, 3 photonuclear, 4 the fourth tabulated process.
// Written only by initialize_lodex.
struct Sig {
  FortranArray<float, 100> v2;         // log10 v at v node i: -(i-1)*0.05 (single)
  FortranArray<float, 100, 71, 4> cs1; // cumulative fraction of cs2(j0,j,k) at v >= 10^v2(i); 0 for i > j0
  FortranArray<float, 100, 71, 4> cs2; // coefficient for transfers 10^v2(i) <= v <= 1, cm^2/g
  std::int32_t j0{};                   // v nodes in use (61)
  // 1 where cs1(2..j0-1, j, k) never falls (the column vcs searches can be
  // bisected), else 0; set with cs1.
  FortranArray<std::uint8_t, 71, 4> cs1_rising;
};

// Continuous energy-loss coefficients.  Written only by initialize_lodex.
struct Coenlo {
  FortranArray<float, 81, 6> emulo;  // column 6: b0, GeV/(g/cm^2); column 5: bs, cm^2/g
  FortranArray<float, 81> emc;       // log10(E/GeV) at row i: (i-1)*0.1 (single) - 1, in single
};

// Tabulated photonuclear deflection-angle distribution.
// Written only by initialize_lodex.
struct Ang {
  FortranArray<float, 61> ema;             // log10(E/GeV) at energy node k
  FortranArray<float, 30> va;              // log10 v at v node m
  FortranArray<float, 50> anga;            // log10(angle/rad) at angle node a
  FortranArray<float, 50, 30, 61> dang;    // cumulative probability up to anga(a), at (m, k)
};

inline Sig sig;
inline Coenlo coenlo;
inline Ang ang;

// File names of the three tables, in the order they are read.
inline constexpr const char* k_eloss_file = "lodex-eloss-zel.dat";
inline constexpr const char* k_angle_file = "lodex-double-diff-rock.dat";
inline constexpr const char* k_cross_section_file = "lodex-cross-sections-zel.dat";

// Field widths and implied decimals (Ew.d) of the three files.
struct FieldFormat {
  int width;
  int d;
};
inline constexpr FieldFormat k_eloss_format{12, 5};
inline constexpr FieldFormat k_angle_format{15, 7};
inline constexpr FieldFormat k_cross_section_format{14, 6};

// Reads the three table files from the working directory into sig, coenlo
// and ang, computes v2, emc and j0 and builds cs1.  Throws InputError (file,
// line, columns and text of the fault) when a file is missing or malformed;
// the blocks are then left as they were.
void initialize_lodex();

// The same, reading the files from the directory dir.
void initialize_lodex_from(const std::filesystem::path& dir);

// Reads the files from dir into the given blocks (each fully overwritten).
// On failure the blocks hold a partial load.
void load_tables(const std::filesystem::path& dir, Sig& s, Coenlo& c, Ang& a);

// Reads one Fortran Ew.d input field (blanks ignored, all-blank reads 0,
// optional sign, implied decimals when there is no point, exponent as E/D
// with an optional signed integer or as a bare signed integer).  Returns false
// when the text is not such a number or lies outside the single-precision
// range; values below it read as zero.
bool read_ew_field(std::string_view field, int d, float& value);

}  // namespace lodex
