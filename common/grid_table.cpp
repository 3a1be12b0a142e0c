// Reader of the site description tables (slant-depth map, surface table).
#include "common/grid_table.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <utility>

#include "common/checksum.hpp"
#include "common/errors.hpp"

namespace lodex {

std::string GridTable::where(int line) const { return file + " line " + std::to_string(line); }

void GridTable::fail(int line, const std::string& why) const { throw InputError(what + " " + where(line) + ": " + why); }

std::string grid_exact_text(double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string grid_number_text(double v, int precision) {
  std::ostringstream o;
  o.precision(precision);
  o << v;
  return o.str();
}

namespace {

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > b) out.emplace_back(line.substr(b, i - b));
  }
  return out;
}

std::string accepted(const GridColumn& c) {
  std::string s;
  for (std::size_t k = 0; k < c.names.size(); ++k) {
    if (k > 0) s += k + 1 == c.names.size() ? " or " : ", ";
    s += c.names[k];
  }
  return s;
}

// A double from s, or a fault in words ("" when s reads as a normal or zero
// finite number).  strtod flags with ERANGE both a value beyond the double
// range and one below the smallest normal number (subnormal, or 0 when it
// underflows entirely).
std::string number_fault(const std::string& s, double& v) {
  char* e = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &e);
  if (e == s.c_str() || *e != '\0') return "is not a finite number";
  if (errno == ERANGE) {
    if (std::isinf(v)) return "is beyond the double-precision range";
    if (v == 0.0) return "is below the smallest double-precision number in magnitude and would read as 0";
    return "is a subnormal number: its magnitude is below " + grid_number_text(DBL_MIN, 17) +
           ", the smallest normal double-precision number, and it keeps only a few digits";
  }
  if (!std::isfinite(v)) return "is not a finite number";
  return {};
}

}  // namespace

