// Weighted histograms of a run's rows in physical units.
#include "ntuple/run_histograms.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lodex {

namespace {

// Turns ntuple rows into weighted sums per bin, and those sums into fluxes only when the JSON is
// written. RunHistograms::fill derives the physical quantities of one row with row_quantities and
// passes them to the histograms, the profiles and the sky map, which find their bins through
// HistogramAxis::bin_of. RunHistograms::to_json then scales the histogram and sky sums by
// flux_per_weight / events, so it has to come after the last row. Values that fall off an axis are
// kept in sums of their own, not dropped.
constexpr double k_pi = 3.14159265358979323846;
// Radians in one degree: dividing by it turns an angle into degrees, multiplying turns degrees
// into radians.
constexpr double k_degree = k_pi / 180.0;
// Speed of light in cm/ns, as the transport adds the time of flight (single).
constexpr double k_c_cm_per_ns = static_cast<double>(29.979246f);

const char* flux_name(FluxKind k) { return k == FluxKind::sphere ? "sphere" : "horizontal surface"; }
// Only a label: RunHistograms::fill chooses the weight itself, so it must pass w for a sphere
// histogram and w cz for a horizontal one, or the JSON misstates its contents.
const char* weight_name(FluxKind k) { return k == FluxKind::sphere ? "w" : "w cz"; }

// One more edge than bins, in the axis's own unit even when the bins are equal in log10.
Json edges_json(const HistogramAxis& a) {
  Json e = Json::array();
  for (int k = 0; k <= a.bins; ++k) e.push_back(a.edge(k));
  return e;
}

Json axis_json(const HistogramAxis& a) {
  return Json{{"name", a.name}, {"unit", a.unit}, {"scale", a.log ? "log" : "linear"}, {"edges", edges_json(a)}};
}

// The sums outside an axis as a flux, so that the bins and both sides add up
// to the run's estimate.
Json outside_json(const BinSums& s, double scale) {
  // The flux is not divided by a bin width, since the range beyond an axis has none.
  return Json{{"sum_w", s.sw}, {"sum_w2", s.sw2}, {"entries", s.entries}, {"flux", scale * s.sw},
              {"flux_error", scale * std::sqrt(s.sw2)}};
}

}  // namespace

// Gives 0 to bins - 1 inside the axis, -1 below it and bins above it, so callers that add 1 get a
// valid slot in an array of bins + 2. On a log axis lo and hi are powers of ten.
int HistogramAxis::bin_of(double x) const {
  double u = x;
  if (log) {
    // Zero, negative and NaN values have no usable logarithm and count as below the axis.
    if (!(x > 0.0)) return -1;
    u = std::log10(x);
  }
  // Written as a negation so that NaN also returns here and never reaches the conversion to int,
  // which is undefined for it.
  if (!(u >= lo)) return -1;
  // The top edge belongs to the last bin: cos(zenith) = 1 is a vertical muon.
  if (u > hi) return bins;
  // With 20 bins from 0 to 1, x = 0.52 gives 10.4, hence bin 10. x equal to hi gives 20, which the
  // next line brings back to bin 19.
  const int k = static_cast<int>((u - lo) / (hi - lo) * bins);
  return k < bins ? k : bins - 1;
}

// The inverse of bin_of for the lower edge of bin k; k = bins gives the top edge. With lo = -1, hi
// = 6 and 70 log bins, k = 10 gives u = 0, an edge at 1.
double HistogramAxis::edge(int k) const {
  const double u = lo + (hi - lo) * k / bins;
  return log ? std::pow(10.0, u) : u;
}

Histogram1::Histogram1(const char* key, const char* title, HistogramAxis axis, FluxKind flux, bool per_solid_angle)
    : key_(key), title_(title), axis_(axis), flux_(flux), per_solid_angle_(per_solid_angle),
      bins_(static_cast<std::size_t>(axis.bins + 2)) {}

// The width is taken in x itself, also on a log axis, so the quotient is a density per GeV and not
// per decade: the energy bin from 1 to 1.259 GeV has width 0.259. Per solid angle, a cos(zenith)
// bin of 0.05 covers the full azimuth, 2 pi * 0.05 = 0.314 sr.
double Histogram1::measure(int k) const {
  const double dx = axis_.edge(k + 1) - axis_.edge(k);
  return per_solid_angle_ ? 2.0 * k_pi * dx : dx;
}

