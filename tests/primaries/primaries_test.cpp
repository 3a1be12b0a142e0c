// lodex_primaries: the rate is the run's flux times the shape's area; the
// muons enter the shape where a uniform flux along their direction would
// (points uniform over the projected area, each face in proportion to its
// share of the rate, directions weighted as the face sees them); the charge
// follows the ratio asked for; the HepMC3 file holds what the CSV holds;
// bad requests are refused and no output is ever left half-written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <HepMC3/GenEvent.h>
#include <HepMC3/GenParticle.h>
#include <HepMC3/GenVertex.h>
#include <HepMC3/ReaderAscii.h>

#include "results/run_estimates.hpp"
#include "results/ntuple_reader.hpp"
#include "primaries/charge.hpp"
#include "primaries/muon_writer.hpp"
#include "primaries_support.hpp"

namespace lodex {
namespace {

using test::CsvMuon;
using test::RunRecipe;
using test::TempDir;

constexpr double k_pi = std::numbers::pi;

// A chi-square of ndf degrees of freedom passes below ndf + 5 sqrt(2 ndf),
// about five standard deviations of the statistic; with fixed seeds a pass
// stays a pass, and a wrong share of a few per cent fails by far.
double chi2_limit(int ndf) { return ndf + 5.0 * std::sqrt(2.0 * ndf); }

// Kolmogorov distance of a sample from the uniform distribution on [0, 1).
// sqrt(n) D passes below 1.95 (p = 0.001).
double ks_uniform(std::vector<double> u) {
  std::sort(u.begin(), u.end());
  const double n = static_cast<double>(u.size());
  double d = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    d = std::max({d, u[i] - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - u[i]});
  }
  return std::sqrt(n) * d;
}
constexpr double k_ks_limit = 1.95;

std::vector<std::string> one(const std::string& f) { return {f}; }

// Rate identities: from the same rows, the plane's rate is the horizontal
// flux times its area and the sphere's the sphere flux times pi R^2, with
// the fluxes of the shared estimate code; against the summary's sums (made
// before the rows were rounded to single precision) within 1e-6.  The box's
// top face alone is the horizontal flux times LX LY.
TEST(PrimariesRate, PlaneSphereAndBoxTopAgainstTheRunFluxes) {
  TempDir tmp;
  const std::string run = tmp.file("down.hbook");
  RunRecipe recipe;
  recipe.cz_min = 0.0;  // every muon moves down, as behind a VERTICAL 0 cut
  const RunSummary summary = test::make_run(run, recipe);

  RunSums from_rows;
  from_rows.flux_per_weight = summary.sums.flux_per_weight;
  from_rows.events = summary.sums.events;
  NtupleReader reader(run);
  Parent row;
  while (reader.next(row)) {
    from_rows.add_stored(static_cast<double>(row.nt_weight), static_cast<double>(row.nt_dir[2]),
                         static_cast<double>(row.nt_emu));
  }
  const RunEstimates rows_est = run_estimates(from_rows);
  const RunEstimates summary_est = run_estimates(summary.sums);

  const Shape plane{ShapeKind::plane, 700.0, 300.0, 0.0, 0.0, 0.0};
  const Shape sphere{ShapeKind::sphere, 0.0, 0.0, 0.0, 250.0, 0.0};
  const Shape box{ShapeKind::box, 1000.0, 1000.0, 500.0, 0.0, 0.0};
  struct Case {
    const char* name;
    Shape shape;
    double area;
    double rows_flux, summary_flux;
  } cases[] = {
      {"plane", plane, 700.0 * 300.0, rows_est.flux_horizontal.value, summary_est.flux_horizontal.value},
      {"sphere", sphere, k_pi * 250.0 * 250.0, rows_est.flux_sphere.value, summary_est.flux_sphere.value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapeSums sums = shape_sums(one(run), c.shape);
    const Rate rate = shape_rate(sums, summary.sums.flux_per_weight, summary.sums.events);
    EXPECT_NEAR(rate.value, c.rows_flux * c.area, 1e-12 * rate.value);
    EXPECT_NEAR(rate.value, c.summary_flux * c.area, 1e-6 * rate.value);
    EXPECT_GT(rate.error, 0.0);
  }
  // Plane: the error too is the flux's error times the area.
  const Rate plane_rate = shape_rate(shape_sums(one(run), plane), from_rows.flux_per_weight, from_rows.events);
  EXPECT_NEAR(plane_rate.error, rows_est.flux_horizontal.error * 700.0 * 300.0, 1e-9 * plane_rate.error);

  const ShapeSums box_sums = shape_sums(one(run), box);
  const double top = summary.sums.flux_per_weight * box_sums.parts[5] / static_cast<double>(summary.sums.events);
  EXPECT_NEAR(top, rows_est.flux_horizontal.value * 1000.0 * 1000.0, 1e-12 * top);
  EXPECT_EQ(box_sums.parts[4], 0.0);  // nothing moves up through the bottom
}

// The muons of one shape, drawn from a run with directions over the whole
// sphere, and the sums of its rows.
struct Drawn {
  std::vector<CsvMuon> muons;
  ShapeSums sums;
  std::vector<Parent> rows;
};

class PrimariesDraw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    run_ = dir_->file("all.hbook");
    RunRecipe recipe;
    recipe.rows = 4000;
    test::make_run(run_, recipe);
  }
  static void TearDownTestSuite() { delete dir_; }

