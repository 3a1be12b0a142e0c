// Reader of the site description tables (slant-depth map, surface table).
#include "common/grid_table.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "common/errors.hpp"

namespace lodex {

std::string GridTable::where(int line) const { return file + " line " + std::to_string(line); }

void GridTable::fail(int line, const std::string& why) const { throw InputError(what + " " + where(line) + ": " + why); }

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
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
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
      char* e = nullptr;
      errno = 0;
      v[c] = std::strtod(s.c_str(), &e);
      if (e == s.c_str() || *e != '\0' || !std::isfinite(v[c]) || errno == ERANGE) {
        t.fail(number, t.header[static_cast<std::size_t>(c)] + ": '" + s + "' is not a finite number");
      }
    }
    points.push_back({v[0], v[1], v[2], number});
  }
  if (!have_header) t.fail(number, "no header line naming the columns and their units, and no values");
  if (points.empty()) t.fail(number, "the table holds no values");

  std::map<double, int> xs, ys;  // node value -> first line giving it
  for (const Point& p : points) {
    xs.emplace(p.x, p.line);
    ys.emplace(p.y, p.line);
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
  t.v.assign(t.x.size() * ny, 0.0);
  t.v_line.assign(t.x.size() * ny, 0);
  for (const Point& p : points) {
    const auto i = static_cast<std::size_t>(std::lower_bound(t.x.begin(), t.x.end(), p.x) - t.x.begin());
    const auto j = static_cast<std::size_t>(std::lower_bound(t.y.begin(), t.y.end(), p.y) - t.y.begin());
    int& seen = t.v_line[i * ny + j];
    if (seen != 0) {
      t.fail(p.line, "the grid point (" + t.header[0] + " " + grid_number_text(p.x) + ", " + t.header[1] + " " +
                       grid_number_text(p.y) + ") is given again; line " + std::to_string(seen) + " gave it first");
    }
    seen = p.line;
    t.v[i * ny + j] = p.v;
  }
  for (std::size_t i = 0; i < t.x.size(); ++i) {
    for (std::size_t j = 0; j < ny; ++j) {
      if (t.v_line[i * ny + j] != 0) continue;
      throw InputError(std::string(what) + " " + file + ": the grid has a hole: no line gives the point (" +
                       t.header[0] + " " + grid_number_text(t.x[i]) + ", " + t.header[1] + " " +
                       grid_number_text(t.y[j]) + "); " + t.header[0] + " " + grid_number_text(t.x[i]) +
                       " appears on line " + std::to_string(t.x_line[i]) + ", " + t.header[1] + " " +
                       grid_number_text(t.y[j]) + " on line " + std::to_string(t.y_line[j]) +
                       "; every value of one coordinate must appear with every value of the other");
    }
  }
  return t;
}

GridTable read_grid_table(const std::string& path, std::string_view what, const GridColumn (&columns)[3]) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError(std::string(what) + " " + path + ": cannot open: " + std::strerror(errno));
  }
  std::ostringstream s;
  s << in.rdbuf();
  return parse_grid_table(s.str(), path, what, columns);
}

}  // namespace lodex