GridTable parse_grid_table(std::string_view text, const std::string& file, std::string_view what,
                           const GridColumn (&columns)[3]) {
  GridTable t;
  t.file = file;
  t.what = what;
  struct Point {
    double x, y, v;
    int line;
  };
  std::vector<Point> points;
  bool have_header = false;
  int number = 0;
  // A byte-order mark, which some editors put before UTF-8 text, is not part
  // of the header.
  std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (line.size() > k_grid_line_limit) {
      t.fail(number, "the line holds " + std::to_string(line.size()) + " characters; a line may hold at most " +
                       std::to_string(k_grid_line_limit));
    }
    const std::vector<std::string> f = split_fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    if (!have_header) {
      have_header = true;
      const std::string names = accepted(columns[0]) + ", " + accepted(columns[1]) + ", " + accepted(columns[2]);
      char* e = nullptr;
      (void)std::strtod(f[0].c_str(), &e);
      if (*e == '\0') {
        t.fail(number, "'" + f[0] +
                         "' is a number where the header line naming the columns and their units belongs; "
                         "the first line that is not a comment must name the columns: " + names);
      }
      if (f.size() != 3) {
        t.fail(number, "the header line has " + std::to_string(f.size()) + " columns, expected 3: " + names);
      }
      for (int c = 0; c < 3; ++c) {
        const auto& ok = columns[c].names;
        if (std::find(ok.begin(), ok.end(), f[static_cast<std::size_t>(c)]) == ok.end()) {
          t.fail(number, "column " + std::to_string(c + 1) + " is named '" + f[static_cast<std::size_t>(c)] +
                           "', expected " + accepted(columns[c]) + " (the name states the unit)");
        }
      }
      t.header = f;
      continue;
    }
    if (f.size() != 3) {
      t.fail(number, std::to_string(f.size()) + (f.size() == 1 ? " column" : " columns") +
                       " where 3 are expected (" + t.header[0] + " " + t.header[1] + " " + t.header[2] + ")");
    }
    double v[3];
    for (int c = 0; c < 3; ++c) {
      const std::string& s = f[static_cast<std::size_t>(c)];
      const std::string fault = number_fault(s, v[c]);
      if (!fault.empty()) t.fail(number, t.header[static_cast<std::size_t>(c)] + ": '" + s + "' " + fault);
    }
    if (points.size() == k_grid_point_limit) {
      t.fail(number, "more than " + std::to_string(k_grid_point_limit) +
                       " grid points; a table may hold at most that many");
    }
    try {
      points.push_back({v[0], v[1], v[2], number});
    } catch (const std::bad_alloc&) {
      t.fail(number, "memory ran out holding the " + std::to_string(points.size()) + " grid points read so far");
    }
  }
  if (!have_header) t.fail(number, "no header line naming the columns and their units, and no values");
  if (points.empty()) t.fail(number, "the table holds no values");

  // The points in grid order (first coordinate, then second), those of one
  // grid point in file order.  A complete grid without repeats has exactly
  // one point per node pair, so the faults are found here, before the grid
  // (the product of the two node counts) is allocated.
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.line < b.line;
  });
  const Point* again = nullptr;  // the repeat that comes first in the file
  for (std::size_t k = 1; k < points.size(); ++k) {
    if (points[k].x == points[k - 1].x && points[k].y == points[k - 1].y &&
        (again == nullptr || points[k].line < again->line)) {
      again = &points[k];
    }
  }
  if (again != nullptr) {
    const Point* first = again;
    while (first != points.data() && first[-1].x == again->x && first[-1].y == again->y) --first;
    t.fail(again->line, "the grid point (" + t.header[0] + " " + grid_number_text(again->x) + ", " + t.header[1] +
                            " " + grid_number_text(again->y) + ") is given again; line " +
                            std::to_string(first->line) + " gave it first");
  }

  std::map<double, int> xs, ys;  // node value -> first line giving it
  for (const Point& p : points) {
    auto [ix, x_new] = xs.emplace(p.x, p.line);
    if (!x_new) ix->second = std::min(ix->second, p.line);
    auto [iy, y_new] = ys.emplace(p.y, p.line);
    if (!y_new) iy->second = std::min(iy->second, p.line);
  }
  for (const auto& [x, line] : xs) {
    t.x.push_back(x);
    t.x_line.push_back(line);
  }
  for (const auto& [y, line] : ys) {
    t.y.push_back(y);
    t.y_line.push_back(line);
  }
  const std::size_t ny = t.y.size();
  if (t.x.size() * ny != points.size()) {
    // Walk the rows in order to the first node pair that no line gives.
    std::size_t k = 0;
    for (std::size_t i = 0; i < t.x.size(); ++i) {
      for (std::size_t j = 0; j < ny; ++j) {
        if (k < points.size() && points[k].x == t.x[i] && points[k].y == t.y[j]) {
          ++k;
          continue;
        }
        throw InputError(std::string(what) + " " + file + ": the grid has a hole: no line gives the point (" +
                         t.header[0] + " " + grid_number_text(t.x[i]) + ", " + t.header[1] + " " +
                         grid_number_text(t.y[j]) + "); " + t.header[0] + " " + grid_number_text(t.x[i]) +
                         " appears on line " + std::to_string(t.x_line[i]) + ", " + t.header[1] + " " +
                         grid_number_text(t.y[j]) + " on line " + std::to_string(t.y_line[j]) +
                         "; every value of one coordinate must appear with every value of the other");
      }
    }
  }
  // Complete: the sorted points are the grid in row order.
  t.v.reserve(points.size());
  t.v_line.reserve(points.size());
  for (const Point& p : points) {
    t.v.push_back(p.v);
    t.v_line.push_back(p.line);
  }
  return t;
}

GridTable read_grid_table(const std::string& path, std::string_view what, const GridColumn (&columns)[3]) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError(std::string(what) + " " + path + ": cannot open: " + std::strerror(errno));
  }
  // Read in pieces, stopping at the first line or the first byte beyond what
  // a table may hold: a device or a file that is no table (/dev/zero, a
  // binary) ends with a message, not with the memory exhausted.
  const auto fail = [&](int line, const std::string& why) {
    throw InputError(std::string(what) + " " + path + " line " + std::to_string(line) + ": " + why);
  };
  std::string text;
  char chunk[1 << 16];
  int line = 1;
  std::size_t line_length = 0;  // bytes of the current line so far
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t k = 0; k < n; ++k) {
      if (chunk[k] == '\n') {
        ++line;
        line_length = 0;
      } else if (++line_length > k_grid_line_limit) {
        fail(line, "the line holds more than " + std::to_string(k_grid_line_limit) +
                       " characters, the most a line may hold; is this a table?");
      }
    }
    if (text.size() + n > k_grid_file_limit) {
      fail(line, "the file holds more than " + std::to_string(k_grid_file_limit) +
                     " bytes, the most a table may hold");
    }
    text.append(chunk, n);
  }
  if (in.bad()) fail(line, "cannot read: " + std::string(std::strerror(errno)));
  note_file_read(path, text);
  return parse_grid_table(text, path, what, columns);
}

}  // namespace lodex
