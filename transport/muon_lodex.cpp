// muon_lodex: free paths drawn from the total interaction coefficient,
// mid-point continuous loss, multiple scattering and displacement over each
// step, a discrete interaction at its end while the energy is above 1 GeV.
#include "transport/muon_lodex.hpp"

#include <algorithm>
#include <cmath>

#include "common/ranum.hpp"
#include "transport/muon_lodex_routines.hpp"
#include "transport/muon_range.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {

// Energy at or below which no discrete interaction is drawn, GeV.
constexpr double k_continuous_only = 1.0;

// Continuous-loss ranges of the early stop (set_unreachable_stop); null: off.
const RangeTable* unreachable_ranges = nullptr;

// The moving muon of one call.  trig holds cos and sin of theta and phi, the
// direction every rotation and cosine of a step is built from.  A deflection
// updates trig by algebra (compose_direction, vector_trig, scattering_trig)
// without taking the angles themselves; theta and phi are taken once, by
// settle, from the last source of the direction: the angles of a deflection
// of a muon at theta = 0, the tangents of a scattering deflection of such a
// muon, or the unit vector of the last composition.
struct Flight {
  double e;       // energy, GeV
  double t1;      // cumulative path, g/cm^2
  double& x;
  double& y;
  double& z;
  double& theta;
  double& phi;
  DirectionTrig trig;

  enum class Source { angles, tangents, vector };
  Source source = Source::angles;  // theta, phi hold the direction
  bool at_zero = theta == 0.0;     // theta is 0: a deflection replaces the direction
  ScatteringTangents tangents{};
  double vx = 0.0, vy = 0.0, vz = 0.0;

  // Composes an interaction deflection (theta_d, phi_d) with the direction.
  void deflect(double theta_d, double phi_d) {
    const DirectionTrig d = direction_trig(theta_d, phi_d);
    if (at_zero) {
      theta = theta_d;
      phi = phi_d;
      source = Source::angles;
      trig = d;
      at_zero = false;  // theta_d > 0
      return;
    }
    turn(d);
  }

  // Composes a multiple-scattering deflection with the direction.
  void deflect(const ScatteringTangents& t) {
    const DirectionTrig d = scattering_trig(t);
    if (at_zero) {
      tangents = t;
      source = Source::tangents;
      trig = d;
      at_zero = false;  // a turn: its space angle is above 0
      return;
    }
    turn(d);
  }

  void turn(const DirectionTrig& d) {
    compose_direction(trig, d, vx, vy, vz);
    source = Source::vector;
    trig = vector_trig(vx, vy, vz);
    at_zero = vz >= 1.0;  // acos gives 0 only for 1
  }

  // theta and phi of the direction, as angle_transform and multiple give them.
  void settle() {
    switch (source) {
      case Source::angles:
        return;
      case Source::tangents:
        theta = scattering_angle(tangents);
        phi = scattering_azimuth(tangents);
        return;
      case Source::vector:
        theta = std::acos(std::clamp(vz, -1.0, 1.0));
        phi = azimuth(vx, vy);
        return;
    }
  }
};

// Scatter-and-move over a step of path s from f.e to e_end with the
// mid-point coefficients b0, bs; w is the stage's vertical advance along the
// flight (s cos theta, or zf - z for the last step of stage F).
//
// The step's displacement in the muon's own frame is (deltax, deltay, s):
// the lateral displacements of multiple scattering and the path along the
// flight.  It is carried into the loop's frame with the direction before
// this step's deflection; the z-part of the path along the flight is taken
// as w, which equals s cos theta up to rounding and lets the last step to
// depth end exactly on zf.
void scatter_and_move(Flight& f, double s, double w, double e_end, double b0, double bs) {
  ScatteringTangents tangents{};
  double deltax = 0.0, deltay = 0.0, deltar = 0.0;
  int err = 0;
  multiple_tangents(s, f.e, e_end, b0, bs, tangents, deltax, deltay, deltar, err);

  double lx = 0.0, ly = 0.0, lz = 0.0;  // lateral part in the loop's frame
  coord_transform(lx, ly, lz, deltax, deltay, 0.0, f.trig);
  const double st = f.trig.s;
  const double dx1 = lx + st * f.trig.cp * s;
  const double dy1 = ly + st * f.trig.sp * s;
  const double dz1 = lz + w;

  f.x += dx1;
  f.y += dy1;
  f.z += dz1;
  f.t1 = (f.t1 + s) + deltar;
  if (err == k_ms_ok && scattering_turns(tangents)) f.deflect(tangents);
  f.e = e_end;
}

