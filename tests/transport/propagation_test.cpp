// muon_lodex's stage paths and step geometry, and muon_transport's unit
// conversions, time of flight, energy cut and frame turn, on small fixture
// tables where the outcome is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cern/ranmar.hpp"
#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "table_fixture.hpp"
#include "transport/muon_lodex.hpp"
#include "transport/muon_lodex_routines.hpp"
#include "transport/muon_transport.hpp"

namespace lodex {
namespace {

constexpr float k_rho = 2.65f;
constexpr float k_lambda = 26.54f;

// Constant loss b0 (bs = 0 when bs0 is 0), and only process `process` (4 by
// default: no deflection) with the whole coefficient `whole` at every node.
// With `whole_transfer` every interaction takes the whole energy (cs1 = 1
// from node 1 on).
void load_tables(double b0, double bs0, float whole, bool whole_transfer = false, int process = 4) {
  auto t = test::make_indexed_tables();
  for (int i = 1; i <= 81; ++i) {
    t->coenlo.emulo(i, 6) = static_cast<float>(b0);
    t->coenlo.emulo(i, 5) = static_cast<float>(bs0);
  }
  for (int k = 1; k <= 4; ++k)
    for (int j = 1; j <= 71; ++j)
      for (int i = 1; i <= 100; ++i)
        t->sig.cs2(i, j, k) = k != process                   ? 0.0f
                              : whole_transfer || i >= k_j0 ? whole
                                                            : whole * static_cast<float>(i - 1) / 60.0f;
  test::TempDir dir;
  test::write_and_load(*t, dir.path());
}

struct Loop {
  double emu_f = -1, x = 0, y = 0, z = 0, theta = 0, phi = 0, dr = 0;
  int draws = 0;
};

Loop run_loop(double emu, double zf, double theta, double phi, double t10 = 1.0e8, double dr_in = 0.0) {
  Loop l;
  l.theta = theta;
  l.phi = phi;
  l.dr = dr_in;
  const Ranlux before = ranlux_generator;
  muon_lodex(emu, zf, l.emu_f, l.x, l.y, l.z, 0.0, l.theta, l.phi, l.dr, t10);
  l.draws = test::draws_since(before);
  return l;
}

// What multiple will return for a step, from a copy of the Gaussian stream.
struct Scatter {
  double e_end, theta2, phi2, deltax, deltay, deltar;
};
Scatter replay_step(double e, double s) {
  Scatter r{};
  double b0 = 0, bs = 0;
  loss_step(e, s, r.e_end, b0, bs);
  const Ranmar saved = ranmar_stream;
  int err = 0;
  multiple(s, e, r.e_end, b0, bs, r.theta2, r.phi2, r.deltax, r.deltay, r.deltar, err);
  ranmar_stream = saved;
  return r;
}

class Propagation : public ::testing::Test {
 protected:
  void SetUp() override {
    rock2 = {};
    rock2.n_rho = k_rho;
    rock2.n_lambda = k_lambda;
    test::seed_ranum(31415);
  }
  void TearDown() override { rock2 = {}; }
};

TEST_F(Propagation, AtOrBelow1GeVGoesStraightToTheFinalStep) {
  load_tables(2.0e-3, 0.0, 1e-4f);
  for (const double theta : {0.0, 0.5}) {
    SCOPED_TRACE(theta);
    const double phi = 0.3, zf = 100.0, e = 0.9;
    const double s = zf / std::fabs(std::cos(theta));
    const Scatter sc = replay_step(e, s);
    const Loop l = run_loop(e, zf, theta, phi);
    EXPECT_EQ(l.draws, 0);
    EXPECT_EQ(l.emu_f, sc.e_end);
    EXPECT_EQ(l.emu_f, e - coenlo.emulo(2, 6) * s);  // bs = 0: exactly E - b0 s
    EXPECT_EQ(l.dr, s + sc.deltar);
    // The advance: lateral displacements and the path along the flight,
    // carried by the rotation of the direction before the deflection; z
    // ends exactly on zf through the stage's vertical advance.
    double ax = 0, ay = 0, az = 0, lx = 0, ly = 0, lz = 0;
    coord_transform(ax, ay, az, sc.deltax, sc.deltay, s, theta, phi);
    coord_transform(lx, ly, lz, sc.deltax, sc.deltay, 0.0, theta, phi);
    EXPECT_NEAR(l.x, ax, 1e-12 * s);
    EXPECT_NEAR(l.y, ay, 1e-12 * s);
    EXPECT_EQ(l.z, lz + zf);
    EXPECT_NEAR(l.z, az, 1e-12 * s);
    if (theta == 0.0) {
      EXPECT_EQ(l.x, sc.deltax);
      EXPECT_EQ(l.y, sc.deltay);
      EXPECT_EQ(l.z, zf);
      EXPECT_EQ(l.theta, sc.theta2);  // a vertical muon takes the deflection as it is
      EXPECT_EQ(l.phi, sc.phi2);
    } else {
      // The loop turns the direction with the trig of the deflection taken
      // by algebra from its tangents: the same angles to rounding.
      double t = theta, p = phi;
      angle_transform(t, p, sc.theta2, sc.phi2);
      EXPECT_NEAR(l.theta, t, 1e-14);
      EXPECT_NEAR(l.phi, p, 1e-14);
    }
  }
}

TEST_F(Propagation, AtOrBelowTheMassStopsWithTheResidualRange) {
  load_tables(2.0e-3, 0.0, 1e-4f);
  for (const double e : {0.105655, 0.1, 0.05}) {
    SCOPED_TRACE(e);
    Loop l;
    l.x = 1;
    l.y = 2;
    l.z = 3;
    const Ranlux before = ranlux_generator;
    muon_lodex(e, 1000.0, l.emu_f, l.x, l.y, l.z, 0.0, l.theta, l.phi, l.dr, 1.0e8);
    EXPECT_EQ(test::draws_since(before), 0);
    EXPECT_EQ(l.emu_f, 0.105655);
    EXPECT_EQ(l.dr, e / static_cast<double>(coenlo.emulo(2, 6)));
    EXPECT_EQ(l.x, 1);
    EXPECT_EQ(l.y, 2);
    EXPECT_EQ(l.z, 3);
  }
}

TEST_F(Propagation, PathLimitStopsTheLastStep) {
  load_tables(2.0e-3, 0.0, 1e-12f);  // free paths of about 1e12 g/cm^2
  const Loop stopped = run_loop(100.0, 1000.0, 0.0, 0.0, 1.0e8, 5.0);
  EXPECT_EQ(stopped.draws, 1);
  EXPECT_EQ(stopped.emu_f, 0.105655);
  EXPECT_EQ(stopped.dr, 1.0e8);
  EXPECT_EQ(stopped.z, 0.0);
  // Without the limit the same muon reaches the depth.
  const Loop reached = run_loop(100.0, 1000.0, 0.0, 0.0, 1.0e30);
  EXPECT_EQ(reached.draws, 1);
  EXPECT_EQ(reached.z, 1000.0);
  EXPECT_GT(reached.emu_f, 97.0);
}

TEST_F(Propagation, AnInteractionPointExactlyAtTheDepthIsInside) {
  const float whole = 1e-3f;
  load_tables(2.0e-3, 0.0, whole);
  const std::vector<float> u = test::peek_ranum(3);
  const double t = -static_cast<double>(static_cast<float>(std::log(static_cast<double>(u[0])))) *
                   (1.0 / static_cast<double>(whole));
  const Ranlux uniforms = ranlux_generator;
  // zf on the interaction point: stage C, the interaction, then a new free
  // path beyond zf and a last step of length 0.
  const Loop at = run_loop(100.0, t, 0.0, 0.0);
  EXPECT_EQ(at.draws, 4);
  EXPECT_EQ(at.z, t);
  const double e_c = 100.0 - coenlo.emulo(2, 6) * t;
  double v = 0;
  vcs(energy_node(e_c), u[2], 4, v);
  ASSERT_GT(v, 0.0);
  EXPECT_EQ(at.emu_f, e_c - v * e_c);
  // zf just short of it, with the same free path: the last step to depth,
  // no interaction.
  ranlux_generator = uniforms;
  const double zf_short = std::nextafter(t, 0.0);
  const Loop short_of = run_loop(100.0, zf_short, 0.0, 0.0);
  EXPECT_EQ(short_of.draws, 1);
  EXPECT_EQ(short_of.z, zf_short);
  EXPECT_EQ(short_of.emu_f, 100.0 - coenlo.emulo(2, 6) * zf_short);
}

TEST_F(Propagation, AnInteractionThatTakesEverythingStopsAndLeavesDr) {
  load_tables(2.0e-3, 0.0, 1e-3f, true);
  const Loop l = run_loop(100.0, 1.0e6, 0.0, 0.0, 1.0e8, 123.0);
  EXPECT_EQ(l.draws, 3);  // free path, process, transfer
  EXPECT_EQ(l.emu_f, 0.105655);
  EXPECT_EQ(l.dr, 123.0);
}

TEST_F(Propagation, TheInteractionDeflectionTakesTheEnergyBeforeTheLoss) {
  // Bremsstrahlung only; scattering far below rounding.  zf on the
  // interaction point: stage C, the interaction, a new free path beyond zf
  // and a last step of length 0.
  rock2.n_lambda = 1e24f;
  rock2.n_z = 11.0f;
  const float whole = 1e-3f;
  load_tables(2.0e-3, 0.0, whole, false, 1);
  const std::vector<float> u = test::peek_ranum(3);
  const double t = -static_cast<double>(static_cast<float>(std::log(static_cast<double>(u[0])))) *
                   (1.0 / static_cast<double>(whole));
  const double e_c = 100.0 - coenlo.emulo(2, 6) * t;
  double v = 0;
  vcs(energy_node(e_c), u[2], 1, v);
  ASSERT_GT(v, 0.1);  // a transfer that changes the angle scale noticeably

  // The deflection as mu_scatt draws it, from the stream after the free
  // path, the process and the transfer.
  const Ranlux start = ranlux_generator;
  for (int i = 0; i < 3; ++i) ranum();
  const Ranlux at_deflection = ranlux_generator;
  double theta_d = 0, phi_d = 0;
  mu_scatt(1, e_c, v, theta_d, phi_d);
  ranlux_generator = at_deflection;
  double theta_late = 0, phi_late = 0;
  mu_scatt(1, e_c - v * e_c, v, theta_late, phi_late);
  ASSERT_GT(std::fabs(theta_late - theta_d), 1e-3 * theta_d);  // the two energies tell apart

  ranlux_generator = start;
  const Loop l = run_loop(100.0, t, 0.0, 0.0);
  EXPECT_EQ(l.emu_f, e_c - v * e_c);
  EXPECT_NEAR(l.theta, theta_d, 1e-9 * theta_d);  // a vertical muon takes the deflection as it is
  EXPECT_NEAR(l.phi, phi_d, 1e-9);
}

TEST_F(Propagation, AMuonScatteredPastTheDepthOnItsWayToAnInteractionStopsThere) {
  // A steep muon whose lateral displacement carries it below zf although the
  // interaction point along its flight lies above zf: it ends there, with no
  // interaction and no further step.
  load_tables(2.0e-3, 0.0, 1e-3f);
  const double e = 20.0, theta = 1.2, phi = 0.4;
  const std::vector<float> u = test::peek_ranum(1);
  const double t = -static_cast<double>(static_cast<float>(std::log(static_cast<double>(u[0])))) * 1000.0;
  // The lateral x of the muon's frame points up for theta < pi/2: a
  // negative deltax moves it down.  Skip Gaussian pairs until one does.
  Scatter sc = replay_step(e, t);
  for (int k = 0; k < 20 && !(sc.deltax < 0.0); ++k) {
    double b0 = 0, bs = 0, e_end = 0, th = 0, ph = 0, dx = 0, dy = 0, dr = 0;
    int err = 0;
    loss_step(e, t, e_end, b0, bs);
    multiple(t, e, e_end, b0, bs, th, ph, dx, dy, dr, err);
    sc = replay_step(e, t);
  }
  ASSERT_LT(sc.deltax, 0.0);
  double lx = 0, ly = 0, lz = 0;
  coord_transform(lx, ly, lz, sc.deltax, sc.deltay, 0.0, theta, phi);
  ASSERT_GT(lz, 0.0);
  const double z1 = t * std::cos(theta);
  const double zf = z1 + lz / 2;  // below the interaction point's z, above the scattered end

  const Loop l = run_loop(e, zf, theta, phi);
  // The loop's step reuses log10 E: the same values up to its rounding.
  EXPECT_EQ(l.draws, 1);  // the free path only
  EXPECT_NEAR(l.emu_f, sc.e_end, 1e-6 * e);
  EXPECT_NEAR(l.dr, t + sc.deltar, 1e-6 * t);
  EXPECT_NEAR(l.z, lz + z1, 1e-6 * t);
  EXPECT_GT(l.z, zf + lz / 4);
}

// ---- Transport to depth -----------------------------------------------------

struct Surface {
  double x0 = 0, y0 = 0, z0 = 0, cx = 0, cy = 0, cz = 1, e = 0, depth = 0, t = 0;
};

Surface transport(Surface s) {
  muon_transport(s.x0, s.y0, s.z0, s.cx, s.cy, s.cz, s.e, s.depth, s.t);
  return s;
}

Surface from_angles(double theta, double phi, double e, double depth) {
  Surface s;
  s.cx = std::sin(theta) * std::cos(phi);
  s.cy = std::sin(theta) * std::sin(phi);
  s.cz = std::cos(theta);
  s.e = e;
  s.depth = depth;
  return s;
}

TEST_F(Propagation, TransportConvertsUnitsAndAddsTheTimeOfFlight) {
  load_tables(0.0, 0.0, 1e-4f);  // no loss: emu_f = emu
  rock2.n_lambda = 1e24f;         // scattering far below rounding
  Surface s = from_angles(0.0, 0.0, 0.5, 20.0);
  s.x0 = 1;
  s.y0 = 2;
  s.z0 = 3;
  s.t = 10;
  const Surface r = transport(s);
  EXPECT_EQ(r.depth, 20.0);
  EXPECT_EQ(r.z0, 2000.0 / static_cast<double>(k_rho) + 3.0);  // 2000 g/cm^2 handed to the loop
  EXPECT_NEAR(r.x0, 1.0, 1e-9);
  EXPECT_NEAR(r.y0, 2.0, 1e-9);
  EXPECT_EQ(r.e, 0.5);
  const double gamma = 0.5 / static_cast<double>(0.105655f);
  const double v = std::sqrt(gamma * gamma - 1) / gamma * static_cast<double>(29.979246f);
  EXPECT_NEAR(r.t - 10.0, 2000.0 / (static_cast<double>(k_rho) * v), 1e-12 * r.t);
}

TEST_F(Propagation, TheTimeOfFlightTakesTheMeanOfEntryAndFinalEnergies) {
  // A slow muon that loses most of its energy: 0.3 GeV goes straight to the
  // final step (no draws), 2 MeV per g/cm^2 over 90 g/cm^2, to 0.12 GeV.
  load_tables(2.0e-3, 0.0, 1e-4f);
  Surface s = from_angles(0.0, 0.0, 0.3, 0.9);
  s.t = 5.0;
  const Scatter sc = replay_step(0.3, 90.0);
  const Surface r = transport(s);
  ASSERT_EQ(r.e, sc.e_end);
  ASSERT_NEAR(r.e, 0.12, 1e-6);
  const double mass = static_cast<double>(0.105655f), c = static_cast<double>(29.979246f);
  const double path_cm = (90.0 + sc.deltar) / static_cast<double>(k_rho);
  const double gamma = ((0.3 + r.e) / 2.0) / mass;
  EXPECT_NEAR(r.t - 5.0, path_cm / (std::sqrt(gamma * gamma - 1) / gamma * c), 1e-12 * r.t);
  // At the entry speed it would be more than 5 % shorter.
  const double gamma0 = 0.3 / mass;
  EXPECT_GT(r.t - 5.0, 1.05 * path_cm / (std::sqrt(gamma0 * gamma0 - 1) / gamma0 * c));
}

TEST_F(Propagation, ANonFiniteEnergyStopsTheTransportAtItsEntry) {
  load_tables(2.0e-3, 0.0, 1e-4f);
  for (const double e : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(e);
    const Ranlux before = ranlux_generator;
    EXPECT_THROW(transport(from_angles(0.3, 1.0, e, 10.0)), NonFiniteEnergy);
    EXPECT_EQ(test::draws_since(before), 0);
  }
}

TEST_F(Propagation, TransportReportsEnergiesAtOrBelow0106AsZero) {
  load_tables(0.0, 0.0, 1e-4f);
  struct Case {
    double e;
    double reported;
  };
  const Case cases[] = {{0.106, 0.0}, {0.1060001, 0.1060001}, {0.5, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    EXPECT_EQ(transport(from_angles(0.2, 1.0, c.e, 5.0)).e, c.reported);
  }
  load_tables(2.0e-3, 0.0, 1e-4f);
  const Surface stopped = transport(from_angles(0.2, 1.0, 0.3, 5.0));  // 0.3 GeV, 500 g/cm^2
  EXPECT_EQ(stopped.e, 0.0);
  EXPECT_GT(stopped.t, 0.0);  // the time is added for a stopped muon too
}

TEST_F(Propagation, UndeflectedMuonsKeepTheirSurfaceDirection) {
  load_tables(2.0e-3, 0.0, 1e-4f);
  // Depth 0: the one step has length 0 and no scattering at all.
  for (const auto& [theta, phi] : {std::pair{0.3, 1.0}, {0.7, 4.0}, {0.0, 0.0}, {1.2, 5.5}}) {
    SCOPED_TRACE(testing::Message() << theta << " " << phi);
    const Surface s = from_angles(theta, phi, 0.9, 0.0);
    const Surface r = transport(s);
    EXPECT_EQ(r.cx, s.cx);
    EXPECT_EQ(r.cy, s.cy);
    EXPECT_EQ(r.cz, s.cz);
  }
  // Scattering far below rounding: displaced along the surface azimuth.
  rock2.n_lambda = 1e24f;
  struct Case {
    double theta, phi;
  };
  const Case cases[] = {{0.3, 1.0}, {0.6, 4.0}, {0.5, 4.712388981}, {0.4, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.theta << " " << c.phi);
    Surface s = from_angles(c.theta, c.phi, 0.9, 1.0);
    if (c.phi == 4.712388981) s.cx = 0.0;  // straight towards -y
    const Surface r = transport(s);
    const double reach = 100.0 * std::tan(c.theta) / static_cast<double>(k_rho);
    // Up to the azimuth constants, which lie up to 4e-10 above the exact
    // multiples of pi.
    EXPECT_NEAR(r.x0, reach * s.cx / std::sin(c.theta), 1e-9 * reach);
    EXPECT_NEAR(r.y0, reach * s.cy / std::sin(c.theta), 1e-9 * reach);
    EXPECT_NEAR(r.z0, 100.0 / static_cast<double>(k_rho), 1e-9);
    EXPECT_NEAR(r.cx, s.cx, 1e-9);
    EXPECT_NEAR(r.cy, s.cy, 1e-9);
    EXPECT_NEAR(r.cz, s.cz, 1e-12);
  }
}

TEST_F(Propagation, TheFrameTurnKeepsAnglesAndLengths) {
  // With full scattering: the deflection from the surface direction and the
  // horizontal displacement are those of the loop, turned about the vertical.
  load_tables(2.2e-3, 3e-6, 2e-4f);
  for (int n = 0; n < 20; ++n) {
    const double theta = 0.1 + 0.05 * n, phi = 0.3 * n;
    const Surface s = from_angles(theta, phi, 50.0 + 10 * n, 3.0);
    const Ranlux u = ranlux_generator;
    const Ranmar g = ranmar_stream;
    const Surface r = transport(s);
    ranlux_generator = u;
    ranmar_stream = g;
    Loop l = run_loop(s.e, 300.0, std::acos(s.cz), 0.0);
    if (l.emu_f <= 0.106) continue;
    SCOPED_TRACE(n);
    const double loop_cos = std::sin(l.theta) * std::cos(l.phi) * std::sin(std::acos(s.cz)) + std::cos(l.theta) * s.cz;
    EXPECT_NEAR(r.cx * s.cx + r.cy * s.cy + r.cz * s.cz, loop_cos, 1e-9);
    EXPECT_NEAR(r.cz, std::cos(l.theta), 1e-15);
    const double rho = static_cast<double>(k_rho);
    EXPECT_NEAR(std::hypot(r.x0, r.y0), std::hypot(l.x, l.y) / rho, 1e-9);
    EXPECT_NEAR(r.z0, l.z / rho, 1e-12);
    // The horizontal displacement keeps its angle to the surface azimuth.
    const double along = (r.x0 * s.cx + r.y0 * s.cy) / std::hypot(s.cx, s.cy);
    EXPECT_NEAR(along, l.x / rho, 1e-9);
  }
}

}  // namespace
}  // namespace lodex