Json Histogram1::to_json(double f, std::int64_t events) const {
  // A run without events gives zero fluxes instead of a division by zero.
  const double scale = events > 0 ? f / static_cast<double>(events) : 0.0;
  Json value = Json::array(), error = Json::array(), sw = Json::array(), sw2 = Json::array(),
       entries = Json::array();
  // Starts from both sides of the axis, so total_flux covers every filled row whatever the axis
  // range.
  double total = below().sw + above().sw;
  for (int k = 0; k < axis_.bins; ++k) {
    const BinSums& b = bin(k);
    value.push_back(scale * b.sw / measure(k));
    // The root of the sum of squared weights is the statistical error of a sum of independent
    // weights.
    error.push_back(scale * std::sqrt(b.sw2) / measure(k));
    sw.push_back(b.sw);
    sw2.push_back(b.sw2);
    entries.push_back(b.entries);
    total += b.sw;
  }
  // An axis without a unit adds nothing to the flux unit; one in GeV gives 1/(cm^2 s GeV).
  const std::string per = per_solid_angle_ ? "sr" : axis_.unit;
  return Json{{"key", key_},
              {"title", title_},
              {"x", axis_json(axis_)},
              {"flux", flux_name(flux_)},
              {"weight", weight_name(flux_)},
              {"unit", per.empty() ? std::string("1/(cm^2 s)") : "1/(cm^2 s " + per + ")"},
              {"value", value},
              {"error", error},
              {"sum_w", sw},
              {"sum_w2", sw2},
              {"entries", entries},
              {"below", outside_json(below(), scale)},
              {"above", outside_json(above(), scale)},
              {"total_flux", scale * total}};
}

Profile1::Profile1(const char* key, const char* title, const char* column, const char* unit, HistogramAxis axis)
    : key_(key), title_(title), column_(column), unit_(unit), axis_(axis),
      bins_(static_cast<std::size_t>(axis.bins + 2)) {}

void Profile1::fill(double x, double w, double y) {
  // Slot 0 holds what lies below the axis and the last slot what lies above, hence the shift by 1.
  Sums& s = bins_[static_cast<std::size_t>(axis_.bin_of(x) + 1)];
  s.sw += w;
  s.swy += w * y;
  s.sw2 += w * w;
  // Together with sw2 and sw2y2, this lets to_json expand the squared deviation from a mean that
  // is known only after the last row.
  s.sw2y += w * w * y;
  s.sw2y2 += w * w * y * y;
  ++s.entries;
}

Json Profile1::to_json() const {
  // A bin without muons has no mean (null), one with a single muon no error.
  Json mean = Json::array(), error = Json::array(), sw = Json::array(), entries = Json::array();
  for (int k = 0; k < axis_.bins; ++k) {
    const Sums& s = bins_[static_cast<std::size_t>(k + 1)];
    const double m = s.sw > 0.0 ? s.swy / s.sw : 0.0;
    // Error of sum(w y) / sum(w) to first order: sum w^2 (y - m)^2 / (sum w)^2.
    const double var = s.sw > 0.0 ? (s.sw2y2 - 2.0 * m * s.sw2y + m * m * s.sw2) / (s.sw * s.sw) : 0.0;
    mean.push_back(s.sw > 0.0 ? Json(m) : Json(nullptr));
    // Rounding can leave the variance slightly negative when all y are nearly equal; fmax keeps
    // the root real.
    error.push_back(s.sw > 0.0 && s.entries > 1 ? Json(std::sqrt(std::fmax(0.0, var))) : Json(nullptr));
    sw.push_back(s.sw);
    entries.push_back(s.entries);
  }
  return Json{{"key", key_},   {"title", title_}, {"column", column_},     {"unit", unit_},
              {"weight", "w"}, {"x", axis_json(axis_)}, {"mean", mean}, {"error", error},
              {"sum_w", sw},   {"entries", entries}};
}

// The size of cells_ comes from the two axes, so the class must declare them before it: members
// are initialized in declaration order. 24 by 10 bins make 240 cells.
SkyMap::SkyMap()
    : azimuth_{"azimuth the muons come from", "degree", 0.0, 360.0, 24, false},
      cos_zenith_{"cos(zenith) at depth", "", 0.0, 1.0, 10, false},
      cells_(static_cast<std::size_t>(azimuth_.bins * cos_zenith_.bins)) {}

void SkyMap::fill(double azimuth_from_deg, double cz, double w) {
  const int ia = azimuth_.bin_of(azimuth_from_deg);
  const int ic = cos_zenith_.bin_of(cz);
  // Missing either axis is enough to send the weight to the single outside sum.
  if (ia < 0 || ia >= azimuth_.bins || ic < 0 || ic >= cos_zenith_.bins) {
    outside_.add(w);
    return;
  }
  // Azimuth runs fastest: ic = 9 and ia = 3 is cell 9 * 24 + 3 = 219.
  cells_[static_cast<std::size_t>(ic * azimuth_.bins + ia)].add(w);
}