  // n muons into shape from the run, seeded, into the scratch file name.
  static PrimariesRequest request(const Shape& shape, std::int64_t n, std::uint64_t seed, const std::string& name) {
    PrimariesRequest req;
    req.inputs = {run_};
    req.shape = shape;
    req.events = n;
    req.seed = seed;
    req.output = dir_->file(name);
    return req;
  }

  static Drawn draw(const Shape& shape, std::int64_t n, std::uint64_t seed, const std::string& name) {
    const PrimariesRequest req = request(shape, n, seed, name + ".csv");
    const test::Captured c = test::primaries(req);
    EXPECT_EQ(c.status, 0) << c.err;
    Drawn d;
    d.muons = test::read_csv(req.output);
    d.sums = shape_sums(one(run_), shape);
    NtupleReader reader(run_);
    Parent row;
    while (reader.next(row)) d.rows.push_back(row);
    return d;
  }

  static TempDir* dir_;
  static std::string run_;
};
TempDir* PrimariesDraw::dir_ = nullptr;
std::string PrimariesDraw::run_;

// Part of the surface a muon of the CSV entered through (the numbering of
// projected_parts) and the in-part coordinates that are uniform on [0, 1)
// when the points are uniform over the part's projection.
struct Located {
  int part = 0;
  std::vector<double> uniform;
};

Located locate(const Shape& s, const CsvMuon& m) {
  const Vec3 d = test::unit(m.p);
  const Vec3& x = m.x;
  Located l;
  switch (s.kind) {
    case ShapeKind::plane:
      l.part = d[2] < 0.0 ? 5 : 4;
      l.uniform = {x[0] / s.lx + 0.5, x[1] / s.ly + 0.5};
      break;
    case ShapeKind::box: {
      const double half[3] = {0.5 * s.lx, 0.5 * s.ly, 0.5 * s.lz};
      for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(x[axis]) == half[axis]) l.part = 2 * axis + (x[axis] > 0.0 ? 1 : 0);
      }
      for (int axis = 0; axis < 3; ++axis) {
        if (axis != l.part / 2) l.uniform.push_back(x[axis] / (2.0 * half[axis]) + 0.5);
      }
      break;
    }
    case ShapeKind::cylinder:
      if (std::fabs(x[2]) == 0.5 * s.height) {
        // A cap: r^2 / R^2 and the azimuth uniform.
        l.part = x[2] > 0.0 ? 5 : 4;
        l.uniform = {(x[0] * x[0] + x[1] * x[1]) / (s.radius * s.radius),
                     (std::atan2(x[1], x[0]) + k_pi) / (2.0 * k_pi)};
      } else {
        // The side: the offset across the horizontal direction of motion
        // and the height.
        const double h = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        const double q = (-d[1] * x[0] + d[0] * x[1]) / h;
        l.part = 0;
        l.uniform = {0.5 * (q / s.radius + 1.0), x[2] / s.height + 0.5};
      }
      break;
    case ShapeKind::sphere: {
      // The point seen along d: on the disc of radius R, r^2 / R^2 uniform.
      const double along = x[0] * d[0] + x[1] * d[1] + x[2] * d[2];
      const double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - along * along;
      l.part = 0;
      l.uniform = {r2 / (s.radius * s.radius)};
      break;
    }
  }
  return l;
}

