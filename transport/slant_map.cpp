// Slant-depth map: reading, checks and the interpolation of the equivalent
// vertical depth.
#include "transport/slant_map.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/grid_table.hpp"

namespace lodex {

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr const char* k_what = "slant-depth map";

const GridColumn k_columns[3] = {
    {{"cos_zenith", "zenith_deg"}}, {{"azimuth_deg"}}, {{"thickness_mwe", "thickness_kmwe"}}};


SlantMap build(const GridTable& t) {
  SlantMap m;
  m.file = t.file;
  const bool zenith = t.header[0] == "zenith_deg";
  // Thicknesses in km.w.e. (maps of other codes) are kept in m.w.e.
  const double unit = t.header[2] == "thickness_kmwe" ? 1000.0 : 1.0;
  const std::string& thickness_name = t.header[2];
  // Nodes in cos(theta), increasing.
  std::vector<std::size_t> order(t.x.size());
  for (std::size_t i = 0; i < t.x.size(); ++i) {
    const double x = t.x[i];
    if (zenith) {
      if (!(x >= 0.0 && x < 90.0)) {
        t.fail(t.x_line[i], "zenith_deg " + grid_exact_text(x) +
                              " is outside [0, 90): the thickness towards the horizon is not finite");
      }
    } else if (!(x > 0.0 && x <= 1.0)) {
      t.fail(t.x_line[i], "cos_zenith " + grid_exact_text(x) +
                            " is outside (0, 1]: the thickness towards the horizon is not finite");
    }
  }
  const std::size_t nc = t.x.size();
  for (std::size_t k = 0; k < nc; ++k) {
    // Zenith angles increase where cos(theta) decreases.
    order[k] = zenith ? nc - 1 - k : k;
    const double x = t.x[order[k]];
    m.costh.push_back(zenith ? (x == 0.0 ? 1.0 : std::cos(x * (k_pi / 180.0))) : x);
  }
  if (m.costh.back() != 1.0) {
    throw InputError(std::string(k_what) + " " + t.file + ": the grid stops at " + t.header[0] + " " +
                     grid_number_text(t.x[order[nc - 1]]) + " (line " + std::to_string(t.x_line[order[nc - 1]]) +
                     "); it must include the vertical (" +
                     (zenith ? "zenith_deg 0" : "cos_zenith 1") + ")");
  }
  for (std::size_t j = 0; j < t.y.size(); ++j) {
    const double a = t.y[j];
    if (!(a >= 0.0 && a < 360.0)) {
      t.fail(t.y_line[j], "azimuth_deg " + grid_exact_text(a) + " is outside [0, 360)");
    }
    m.azimuth.push_back(a * (k_pi / 180.0));
  }
  const std::size_t na = t.y.size();
  m.vertical.resize(nc * na);
  m.least_vertical = INFINITY;
  for (std::size_t k = 0; k < nc; ++k) {
    for (std::size_t j = 0; j < na; ++j) {
      const double given = t.at(order[k], j);
      if (given < 0.0) {
        t.fail(t.line_at(order[k], j), thickness_name + " " + grid_number_text(given) + " is negative");
      }
      const double thickness = given * unit;
      const double h = thickness * m.costh[k];
      m.vertical[k * na + j] = h;
      m.least_vertical = std::min(m.least_vertical, h);
    }
  }
  return m;
}

// Linear interpolation written so that equal ends give that value exactly.
inline double lerp(double a, double b, double t) { return a + t * (b - a); }

}  // namespace

double SlantMap::vertical_depth(double cz, double phi) const {
  // Row: below the lowest node the row's h is continued.
  const std::size_t nc = costh.size();
  std::size_t i0 = 0, i1 = 0;
  double tc = 0.0;
  if (cz >= costh[nc - 1]) {
    i0 = i1 = nc - 1;
  } else if (cz <= costh[0]) {
    i0 = i1 = 0;
  } else {
    i1 = static_cast<std::size_t>(std::upper_bound(costh.begin(), costh.end(), cz) - costh.begin());
    i0 = i1 - 1;
    tc = (cz - costh[i0]) / (costh[i1] - costh[i0]);
  }
  // Column, periodic in azimuth.
  const std::size_t na = azimuth.size();
  constexpr double k_two_pi = 2.0 * k_pi;
  double a = std::fmod(phi, k_two_pi);
  if (a < 0.0) a += k_two_pi;
  std::size_t j0 = 0, j1 = 0;
  double ta = 0.0;
  if (na > 1) {
    if (a >= azimuth[0] && a < azimuth[na - 1]) {
      j1 = static_cast<std::size_t>(std::upper_bound(azimuth.begin(), azimuth.end(), a) - azimuth.begin());
      j0 = j1 - 1;
      ta = (a - azimuth[j0]) / (azimuth[j1] - azimuth[j0]);
    } else {
      // Between the last node and the first one a turn later.
      j0 = na - 1;
      j1 = 0;
      const double from = azimuth[na - 1];
      const double span = azimuth[0] + k_two_pi - from;
      ta = (a >= from ? a - from : a + k_two_pi - from) / span;
    }
  }
  const double low = lerp(vertical[i0 * na + j0], vertical[i0 * na + j1], ta);
  const double high = lerp(vertical[i1 * na + j0], vertical[i1 * na + j1], ta);
  return lerp(low, high, tc);
}