// Total interaction coefficient at node j, cm^2/g.
double total_coefficient(int j) {
  const Sig& s = sig;
  return static_cast<double>(s.cs2(s.j0, j, 1)) + static_cast<double>(s.cs2(s.j0, j, 2)) +
         static_cast<double>(s.cs2(s.j0, j, 3)) + static_cast<double>(s.cs2(s.j0, j, 4));
}

}  // namespace

namespace {

void propagate(Flight& f, double zf, double& emu_f, double t0, double& dr, double t10) {
  double e_end = 0.0, b0 = 0.0, bs = 0.0;

  // Stop at the end of a continuous step: residual range at the constant
  // mid-point rate b0; position and direction as at the start of the step.
  const auto stop_in_step = [&] {
    dr = (f.t1 - t0) + f.e / b0;
    emu_f = k_muon_mass;
  };
  const auto finish = [&] {
    dr = f.t1 - t0;
    emu_f = f.e;
  };
  // Stage F: the last continuous step, straight to zf.
  const auto final_step = [&] {
    const double z4 = zf - f.z;
    const double t4 = z4 / std::fabs(f.trig.c);
    loss_step(f.e, t4, e_end, b0, bs);
    if (e_end <= k_muon_mass) return stop_in_step();
    scatter_and_move(f, t4, z4, e_end, b0, bs);
    finish();
  };

  for (;;) {
    // Stage A: free path to the next interaction.
    if (f.e <= k_continuous_only) return final_step();
    const double log10_e = std::log10(f.e);  // serves the node and the loss step
    if (unreachable_ranges != nullptr && cannot_reach(*unreachable_ranges, log10_e, zf - f.z)) {
      dr = f.t1 - t0;
      emu_f = k_muon_mass;
      return;
    }
    int j = energy_node_log10(log10_e);
    const float u1 = ranum();
    const double fp = 1.0 / total_coefficient(j);
    const double t = -static_cast<double>(static_cast<float>(std::log(static_cast<double>(u1)))) * fp;
    const double t3 = f.t1 + t;
    const double cos_theta = f.trig.c;
    const double z1 = t * cos_theta;

    if (!(f.z + z1 <= zf)) {
      // Stage B: the interaction would lie beyond zf; last step to depth.
      if (t3 > t10) {
        dr = t10;
        emu_f = k_muon_mass;
        return;
      }
      const double t2 = (zf - f.z) / std::fabs(cos_theta);
      const double w = t2 * cos_theta;
      loss_step_log10(f.e, log10_e, t2, e_end, b0, bs);
      if (e_end <= k_muon_mass) return stop_in_step();
      scatter_and_move(f, t2, w, e_end, b0, bs);
      return finish();
    }

    // Stage C: step to the interaction point.
    loss_step_log10(f.e, log10_e, t, e_end, b0, bs);
    if (e_end <= k_muon_mass) return stop_in_step();
    scatter_and_move(f, t, z1, e_end, b0, bs);
    if (f.z > zf) return finish();  // scattered past zf: no interaction
    if (f.e <= k_continuous_only) return final_step();

    // Stage D: the interaction.
    j = energy_node(f.e);
    const int ip = draw_process(j, ranum());
    double v = 0.0;
    vcs(j, ranum(), ip, v);
    double theta1 = 0.0, phi1 = 0.0;
    if (ip >= 1 && ip <= 3) mu_scatt(ip, f.e, v, theta1, phi1);
    f.e = f.e - v * f.e;
    if (theta1 > 0.0) f.deflect(theta1, phi1);
    if (f.e <= k_muon_mass) {
      emu_f = k_muon_mass;  // dr stays as the caller passed it
      return;
    }
  }
}

}  // namespace

void set_unreachable_stop(const RangeTable* ranges) { unreachable_ranges = ranges; }

void muon_lodex(double emu, double zf, double& emu_f, double& x, double& y, double& z,
                double t0, double& theta, double& phi, double& dr, double t10) {
  Flight f{emu, t0, x, y, z, theta, phi, direction_trig(theta, phi)};
  propagate(f, zf, emu_f, t0, dr, t10);
  f.settle();
}

}  // namespace lodex