// One table over the shapes, 300,000 muons each: the share of every part
// against its share of sum w A computed from the rows (chi-square), the
// points uniform over each part's projection (Kolmogorov), the direction
// distribution of the muons entering the top against the rows weighted by
// w |cz| (chi-square in ten bins of cz), and every muon on the surface,
// moving into the shape, in time order within the exposure.
TEST_F(PrimariesDraw, PartsPointsAndDirectionsFollowTheProjectedArea) {
  struct Case {
    const char* name;
    Shape shape;
    bool has_top;
  } cases[] = {
      {"plane", {ShapeKind::plane, 600.0, 200.0, 0.0, 0.0, 0.0}, true},
      {"box", {ShapeKind::box, 1000.0, 600.0, 500.0, 0.0, 0.0}, true},
      {"cylinder", {ShapeKind::cylinder, 0.0, 0.0, 0.0, 300.0, 900.0}, true},
      {"sphere", {ShapeKind::sphere, 0.0, 0.0, 0.0, 400.0, 0.0}, false},
  };
  constexpr std::int64_t n = 300000;
  std::uint64_t seed = 101;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn d = draw(c.shape, n, seed++, c.name);
    ASSERT_EQ(static_cast<std::int64_t>(d.muons.size()), n);

    std::array<double, 6> count{};
    std::map<int, std::vector<std::vector<double>>> coords;
    constexpr int k_bins = 10;
    std::array<double, k_bins> top_count{};
    double previous_t = 0.0;
    int off_surface = 0, outward = 0, disordered = 0;
    const double size = std::max({c.shape.lx, c.shape.ly, c.shape.lz, c.shape.radius, c.shape.height});
    for (const CsvMuon& m : d.muons) {
      const Located l = locate(c.shape, m);
      ++count[static_cast<std::size_t>(l.part)];
      auto& cs = coords[l.part];
      cs.resize(l.uniform.size());
      for (std::size_t k = 0; k < l.uniform.size(); ++k) cs[k].push_back(l.uniform[k]);
      const Vec3 dir = test::unit(m.p);
      if (l.part == 5) top_count[std::min(k_bins - 1, static_cast<int>(-dir[2] * k_bins))] += 1.0;
      // Geometry: on the surface, moving inwards.
      if (distance_from_surface(c.shape, m.x) > 1e-7 * size) ++off_surface;
      const Vec3 normal = outward_normal(c.shape, Entry{m.x, l.part});
      if (normal[0] * dir[0] + normal[1] * dir[1] + normal[2] * dir[2] >= 0.0) ++outward;
      if (m.t < previous_t) ++disordered;
      previous_t = m.t;
    }
    EXPECT_EQ(off_surface, 0);
    EXPECT_EQ(outward, 0);
    EXPECT_EQ(disordered, 0);

    // Shares of the parts.
    double chi2 = 0.0;
    int ndf = -1;
    for (std::size_t k = 0; k < 6; ++k) {
      const double expected = static_cast<double>(n) * d.sums.parts[k] / d.sums.sum_a;
      if (expected == 0.0) {
        EXPECT_EQ(count[k], 0.0) << "part " << k;
        continue;
      }
      chi2 += (count[k] - expected) * (count[k] - expected) / expected;
      ++ndf;
    }
    if (ndf > 0) {
      EXPECT_LT(chi2, chi2_limit(ndf)) << "parts, ndf " << ndf;
    }

    // Points uniform on each part.
    for (const auto& [part, cs] : coords) {
      for (std::size_t k = 0; k < cs.size(); ++k) {
        EXPECT_LT(ks_uniform(cs[k]), k_ks_limit) << "part " << part << " coordinate " << k;
      }
    }

    // Directions through the top against the rows weighted by w |cz|.
    if (c.has_top) {
      std::array<double, k_bins> weight{};
      double total = 0.0;
      for (const Parent& r : d.rows) {
        const double cz = static_cast<double>(r.nt_dir[2]);
        if (cz <= 0.0) continue;
        const double w = static_cast<double>(r.nt_weight) * cz;
        weight[static_cast<std::size_t>(std::min(k_bins - 1, static_cast<int>(cz * k_bins)))] += w;
        total += w;
      }
      double top_n = 0.0;
      for (double t : top_count) top_n += t;
      double chi2_dir = 0.0;
      for (int b = 0; b < k_bins; ++b) {
        const double expected = top_n * weight[static_cast<std::size_t>(b)] / total;
        chi2_dir += (top_count[static_cast<std::size_t>(b)] - expected) *
                    (top_count[static_cast<std::size_t>(b)] - expected) / expected;
      }
      EXPECT_LT(chi2_dir, chi2_limit(k_bins - 1)) << "directions through the top";
    }
  }
}