Json SkyMap::to_json(double f, std::int64_t events) const {
  const double scale = events > 0 ? f / static_cast<double>(events) : 0.0;
  Json value = Json::array(), error = Json::array(), sw = Json::array(), sw2 = Json::array(),
       entries = Json::array();
  for (int ic = 0; ic < cos_zenith_.bins; ++ic) {
    Json v = Json::array(), e = Json::array(), s = Json::array(), s2 = Json::array(), n = Json::array();
    const double dc = cos_zenith_.edge(ic + 1) - cos_zenith_.edge(ic);
    for (int ia = 0; ia < azimuth_.bins; ++ia) {
      // Solid angle of the cell, azimuth width in radians times cos(zenith) width: 15 degrees and
      // 0.1 give 0.0262 sr, and all 240 cells add up to 2 pi.
      const double omega = (azimuth_.edge(ia + 1) - azimuth_.edge(ia)) * k_degree * dc;
      const BinSums& b = cell(ia, ic);
      v.push_back(scale * b.sw / omega);
      e.push_back(scale * std::sqrt(b.sw2) / omega);
      s.push_back(b.sw);
      s2.push_back(b.sw2);
      n.push_back(b.entries);
    }
    value.push_back(v);
    error.push_back(e);
    sw.push_back(s);
    sw2.push_back(s2);
    entries.push_back(n);
  }
  return Json{{"key", "sky"},
              {"title", "intensity by the direction the muons come from"},
              {"azimuth", axis_json(azimuth_)},
              {"cos_zenith", axis_json(cos_zenith_)},
              {"flux", "sphere"},
              {"weight", "w"},
              {"unit", "1/(cm^2 s sr)"},
              {"layout", "value[cos zenith bin][azimuth bin]"},
              {"value", value},
              {"error", error},
              {"sum_w", sw},
              {"sum_w2", sw2},
              {"entries", entries},
              {"outside", outside_json(outside_, scale)}};
}

RowQuantities row_quantities(const Parent& row) {
  RowQuantities q;
  q.w = static_cast<double>(row.nt_weight);
  q.cz = static_cast<double>(row.nt_dir[2]);
  q.energy = static_cast<double>(row.nt_emu);
  q.surface_energy = static_cast<double>(row.nt_emu0);
  const double cx = static_cast<double>(row.nt_dir[0]);
  const double cy = static_cast<double>(row.nt_dir[1]);
  // The direction is that of the motion, so half a turn gives where the muon comes from: motion
  // along +x gives 180. Motion along -x can give exactly 360, which the next line folds to 0 so
  // that it shares the first bin.
  double az = std::atan2(cy, cx) / k_degree + 180.0;
  if (az >= 360.0) az -= 360.0;
  q.azimuth_from = az;
  const double x = static_cast<double>(row.nt_pos[0]);
  const double y = static_cast<double>(row.nt_pos[1]);
  const double z = static_cast<double>(row.nt_pos[2]);
  const double r2 = x * x + y * y + z * z;
  // Dividing by the length keeps the projection right when the stored single-precision direction
  // is not exactly of unit length.
  const double d = std::sqrt(cx * cx + cy * cy + q.cz * q.cz);
  const double along = d > 0.0 ? (x * cx + y * cy + z * q.cz) / d : 0.0;
  // Pythagoras, from cm to m: pos (300, 0, 400) with direction (0, 0, 1) has along = 400 and a
  // distance of 300 cm, so 3 m. fmax absorbs a negative rounding remainder when pos lies on the
  // line.
  q.lateral = std::sqrt(std::fmax(0.0, r2 - along * along)) / 100.0;
  // The angle between d and pos, from |d x pos| and d . pos (exact at small
  // angles, where acos of the cosine is not).
  const double nx = cy * z - q.cz * y, ny = q.cz * x - cx * z, nz = cx * y - cy * x;
  // Both arguments carry the same factor of the two lengths, so neither vector needs normalizing.
  // The example above gives atan2(300, 400), 36.9 degrees.
  q.chord_angle = std::atan2(std::sqrt(nx * nx + ny * ny + nz * nz), x * cx + y * cy + z * q.cz) / k_degree;
  // Can come out zero or negative through rounding; the log axis then counts the row as below.
  q.delay = static_cast<double>(row.nt_time) - std::sqrt(r2) / k_c_cm_per_ns;
  return q;
}

