// Reader of the text tables that describe a site: a value on a rectangular
// grid of two coordinates, one grid point per line.
//
// Format: lines starting with '#' and blank lines are comments.  The first
// other line is the header: three whitespace-separated column names, each
// carrying its unit (e.g. "cos_zenith azimuth_deg thickness_mwe").  Every
// following line holds three numbers: the two coordinates and the value.
// The lines may come in any order, but every pair of a first-coordinate
// node and a second-coordinate node must appear exactly once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

// The names one column of the header may carry.
struct GridColumn {
  std::vector<std::string_view> names;  // accepted names (unit included)
};

struct GridTable {
  std::string file;
  std::string what;                 // the table's name in messages ("slant-depth map")
  std::vector<std::string> header;  // the three column names as given
  std::vector<double> x, y;         // distinct node values, increasing
  std::vector<int> x_line, y_line;  // a line giving each node (messages)
  std::vector<double> v;            // value at (x[i], y[j]) is v[i * y.size() + j]
  std::vector<int> v_line;          // the line of each value

  double at(std::size_t i, std::size_t j) const { return v[i * y.size() + j]; }
  int line_at(std::size_t i, std::size_t j) const { return v_line[i * y.size() + j]; }
  // "FILE line N" for messages.
  std::string where(int line) const;
  // Throws InputError "WHAT FILE line N: why".
  [[noreturn]] void fail(int line, const std::string& why) const;
};

// What one table may be: a line (a longer one is no table line), the grid
// points, and the file.  A slant-depth map at 0.1 degree in zenith angle and
// azimuth has 3.2 million points and takes some 70 MB.
inline constexpr std::size_t k_grid_line_limit = 4096;
inline constexpr std::size_t k_grid_point_limit = std::size_t{1} << 24;
inline constexpr std::size_t k_grid_file_limit = std::size_t{1} << 28;

// A number as the messages about a table print it, with `precision`
// significant digits.
std::string grid_number_text(double v, int precision = 10);

// A number as the table gives it: the shortest decimal that reads back as
// v, so a value just outside a range (cos_zenith 1.0000000000000002) is not
// printed as the bound it exceeds.
std::string grid_exact_text(double v);

// Reads the table at path; `what` names the table in messages ("slant-depth
// map").  Throws InputError naming the file, the line and the text of the
// first fault: no header, a column name that is not one of the accepted ones
// (the unit is part of the name), a line with other than three columns, a
// field that is not a finite number or that double precision cannot hold
// (beyond its range, subnormal), a grid point given twice, a grid point that
// no line gives (a hole in the grid; found before the grid is allocated), a
// line, a count of points or a file beyond the limits above.  A byte-order
// mark before the first line is skipped.
GridTable read_grid_table(const std::string& path, std::string_view what, const GridColumn (&columns)[3]);

// Parses table text already in memory; file names the table in messages.
GridTable parse_grid_table(std::string_view text, const std::string& file, std::string_view what,
                           const GridColumn (&columns)[3]);

}  // namespace lodex
