// The fixed-width text files of the transport tables: writer and reader.
//
//   "lodex-eloss-zel.dat"          emulo, fields of width 12 (5 decimals):
//                                  six groups (c = 1..6) of 16 lines of five
//                                  values, one line of one value, one blank line.
//   "lodex-double-diff-rock.dat"   ema, va, anga, dang as one stream of values
//                                  five to a line, fields of width 15 (7 decimals).
//   "lodex-cross-sections-zel.dat" cs2, fields of width 14 (6 decimals): four
//                                  sections (k), each of 71 blocks (j) of 20 lines
//                                  of five values plus a blank line, then a
//                                  blank line.
// Values are written in exponent form with one digit before the point
// ("1.52101E-03"), i.e. d + 1 significant digits in a field of d decimals.
// The reader follows the usual rules of fixed-width numeric fields: fields
// are found by column, blanks are ignored, an all-blank field is 0, a field
// without a decimal point takes its last d digits as the fraction, and the
// exponent is E or D with a signed integer, or a bare sign and integer.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "tablegen/tables.hpp"
#include "transport/tables.hpp"

namespace lodex::tablegen {

// File names and field formats are those the transport's loader reads.
using lodex::FieldFormat;
using lodex::k_cross_section_file;
using lodex::k_cross_section_format;
using lodex::k_eloss_file;
using lodex::k_eloss_format;
inline constexpr const char* k_angular_file = lodex::k_angle_file;
inline constexpr FieldFormat k_angular_format = lodex::k_angle_format;

// One value right-aligned in a field, "%W.DE" style.  Magnitudes below 1e-99
// are written as zero so that the exponent keeps two digits.  Throws
// std::invalid_argument for a non-finite value or one that does not fit.
std::string format_field(double x, FieldFormat f);
// Reads one field (the characters of exactly one field); throws
// std::invalid_argument naming the text when it is not a number.
double parse_field(std::string_view field, int decimals);

void write_eloss(std::ostream& out, const TableSet& t);
void write_angular(std::ostream& out, const TableSet& t);
void write_cross_sections(std::ostream& out, const TableSet& t);

// Reads the files back into the matching members of t (the others are left
// alone).  Throw lodex::InputError naming the file and line on a malformed
// field or a premature end of file.
void read_eloss(std::istream& in, TableSet& t, std::string_view label = k_eloss_file);
void read_angular(std::istream& in, TableSet& t, std::string_view label = k_angular_file);
void read_cross_sections(std::istream& in, TableSet& t,
                         std::string_view label = k_cross_section_file);

// All three files in a directory.  write_tables writes each file under a
// temporary name and renames it into place; throws lodex::InputError when a
// file cannot be written or read.
void write_tables(const TableSet& t, const std::filesystem::path& dir);
TableSet read_tables(const std::filesystem::path& dir);

}  // namespace lodex::tablegen
