// Tabulated surface intensity: reading, checks, interpolation.
#include "source/surface_table.hpp"

#include <algorithm>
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
    if (!(t.x[i] > 0.0)) t.fail(t.x_line[i], "energy_gev " + text_of(t.x[i]) + " is not positive");
    s.log_energy.push_back(std::log(t.x[i]));
  }
  for (std::size_t j = 0; j < t.y.size(); ++j) {
    if (!(t.y[j] >= 0.0 && t.y[j] <= 1.0)) t.fail(t.y_line[j], "cos_zenith " + text_of(t.y[j]) + " is outside [0, 1]");
    s.costh.push_back(t.y[j]);
  }
  s.log_intensity.resize(t.v.size());
  for (std::size_t i = 0; i < t.x.size(); ++i) {
    for (std::size_t j = 0; j < t.y.size(); ++j) {
      const double v = t.at(i, j);
      if (!(v > 0.0)) {
        t.fail(t.line_at(i, j), "intensity_cm2_s_sr_gev " + text_of(v) +
                                  " is not positive (the intensity is interpolated in its logarithm)");
      }
      s.log_intensity[i * t.y.size() + j] = std::log(v);
    }
  }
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
  if (t.costh.front() > 0.0) gaps.push_back("cos(theta) 0 to " + text_of(t.costh.front()));
  if (t.costh.back() < 1.0) gaps.push_back("cos(theta) " + text_of(t.costh.back()) + " to 1");
  if (gaps.empty()) return std::nullopt;
  std::string s = "surface table " + t.file + " does not cover ";
  for (std::size_t k = 0; k < gaps.size(); ++k) s += (k > 0 ? ", " : "") + gaps[k];
  s += " of the drawn range (0.106 to 1e6 GeV, cos(theta) 0 to 1): the intensity there is 0";
  return s;
}

void use_surface_table(const SurfaceTable* t) { active = t; }
const SurfaceTable* surface_table_in_use() { return active; }

}  // namespace lodex