// The order here is a contract with fill, which addresses histograms and profiles by index: a new
// entry in the middle shifts the later ones. Limits of log axes are exponents, so -1 to 6 means
// 0.1 to 10^6 GeV.
RunHistograms::RunHistograms() {
  histograms_.reserve(7);
  histograms_.emplace_back("energy", "total-energy spectrum at depth, dPhi/dE",
                           HistogramAxis{"total energy E at depth", "GeV", -1.0, 6.0, 70, true}, FluxKind::horizontal,
                           false);
  histograms_.emplace_back("cos_zenith", "intensity against cos(zenith) at depth",
                           HistogramAxis{"cos(zenith) at depth", "", 0.0, 1.0, 20, false}, FluxKind::sphere, true);
  histograms_.emplace_back("azimuth", "azimuth the muons come from (motion + 180 degrees)",
                           HistogramAxis{"azimuth the muons come from", "degree", 0.0, 360.0, 36, false},
                           FluxKind::horizontal, false);
  histograms_.emplace_back("surface_energy", "surface energy of the muons that arrive, dPhi/dE0",
                           HistogramAxis{"total surface energy emu0", "GeV", -1.0, 6.0, 70, true},
                           FluxKind::horizontal, false);
  // The rows hold the final direction only, so this is not the lateral
  // displacement from the surface direction: for a deflected muon it is
  // about the deflection angle times the path.
  histograms_.emplace_back("lateral",
                           "end point's distance from the line through the entry point along the final direction",
                           HistogramAxis{"distance of the end point from the final direction's line", "m", -4.0, 3.0,
                                         70, true},
                           FluxKind::horizontal, false);
  histograms_.emplace_back("delay", "delay behind light from the entry point, time - |pos|/c",
                           HistogramAxis{"delay", "ns", -5.0, 2.0, 70, true}, FluxKind::horizontal, false);
  histograms_.emplace_back("chord_angle",
                           "angle between the final direction and the line from the entry point to the end point",
                           HistogramAxis{"angle of the final direction to the entry-to-end line", "degree", -4.0, 2.5,
                                         65, true},
                           FluxKind::horizontal, false);
  // Four bins per decade against ten in the spectrum, which leaves more muons in each for a mean
  // and its error.
  const HistogramAxis energy{"total energy E at depth", "GeV", -1.0, 6.0, 28, true};
  profiles_.emplace_back("neutron_weight", "spallation-neutron weight against muon energy", "nwt", "", energy);
  profiles_.emplace_back("neutron_energy", "spallation-neutron energy against muon energy", "ne", "GeV", energy);
}

// Looks up by key and throws for an unknown one; the reference is valid only as long as this
// object.
const Histogram1& RunHistograms::histogram(const std::string& key) const {
  for (const auto& h : histograms_) {
    if (key == h.key()) return h;
  }
  throw std::out_of_range("no histogram " + key);
}

void RunHistograms::fill(const Parent& row) {
  const RowQuantities q = row_quantities(row);
  // The factor cz turns the sphere flux into the flux through a horizontal surface.
  const double wc = q.w * q.cz;
  histograms_[0].fill(q.energy, wc);
  histograms_[1].fill(q.cz, q.w);
  histograms_[2].fill(q.azimuth_from, wc);
  histograms_[3].fill(q.surface_energy, wc);
  histograms_[4].fill(q.lateral, wc);
  histograms_[5].fill(q.delay, wc);
  histograms_[6].fill(q.chord_angle, wc);
  // Profiles average over muons with the plain weight w, matching the "w" that Profile1::to_json
  // reports.
  profiles_[0].fill(q.energy, q.w, static_cast<double>(row.nt_nweight));
  profiles_[1].fill(q.energy, q.w, static_cast<double>(row.nt_neute));
  sky_.fill(q.azimuth_from, q.cz, q.w);
  ++rows_;
}

// Normalizes by the events of the run, not by rows_.
Json RunHistograms::to_json(const RunSums& sums) const {
  Json h = Json::array();
  for (const auto& x : histograms_) h.push_back(x.to_json(sums.flux_per_weight, sums.events));
  Json p = Json::array();
  for (const auto& x : profiles_) p.push_back(x.to_json());
  return Json{{"rows", rows_},
              {"events", sums.events},
              {"flux_per_weight", sums.flux_per_weight},
              {"histograms", h},
              {"sky", sky_.to_json(sums.flux_per_weight, sums.events)},
              {"profiles", p}};
}

}  // namespace lodex