// The charge: a fixed ratio R gives mu+ with probability R / (1 + R); the
// model gives OPERA's R of about 1.38 at a vertical surface energy of 1 TeV,
// the bottom of the range it was fitted over.
TEST_F(PrimariesDraw, ChargeRatio) {
  PrimariesRequest req = request({ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0}, 200000, 1, "charge.csv");
  req.charge_ratio = 1.5;
  const test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  double plus = 0.0, total = 0.0;
  for (const CsvMuon& m : test::read_csv(req.output)) {
    ASSERT_TRUE(m.pdg == k_pdg_mu_plus || m.pdg == k_pdg_mu_minus) << m.pdg;
    plus += m.pdg == k_pdg_mu_plus ? 1.0 : 0.0;
    total += 1.0;
  }
  const double p = 1.5 / 2.5;
  EXPECT_NEAR(plus / total, p, 5.0 * std::sqrt(p * (1.0 - p) / total));

  // E cos(theta) = 1 TeV, reached two ways.
  EXPECT_NEAR(pion_kaon_charge_ratio(1000.0, 1.0), 1.38, 0.015);
  EXPECT_DOUBLE_EQ(pion_kaon_charge_ratio(2000.0, 0.5), pion_kaon_charge_ratio(1000.0, 1.0));
  // The pion term alone at low energy, the mixture rising with energy.
  EXPECT_LT(pion_kaon_charge_ratio(10.0, 1.0), pion_kaon_charge_ratio(10000.0, 1.0));
}

// The same inputs and seed give the same bytes; --seconds gives a Poisson
// number of muons of mean rate * T, arriving uniformly over exactly that
// exposure.
TEST_F(PrimariesDraw, ReproducibleAndPoissonOverSeconds) {
  PrimariesRequest req = request({ShapeKind::box, 200.0, 300.0, 400.0, 0.0, 0.0}, 5000, 7, "same1.csv");
  ASSERT_EQ(test::primaries(req).status, 0);
  req.output = dir_->file("same2.csv");
  ASSERT_EQ(test::primaries(req).status, 0);
  // The header names the output file nowhere, so the files are equal.
  EXPECT_EQ(test::slurp(dir_->file("same1.csv")), test::slurp(dir_->file("same2.csv")));

  const Rate rate = shape_rate(shape_sums(one(run_), req.shape), 3.4873470664024353, 10000);
  req.events = 0;
  req.seconds = 40000.0 / rate.value;  // 40,000 muons expected
  req.output = dir_->file("seconds.csv");
  const test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  const auto muons = test::read_csv(req.output);
  EXPECT_NEAR(static_cast<double>(muons.size()), 40000.0, 5.0 * std::sqrt(40000.0));
  // Arrivals of a Poisson process over [0, T): uniform once their number
  // is given.
  std::vector<double> fraction;
  for (const CsvMuon& m : muons) fraction.push_back(m.t / req.seconds);
  EXPECT_LT(ks_uniform(fraction), k_ks_limit);
  EXPECT_LT(*std::max_element(fraction.begin(), fraction.end()), 1.0);
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  EXPECT_EQ(j["exposure_seconds"].get<double>(), req.seconds);
  EXPECT_EQ(j["muons"].get<std::size_t>(), muons.size());
}

