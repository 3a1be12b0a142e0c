// Weighted histograms of the rows of a run, in physical units, filled in one
// pass over the ntuple (lodex_ntuple --histograms, read by lodex_report).
//
// Each bin holds sum w and sum w^2 of its muons, where w is either the weight
// (the flux through a sphere of unit cross-section, whose integral over the
// directions is the intensity) or the weight times the final cz (the flux
// through a horizontal surface, what a flat detector counts).  With N events
// and f the flux per unit of weight of the surface draw (run_estimates.hpp)
// a bin of width dx gives the density f sum(w) / (N dx) with the error
// f sqrt(sum w^2) / (N dx); an intensity bin divides by its solid angle
// instead.  Muons below or above an axis are kept apart, so the bins plus
// both outside sums give back the run's flux.
//
//   RunHistograms h;
//   while (reader.next(row)) h.fill(row);
//   Json j = h.to_json(summary.sums);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "results/run_estimates.hpp"
#include "output/ntcw.hpp"
#include "results/run_summary.hpp"

namespace lodex {

// Bins on [lo, hi], the top edge in the last bin: equal in x, or equal in
// log10 x (lo and hi then are the decimal exponents of the edges).
struct HistogramAxis {
  const char* name = "";   // quantity, e.g. "energy at depth"
  const char* unit = "";   // of x, e.g. "GeV"
  double lo = 0.0;
  double hi = 1.0;
  int bins = 1;
  bool log = false;

  // Bin of x: 0 .. bins-1, -1 below lo (and for x <= 0 on a log axis or x
  // not-a-number), bins above hi.
  int bin_of(double x) const;
  double edge(int k) const;   // k = 0 .. bins
};

// Sums of one bin.
struct BinSums {
  double sw = 0.0;
  double sw2 = 0.0;
  std::int64_t entries = 0;

  void add(double w) {
    sw += w;
    sw2 += w * w;
    ++entries;
  }
};

// Which flux a histogram is normalised to.
enum class FluxKind { sphere, horizontal };

// One weighted distribution; bins_[0] is below the axis, bins_[n+1] above it.
class Histogram1 {
 public:
  Histogram1(const char* key, const char* title, HistogramAxis axis, FluxKind flux, bool per_solid_angle);
  // Adds a muon of weight w (already times cz for a horizontal-surface
  // histogram).  Allocates nothing.
  void fill(double x, double w) { bins_[static_cast<std::size_t>(axis_.bin_of(x) + 1)].add(w); }
  const BinSums& bin(int k) const { return bins_[static_cast<std::size_t>(k + 1)]; }
  const BinSums& below() const { return bins_.front(); }
  const BinSums& above() const { return bins_.back(); }
  const HistogramAxis& axis() const { return axis_; }
  const char* key() const { return key_; }
  FluxKind flux() const { return flux_; }
  // The bin's width: dx, or for an intensity against cos(zenith) 2 pi dx sr.
  double measure(int k) const;
  Json to_json(double f, std::int64_t events) const;

 private:
  const char* key_;
  const char* title_;
  HistogramAxis axis_;
  FluxKind flux_;
  bool per_solid_angle_;
  std::vector<BinSums> bins_;
};

// Weighted mean of a column per bin of x (each muon weighted by w), with the
// first-order error of a ratio of sums.
class Profile1 {
 public:
  Profile1(const char* key, const char* title, const char* column, const char* unit, HistogramAxis axis);
  void fill(double x, double w, double y);
  Json to_json() const;

 private:
  struct Sums {
    double sw = 0, swy = 0, sw2 = 0, sw2y = 0, sw2y2 = 0;
    std::int64_t entries = 0;
  };
  const char* key_;
  const char* title_;
  const char* column_;
  const char* unit_;
  HistogramAxis axis_;
  std::vector<Sums> bins_;   // [0] below, [n+1] above
};

// The intensity against the direction the muons come from (azimuth of the
// motion + 180 degrees, in the generator's x-y frame) and cos(zenith), per
// steradian, weighted by w.
class SkyMap {
 public:
  SkyMap();
  void fill(double azimuth_from_deg, double cz, double w);
  const HistogramAxis& azimuth() const { return azimuth_; }
  const HistogramAxis& cos_zenith() const { return cos_zenith_; }
  const BinSums& cell(int ia, int ic) const {
    return cells_[static_cast<std::size_t>(ic * azimuth_.bins + ia)];
  }
  Json to_json(double f, std::int64_t events) const;

 private:
  HistogramAxis azimuth_;
  HistogramAxis cos_zenith_;
  std::vector<BinSums> cells_;   // cos-zenith major; muons outside are left out
  BinSums outside_;
};

// Quantities of one row that the histograms use.
struct RowQuantities {
  double w = 0.0;             // importance weight (times flux_per_weight / events, a flux)
  double cz = 0.0;            // final cos(zenith)
  double energy = 0.0;        // at depth, GeV
  double surface_energy = 0.0;  // GeV
  double azimuth_from = 0.0;  // degrees in [0, 360): where the muon comes from
  double lateral = 0.0;       // m: distance of the end point from the line
                              // through the entry point along the final direction
  double chord_angle = 0.0;   // degrees between the final direction and the
                              // line from the entry point to the end point
  double delay = 0.0;         // ns: time - |pos| / c
};

RowQuantities row_quantities(const Parent& row);

// Every histogram of a report.
class RunHistograms {
 public:
  RunHistograms();
  // One stored muon.  Allocates nothing.
  void fill(const Parent& row);
  const std::vector<Histogram1>& histograms() const { return histograms_; }
  // The histogram of that key ("energy", "cos_zenith", "azimuth",
  // "surface_energy", "lateral", "delay", "chord_angle"); throws
  // std::out_of_range.
  const Histogram1& histogram(const std::string& key) const;
  const SkyMap& sky() const { return sky_; }
  std::int64_t rows() const { return rows_; }

  // The histograms in physical units for the run of these sums: per
  // histogram the edges, value, error, sum_w, sum_w2, entries and the sums
  // below and above the axis; the sky map; the neutron profiles.
  Json to_json(const RunSums& sums) const;

 private:
  std::vector<Histogram1> histograms_;
  std::vector<Profile1> profiles_;
  SkyMap sky_;
  std::int64_t rows_ = 0;
};



}  // namespace lodex