std::vector<double> SlantMap::least_vertical_by_cell(int n_costh, int n_azimuth) const {
  const std::size_t nc = costh.size(), na = azimuth.size();
  const auto cells_c = static_cast<std::size_t>(n_costh), cells_a = static_cast<std::size_t>(n_azimuth);
  std::vector<double> least(cells_c * cells_a, INFINITY);
  std::vector<double> row_least(cells_a);
  const double turn_per_cell = 2.0 * k_pi / n_azimuth;
  for (std::size_t i = 0; i < nc; ++i) {
    // The row's least value over each azimuth cell: each interval between
    // neighbouring nodes (and the one across 0) meets the cells its closed
    // span touches.
    const double* v = &vertical[i * na];
    if (na == 1) {
      std::fill(row_least.begin(), row_least.end(), v[0]);
    } else {
      std::fill(row_least.begin(), row_least.end(), INFINITY);
      for (std::size_t k = 0; k < na; ++k) {
        const std::size_t next = k + 1 < na ? k + 1 : 0;
        const double from = azimuth[k];
        const double to = next != 0 ? azimuth[next] : azimuth[0] + 2.0 * k_pi;
        const double low = std::min(v[k], v[next]);
        const auto b0 = static_cast<long>(std::floor(from / turn_per_cell));
        const auto b1 = static_cast<long>(std::floor(to / turn_per_cell));
        for (long b = b0; b <= b1; ++b) {
          const auto cell = static_cast<std::size_t>(((b % n_azimuth) + n_azimuth) % n_azimuth);
          row_least[cell] = std::min(row_least[cell], low);
        }
      }
    }
    // The cos cells that meet the row's neighbouring intervals; the lowest
    // row also stands for every cz below it.
    const double from = i == 0 ? 0.0 : costh[i - 1];
    const double to = i + 1 < nc ? costh[i + 1] : 1.0;
    const auto j0 = static_cast<std::size_t>(std::clamp(std::floor(from * n_costh), 0.0, n_costh - 1.0));
    const auto j1 = static_cast<std::size_t>(std::clamp(std::floor(to * n_costh), 0.0, n_costh - 1.0));
    for (std::size_t j = j0; j <= j1; ++j) {
      for (std::size_t b = 0; b < cells_a; ++b) least[j * cells_a + b] = std::min(least[j * cells_a + b], row_least[b]);
    }
  }
  // A hair below, against the rounding of the interpolation.
  for (double& h : least) h *= 1.0 - 1e-12;
  return least;
}

SlantMap parse_slant_map(const std::string& text, const std::string& file) {
  return build(parse_grid_table(text, file, k_what, k_columns));
}

SlantMap read_slant_map(const std::string& path) { return build(read_grid_table(path, k_what, k_columns)); }

SlantMapGrid read_slant_map_grid(const std::string& path) {
  const GridTable t = read_grid_table(path, k_what, k_columns);
  SlantMapGrid g{build(t), t.header[0], {}, t.y, {}};
  // build() puts the rows in increasing cos(theta): a zenith_deg file's
  // rows come in the reverse order of its nodes.
  const bool zenith = t.header[0] == "zenith_deg";
  const double unit = t.header[2] == "thickness_kmwe" ? 1000.0 : 1.0;
  const std::size_t nc = t.x.size(), na = t.y.size();
  g.thickness.reserve(nc * na);
  for (std::size_t k = 0; k < nc; ++k) {
    const std::size_t i = zenith ? nc - 1 - k : k;
    g.first_nodes.push_back(t.x[i]);
    for (std::size_t j = 0; j < na; ++j) g.thickness.push_back(t.at(i, j) * unit);
  }
  return g;
}

}  // namespace lodex