// HepMC3: read back with the library's reader, the same muons as the CSV
// of the same inputs and seed: PDG id, momentum, energy, entry point (GeV
// and mm, the units a Geant4 reader assumes), weight 1 under the run's
// weight name, the vertex at time 0 with the arrival time exact in the
// attributes t_s and t_ns (or, with the absolute time, c t in mm at the
// vertex), one incoming particle at the surface energy.
TEST_F(PrimariesDraw, Hepmc3RoundTripMatchesTheCsv) {
  PrimariesRequest req = request({ShapeKind::cylinder, 0.0, 0.0, 0.0, 300.0, 500.0}, 2000, 5, "rt.csv");
  ASSERT_EQ(test::primaries(req).status, 0);
  const auto csv = test::read_csv(dir_->file("rt.csv"));
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-8 * std::max(1.0, std::fabs(b)); };
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute time" : "time 0 at the vertex");
    req.absolute_time = absolute;
    req.output = dir_->file(absolute ? "rt-absolute.hepmc3" : "rt.hepmc3");
    const test::Captured c = test::primaries(req);
    ASSERT_EQ(c.status, 0) << c.err;

    HepMC3::ReaderAscii reader(req.output);
    ASSERT_FALSE(reader.failed());
    std::size_t k = 0;
    int mismatches = 0;
    for (;;) {
      HepMC3::GenEvent event;
      reader.read_event(event);
      if (reader.failed()) break;
      ASSERT_LT(k, csv.size());
      const CsvMuon& m = csv[k];
      SCOPED_TRACE("event " + std::to_string(k));
      EXPECT_EQ(event.event_number(), static_cast<int>(m.event));
      ASSERT_EQ(event.momentum_unit(), HepMC3::Units::GEV);
      ASSERT_EQ(event.length_unit(), HepMC3::Units::MM);
      ASSERT_EQ(event.weights().size(), 1u);
      EXPECT_EQ(event.weight(), 1.0);
      EXPECT_EQ(event.weight(k_weight_name), 1.0);
      ASSERT_EQ(event.vertices().size(), 1u);
      const auto& v = event.vertices()[0];
      ASSERT_EQ(v->particles_in().size(), 1u);
      ASSERT_EQ(v->particles_out().size(), 1u);
      const auto& mu = v->particles_out()[0];
      EXPECT_EQ(mu->status(), 1);
      EXPECT_EQ(mu->pid(), m.pdg);
      EXPECT_EQ(v->particles_in()[0]->pid(), m.pdg);
      EXPECT_EQ(v->particles_in()[0]->status(), 3);
      // emu0 is the row's single-precision value.
      EXPECT_EQ(static_cast<float>(v->particles_in()[0]->momentum().e()), static_cast<float>(m.emu0));
      EXPECT_TRUE(near(mu->momentum().px(), m.p[0]) && near(mu->momentum().py(), m.p[1]) &&
                  near(mu->momentum().pz(), m.p[2]) && near(mu->momentum().e(), m.e));
      EXPECT_TRUE(near(v->position().x(), 10.0 * m.x[0]) && near(v->position().y(), 10.0 * m.x[1]) &&
                  near(v->position().z(), 10.0 * m.x[2]));
      if (absolute) {
        EXPECT_TRUE(near(v->position().t() / (10.0 * k_light_cm_per_s), m.t));
      } else {
        EXPECT_EQ(v->position().t(), 0.0);
      }
      const auto t_s = event.attribute<HepMC3::DoubleAttribute>("t_s");
      const auto t_ns = event.attribute<HepMC3::LongAttribute>("t_ns");
      ASSERT_TRUE(t_s && t_ns);
      mismatches += t_s->value() != m.t || t_ns->value() != m.t_ns;
      ++k;
    }
    EXPECT_EQ(mismatches, 0);  // the CSV's t and t_ns, exactly
    EXPECT_EQ(k, csv.size());
    ASSERT_NE(reader.run_info(), nullptr);
    EXPECT_NE(reader.run_info()->attribute_as_string("exposure_s"), "");
    EXPECT_NE(reader.run_info()->attribute_as_string("runs").find("sha256:"), std::string::npos);
    EXPECT_NE(reader.run_info()->attribute_as_string("units").find("mm"), std::string::npos);
    EXPECT_EQ(reader.run_info()->weight_names(), std::vector<std::string>(1, k_weight_name));
  }
}

// Several runs are combined as lodex_merge combines them: the rate is that
// of the summed sums, and both runs' rows are drawn.
TEST(PrimariesRuns, TwoRunsAddTheirSums) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook");
  RunRecipe sa, sb;
  sb.seed = 12;
  sb.rows = 1000;
  sb.events = 4000;
  const RunSummary ra = test::make_run(a, sa);
  const RunSummary rb = test::make_run(b, sb);
  PrimariesRequest req;
  req.inputs = {a, b};
  req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
  req.events = 20000;
  req.output = tmp.file("mu.csv");
  const test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  RunSums sums = ra.sums;
  ASSERT_TRUE(merge_run_sums(sums, rb.sums));
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  EXPECT_NEAR(j["rate"]["value"].get<double>(), run_estimates(sums).flux_sphere.value * k_pi * 1e4,
              1e-6 * j["rate"]["value"].get<double>());
  EXPECT_EQ(j["events"].get<std::int64_t>(), 14000);
  bool from_b = false;
  for (const CsvMuon& m : test::read_csv(req.output)) from_b = from_b || m.row >= 3000;
  EXPECT_TRUE(from_b);
}

