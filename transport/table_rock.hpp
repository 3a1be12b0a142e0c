// The rock a set of physics tables was made for.
//
// The three table files carry no header, so the table generator leaves a
// small stamp beside them, "lodex-tables.rock".  Its first part is in the
// syntax of the command file: the N_Z, N_A, N_RHO and N_LAMBDA lines that
// describe the rock to the run, ended by END.  After END it records how the
// tables were made: each element (Z, A, mass fraction), the density, the
// mean excitation energy, the Sternheimer density-effect parameters and the
// radiation length of the composition.  Stamps of earlier versions hold only
// some of the N_ lines and nothing after END.
//
// The run refuses tables whose stamp disagrees with its command file, so the
// rock is defined once, by the tables, and the command file repeats it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/command_file.hpp"
#include "common/parameters.hpp"

namespace lodex {

inline constexpr const char* k_table_rock_file = "lodex-tables.rock";

// What a stamp records.  The N_ values are single precision, as the command
// file holds them; an older stamp leaves some of them unset.
struct TableRockStamp {
  std::string description;                  // one line naming the rock
  std::optional<float> n_z, n_a, n_rho, n_lambda;
  struct Element {
    double z = 0.0, a = 0.0, w = 0.0;       // atomic and mass number, mass fraction
  };
  std::vector<Element> elements;            // empty in an older stamp
  std::optional<double> density;            // g/cm^3
  std::optional<double> excitation_energy;  // eV
  std::optional<std::array<double, 6>> sternheimer;  // C, x0, x1, a, k, delta0
  std::optional<double> radiation_length;   // g/cm^2, of the composition
};

// The stamp's text: the N_ lines first, so they can be pasted into lodex.cmd.
std::string table_rock_text(const TableRockStamp& stamp);

// Writes the stamp into dir.  Throws std::runtime_error when it cannot.
void write_table_rock(const std::filesystem::path& dir, const TableRockStamp& stamp);

// Reads a stamp from its text; file names it in messages.  Throws InputError
// naming the file, line and value of a line it cannot read.
TableRockStamp parse_table_rock(std::string_view text, const std::string& file);

// How the rock of the tables in dir compares with the rock of a command file.
struct TableRockCheck {
  std::optional<std::string> refusal;  // the values that disagree and how to mend it
  std::vector<std::string> notes;      // what could not be checked, and why
  std::string tables_rock;             // the stamp's description, or "no stamp"
};

// Compares the stamp in dir with rock, whose values were set where origin
// says: N_Z, N_A and N_RHO in single precision, N_LAMBDA with the stamp's
// radiation length within 1 %.  A value the command file leaves at 0 is not
// compared.  Without a stamp, or with an older one, the notes say what was
// not checked.  A stamp that cannot be read is a refusal.
TableRockCheck check_table_rock(const std::filesystem::path& dir, const Rock2& rock, const ValueOrigin& origin);

// The text of the stamp as the last check_table_rock read it, or nothing
// when it found none (the stamp a run records).
std::optional<std::string> table_rock_as_read();

// Forgets the stamp read (a new run in the same process).
void forget_table_rock();

}  // namespace lodex
