// Tabulated surface intensity: reading, checks, interpolation.
#include "source/surface_table.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/errors.hpp"
#include "common/grid_table.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex {

namespace {

constexpr const char* k_what = "surface table";
const GridColumn k_columns[3] = {{{"energy_gev"}}, {{"cos_zenith"}}, {{"intensity_cm2_s_sr_gev"}}};

const SurfaceTable* active = nullptr;

std::string text_of(double v) { return grid_number_text(v, 6); }

SurfaceTable build(const GridTable& t) {
  SurfaceTable s;
  s.file = t.file;
  for (std::size_t i = 0; i < t.x.size(); ++i) {
    if (!(t.x[i] > 0.0)) t.fail(t.x_line[i], "energy_gev " + grid_exact_text(t.x[i]) + " is not positive");
    s.log_energy.push_back(std::log(t.x[i]));
  }
  for (std::size_t j = 0; j < t.y.size(); ++j) {
    if (!(t.y[j] >= 0.0 && t.y[j] <= 1.0)) t.fail(t.y_line[j], "cos_zenith " + grid_exact_text(t.y[j]) + " is outside [0, 1]");
    s.costh.push_back(t.y[j]);
  }
  s.log_intensity.resize(t.v.size());
  for (std::size_t i = 0; i < t.x.size(); ++i) {
    for (std::size_t j = 0; j < t.y.size(); ++j) {
      const double v = t.at(i, j);
      if (!(v > 0.0)) {
        t.fail(t.line_at(i, j), "intensity_cm2_s_sr_gev " + grid_exact_text(v) +
                                  " is not positive (the intensity is interpolated in its logarithm)");
      }
      s.log_intensity[i * t.y.size() + j] = std::log(v);
      if (v > s.largest) {
        s.largest = v;
        s.largest_line = t.line_at(i, j);
      }
    }
  }
  // Interpolation needs an interval on each axis; a single node would give
  // the intensity on a line of no width, and a flux of 0.
  const auto one_node = [&t](std::size_t axis, double node) {
    return "the table has one " + t.header[axis] + " node only (" + text_of(node) +
           "); the intensity is interpolated between nodes, so at least two are needed";
  };
  if (t.x.size() < 2) t.fail(t.x_line[0], one_node(0, t.x[0]));
  if (t.y.size() < 2) t.fail(t.y_line[0], one_node(1, t.y[0]));
  return s;
}

// Index i with nodes[i] <= x < nodes[i + 1] (the last interval includes its
// upper end) and the fraction of the way; false outside.
bool locate(const std::vector<double>& nodes, double x, std::size_t& i, double& f) {
  const std::size_t n = nodes.size();
  if (!(x >= nodes[0] && x <= nodes[n - 1])) return false;
  if (n == 1) {
    i = 0;
    f = 0.0;
    return true;
  }
  i = static_cast<std::size_t>(std::upper_bound(nodes.begin(), nodes.end(), x) - nodes.begin());
  i = std::min(i, n - 1) - 1;
  f = (x - nodes[i]) / (nodes[i + 1] - nodes[i]);
  return true;
}

}  // namespace

double SurfaceTable::intensity(double e, double c) const {
  std::size_t i = 0, j = 0;
  double fe = 0.0, fc = 0.0;
  if (!(e > 0.0) || !locate(log_energy, std::log(e), i, fe) || !locate(costh, c, j, fc)) return 0.0;
  const std::size_t nc = costh.size();
  const std::size_t i1 = log_energy.size() > 1 ? i + 1 : i;
  const std::size_t j1 = nc > 1 ? j + 1 : j;
  const double* v = log_intensity.data();
  const double low = v[i * nc + j] + fe * (v[i1 * nc + j] - v[i * nc + j]);
  const double high = v[i * nc + j1] + fe * (v[i1 * nc + j1] - v[i * nc + j1]);
  return std::exp(low + fc * (high - low));
}

SurfaceTable parse_surface_table(const std::string& text, const std::string& file) {
  return build(parse_grid_table(text, file, k_what, k_columns));
}

SurfaceTable read_surface_table(const std::string& path) { return build(read_grid_table(path, k_what, k_columns)); }

std::optional<std::string> surface_table_gaps(const SurfaceTable& t) {
  const double e_low = std::pow(10.0, k_lemu_low), e_high = 1.0e6;
  const double t_low = std::exp(t.log_energy.front()), t_high = std::exp(t.log_energy.back());
  std::vector<std::string> gaps;
  // The logarithm and its inverse may move a node by an ulp.
  const double slack = 1e-12;
  if (t_low > e_low * (1 + slack)) gaps.push_back("energies " + text_of(e_low) + " to " + text_of(t_low) + " GeV");
  if (t_high < e_high * (1 - slack)) gaps.push_back("energies " + text_of(t_high) + " to " + text_of(e_high) + " GeV");
  if (t.costh.front() > 0.0) gaps.push_back("cos(theta) 0 to " + grid_exact_text(t.costh.front()));
  if (t.costh.back() < 1.0) gaps.push_back("cos(theta) " + grid_exact_text(t.costh.back()) + " to 1");
  if (gaps.empty()) return std::nullopt;
  std::string s = "surface table " + t.file + " does not cover ";
  for (std::size_t k = 0; k < gaps.size(); ++k) s += (k > 0 ? ", " : "") + gaps[k];
  s += " of the drawn range (0.106 to 1e6 GeV, cos(theta) 0 to 1): the intensity there is 0";
  return s;
}

void check_surface_table_integral(const SurfaceTable& t, double integral) {
  if (std::isfinite(integral) && integral <= FLT_MAX) return;
  throw InputError(std::string(k_what) + " " + t.file + " line " + std::to_string(t.largest_line) +
                   ": the intensity integrates to " + text_of(integral) +
                   "/(cm2 s) over the drawn range, more than " + grid_number_text(FLT_MAX, 8) +
                   ", the largest single-precision number, as which the flux is printed; the largest "
                   "intensity is intensity_cm2_s_sr_gev " + text_of(t.largest) + " on this line");
}

void use_surface_table(const SurfaceTable* t) { active = t; }
const SurfaceTable* surface_table_in_use() { return active; }

}  // namespace lodex