// A merged run whose rows go on in numbered files: its summary lists them,
// they are found beside the first file (wherever the merge wrote them) and
// all their rows are drawn; a summary whose row count the files do not hold
// is refused.
TEST(PrimariesRuns, MergedRunOverSeveralFiles) {
  TempDir tmp;
  const std::string first = tmp.file("m.hbook"), second = tmp.file("m_2.hbook");
  RunSums sums;
  sums.flux_per_weight = 3.4873470664024353;
  sums.events = 9000;
  ASSERT_GE(test::write_rows(first, test::synthetic_rows(700, -1.0, 21, &sums)), 0);
  ASSERT_GE(test::write_rows(second, test::synthetic_rows(500, -1.0, 22, &sums)), 0);
  RunSummary m = test::make_run(tmp.file("template.hbook"), RunRecipe{});
  m.program = "lodex_merge";
  m.has_seed = false;
  m.seeds = {11, 12};
  m.sums = sums;
  m.requested = m.processed = sums.events;
  m.parameters["EVENTS"] = m.requested;
  m.rows = 1200;
  m.ntuple_files = {"elsewhere/m.hbook", "elsewhere/m_2.hbook"};
  m.ntuple_sha256 = ntuple_checksum(first);
  write_summary_file(summary_path_of(first), m);

  PrimariesRequest req;
  req.inputs = {first};
  req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
  req.events = 5000;
  req.output = tmp.file("mu.csv");
  const test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  long long last_row = 0;
  for (const CsvMuon& mu : test::read_csv(req.output)) last_row = std::max(last_row, mu.row);
  EXPECT_GE(last_row, 700);  // rows of the second file
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  EXPECT_EQ(j["rows"].get<int>(), 1200);
  EXPECT_EQ(j["inputs"].size(), 2u);

  m.rows = 1300;
  write_summary_file(summary_path_of(first), m);
  req.output = tmp.file("mu2.csv");
  const test::Captured bad = test::primaries(req);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(first + " holds 1200 rows but its summary records 1300"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(req.output));
}

// Refusals: runs of different sites, a missing summary, an incomplete run
// (taken with allow_partial); each names the files, writes nothing and
// leaves an existing output as it was.
TEST(PrimariesRuns, RefusalsNameTheFilesAndKeepAnExistingOutput) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook"), deep = tmp.file("deep.hbook"), bare = tmp.file("bare.hbook"),
                    cut = tmp.file("cut.hbook");
  test::make_run(a, RunRecipe{});
  RunRecipe sd;
  sd.seed = 12;
  sd.depth = "2000.0";
  test::make_run(deep, sd);
  RunRecipe sc;
  sc.seed = 13;
  sc.status = k_status_interrupted;
  test::make_run(cut, sc);
  std::vector<Parent> rows = test::synthetic_rows(10, -1.0, 3);
  ASSERT_GE(test::write_rows(bare, rows), 0);

  const std::string output = tmp.file("mu.csv");
  {
    std::ofstream o(output);
    o << "keep me\n";
  }
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string message;
  } cases[] = {
      {"sites", {a, deep}, a + " and " + deep + " differ in physics (DEPTH 1132.08 vs 2000.0)"},
      {"summary", {a, bare}, bare + ": no usable run summary"},
      {"partial", {a, cut}, cut + " is not complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrimariesRequest req;
    req.inputs = c.inputs;
    req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
    req.events = 10;
    req.output = output;
    const test::Captured r = test::primaries(req);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lodex_primaries: " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(test::slurp(output), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(output + ".json"));
  }
  PrimariesRequest partial;
  partial.inputs = {a, cut};
  partial.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
  partial.events = 10;
  partial.allow_partial = true;
  partial.output = output;
  EXPECT_EQ(test::primaries(partial).status, 0);
  EXPECT_EQ(test::read_csv(output).size(), 10u);
}

// The muons use the nominal weights only: a run with surface variants and
// one without are drawn together.
TEST(PrimariesRuns, RunsWithAndWithoutSurfaceVariantsCombine) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook");
  test::make_run(a, RunRecipe{});
  RunRecipe sb;
  sb.seed = 12;
  RunSummary rb = test::make_run(b, sb);
  VariantSums v;
  v.name = "steeper";
  v.checksum = "sha256:steeper";
  v.reference = 1.0;
  v.sums = rb.sums;
  rb.variants = {v};
  write_summary_file(summary_path_of(b), rb);
  ASSERT_EQ(read_summary_file(summary_path_of(b)).variants.size(), 1u);
  PrimariesRequest req;
  req.inputs = {a, b};
  req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
  req.events = 100;
  req.output = tmp.file("mu.csv");
  const test::Captured c = test::primaries(req);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(test::read_csv(req.output).size(), 100u);
}

// An output that is a file the runs are read from (its name, a link to it,
// the same path spelt otherwise) is refused, and the input is left whole.
TEST(PrimariesRuns, AnOutputThatIsAnInputIsRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir, const std::string& run)> output;
    const char* is;  // the input it is, after the run's path
  } cases[] = {
      {"a link to the ntuple",
       [](const std::string& dir, const std::string& run) {
         fs::create_symlink(run, dir + "/mu.csv");
         return dir + "/mu.csv";
       },
       ""},
      {"its summary a link to the run's summary",
       [](const std::string& dir, const std::string& run) {
         fs::create_symlink(run + ".json", dir + "/mu.csv.json");
         return dir + "/mu.csv";
       },
       ".json"},
      {"a hard link to the run's summary",
       [](const std::string& dir, const std::string& run) {
         fs::create_hard_link(run + ".json", dir + "/mu.hepmc3.json");
         return dir + "/mu.hepmc3";
       },
       ".json"},
      {"the run itself, spelt with ..",
       [](const std::string& dir, const std::string& run) {
         return dir + "/../" + fs::path(dir).filename().string() + "/" + fs::path(run).filename().string();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string run = tmp.file("run.csv");  // an ntuple may have any name
    test::make_run(run, RunRecipe{});
    const std::string dir = fs::path(run).parent_path().string();
    const auto ntuple = test::slurp(run), summary = test::slurp(run + ".json");
    PrimariesRequest req;
    req.inputs = {run};
    req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
    req.events = 10;
    req.output = c.output(dir, run);
    const test::Captured r = test::primaries(req);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" is " + run + c.is + ", which it reads; choose another --output"), std::string::npos)
        << r.err;
    EXPECT_EQ(test::slurp(run), ntuple);
    EXPECT_EQ(test::slurp(run + ".json"), summary);
  }
}

// A row whose weight is not a finite non-negative number stops the program
// with the file, the row and the value named.
TEST(PrimariesRuns, ABadWeightNamesTheFileAndRow) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook");
  RunRecipe recipe;
  recipe.rows = 50;
  RunSummary summary = test::make_run(a, recipe);
  std::vector<Parent> rows = test::synthetic_rows(50, -1.0, 11);
  rows[16].nt_weight = -2.5f;
  ASSERT_GE(test::write_rows(a, rows), 0);  // same rows and summary, one weight negative
  summary.ntuple_sha256 = ntuple_checksum(a);
  write_summary_file(summary_path_of(a), summary);
  PrimariesRequest req;
  req.inputs = {a};
  req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 100.0, 0.0};
  req.events = 10;
  req.output = tmp.file("mu.csv");
  const test::Captured c = test::primaries(req);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find(a + " row 17: weight -2.500000 is not a finite non-negative number"), std::string::npos)
      << c.err;
  EXPECT_FALSE(std::filesystem::exists(req.output));
}

// A write that fails part-way (a file-size limit) leaves the existing
// output whole and no temporary file behind.
TEST(PrimariesRuns, AFailedWriteLeavesTheOldOutput) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook"), output = tmp.file("mu.csv");
  test::make_run(a, RunRecipe{});
  {
    std::ofstream o(output);
    o << "keep me\n";
  }
  PrimariesRequest req;
  req.inputs = {a};
  req.shape = {ShapeKind::box, 100.0, 100.0, 100.0, 0.0, 0.0};
  req.events = 200000;  // some 25 MB of CSV
  req.output = output;
  test::Captured r;
  {
    test::FileSizeLimit limit(64);  // 256 kB
    ASSERT_TRUE(limit.set());
    r = test::primaries(req);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(test::slurp(output), "keep me\n");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(output).parent_path())) {
    files += e.path().filename().string().find("mu.csv") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(files, 1);
}

// The program refuses sizes that are not positive finite lengths, with a
// usage status and the value named.
TEST(PrimariesProgram, BadSizesAreUsageErrors) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook");
  test::make_run(a, RunRecipe{});
  const char* shapes[] = {"--box 0 10 10", "--box 10 -1 10", "--plane 10 inf", "--sphere nan", "--cylinder 10 abc",
                          "--cylinder 10"};
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    const std::string log = tmp.file("log");
    const std::string cmd = std::string("'") + LODEX_PRIMARIES_EXE + "' " + a + " " + shape + " --output " +
                            tmp.file("mu.csv") + " 2>" + log;
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_NE(test::slurp(log).find("lodex_primaries: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("mu.csv")));
  }
}

// Sizes, counts and exposures beyond what a call can hold or the rate's
// sums can carry: each is refused with its value named and its status, and
// nothing is written (no output, no summary, no temporary file).  A request
// within the limits but beyond a memory limit ends with a message, not an
// uncaught exception.
TEST(PrimariesProgram, BadSizesCountsAndExposuresAreRefusedAndWriteNothing) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook");
  test::make_run(a, RunRecipe{});
  struct Case {
    const char* limits;  // shell commands before the program
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"", "--sphere 1e160", 2, "--sphere: size '1e160' is outside the sizes a shape may have, 1e-06 to 1e+12 cm"},
      {"", "--sphere 1e150", 2, "size '1e150' is outside the sizes a shape may have"},
      {"", "--box 1e13 10 10", 2, "--box: size '1e13' is outside"},
      {"", "--cylinder 10 1e-7", 2, "--cylinder: size '1e-7' is outside"},
      {"", "--plane 1e300 1e300", 2, "--plane: size '1e300' is outside"},
      {"", "--box 100 100 100 --events 2147483647", 2,
       "--events: '2147483647' is not a whole number from 1 to 10000000 (the most one call writes"},
      {"", "--box 100 100 100 --events 10000001", 2, "--events: '10000001' is not a whole number from 1 to 10000000"},
      {"", "--box 100 100 100 --seconds 5e20", 1, "--seconds 5e+20 at "},
      {"", "--box 100 100 100 --seconds 1e300", 1, "more than one call writes (at most 10000000"},
      // With a seasonal modulation the mean is checked before the draw too.
      {"", "--box 100 100 100 --seconds 1e300 --start 2027-01-01T00:00:00Z --teff-amplitude 0.015 --teff-phase 196",
       1, "--seconds 1e+300 at "},
      {"", "--sphere 1e12 --seconds 1 --start 2027-01-01T00:00:00Z --teff-amplitude 0.5 --teff-phase 0", 1,
       "more than one call writes (at most 10000000, with room for the Poisson spread: a mean up to about "
       "9974702); ask for at most "},
      // The largest sphere: a finite rate, far too many muons for a second.
      {"", "--sphere 1e12 --seconds 1", 1, "more than one call writes"},
      {"ulimit -v 60000;", "--box 100 100 100 --events 10000000", 1, "lodex_primaries: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limits) + c.args);
    if (*c.limits != '\0' && test::k_address_sanitizer) continue;
    const std::string log = tmp.file("log");
    const std::string cmd = std::string(c.limits) + "'" + LODEX_PRIMARIES_EXE + "' " + a + " " + c.args +
                            " --output " + tmp.file("mu.csv") + " 2>" + log;
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << test::slurp(log);
    EXPECT_NE(test::slurp(log).find(c.message), std::string::npos) << test::slurp(log);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(a).parent_path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.hbook", "a.hbook.json", "log"}));
  }
  // The library refuses such a shape as well, for callers other than the
  // program.
  PrimariesRequest req;
  req.inputs = {a};
  req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, 1e160, 0.0};
  req.events = 10;
  req.output = tmp.file("mu.csv");
  const test::Captured r = test::primaries(req);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--sphere 1e+160: R 1e+160 cm is outside the sizes a shape may have, 1e-06 to 1e+12 cm; nothing written"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(req.output));
}

// Warnings: a VERTICAL cut that leaves out directions the shape takes, and
// a request beyond the sample's effective size, with its figures.
TEST(PrimariesRuns, WarningsForCutDirectionsAndSmallSamples) {
  TempDir tmp;
  const std::string a = tmp.file("a.hbook");
  RunRecipe recipe;
  recipe.cz_min = 0.0;
  recipe.rows = 300;
  test::make_run(a, recipe);
  PrimariesRequest req;
  req.inputs = {a};
  req.events = 20;
  req.shape = {ShapeKind::plane, 100.0, 100.0, 0.0, 0.0, 0.0};
  req.output = tmp.file("plane.csv");
  test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");  // VERTICAL 0 takes every direction a plane sees from above; 20 < n_eff

  req.shape = {ShapeKind::box, 100.0, 100.0, 100.0, 0.0, 0.0};
  req.events = 5000;
  req.output = tmp.file("box.csv");
  c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("VERTICAL 0"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("90.0 degrees or more from the downward vertical"), std::string::npos) << c.err;
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  EXPECT_LT(j["effective_muons"].get<double>(), 5000.0);
  EXPECT_NE(c.err.find("5000 muons asked for, but the rows hold only"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find(std::to_string(j["distinct_rows"].get<long long>()) + " distinct rows were used"),
            std::string::npos)
      << c.err;
  EXPECT_NE(c.err.find("SAMPLING 1 gives tens of times more"), std::string::npos);

  // The same request of a run that already draws with SAMPLING 1: the
  // warning without that advice.
  const std::string b = tmp.file("b.hbook");
  recipe.sampling = "1";
  test::make_run(b, recipe);
  req.inputs = {b};
  req.output = tmp.file("box-sampling-1.csv");
  c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("5000 muons asked for, but the rows hold only"), std::string::npos) << c.err;
  EXPECT_EQ(c.err.find("SAMPLING 1"), std::string::npos) << c.err;
}

}  // namespace
}  // namespace lodex
