// Routines of the propagation loop: continuous loss (vdem, vem and the
// mid-point loss step), interaction sampling (process draw, vcs), frame
// rotations (coord_transform, angle_transform, azimuth recovery), multiple
// scattering (multiple) and interaction deflections (mu_scatt, defl).
//
// Units: energies in GeV, thicknesses and paths in g/cm^2, loss rates b0 in
// GeV per g/cm^2, bs in cm^2/g, angles in radians.  Inputs by value, results
// through references.  Nothing here allocates or keeps state between calls.
#pragma once

#include <cstdint>

namespace lodex {

// Muon mass, GeV: the stopping threshold of the loop and the energy of a
// stopped muon.
inline constexpr double k_muon_mass = 0.105655;

// ---- Continuous energy loss --------------------------------------------

// Loss coefficients at energy em (> 0): b0 (GeV per g/cm^2) and bs (cm^2/g),
// interpolated linearly in log10 E on coenlo (column 6 and 5 of emulo).
void vdem(double em, double& b0, double& bs);

// vdem for the energy whose log10 is e1 (the same result as vdem(10^e1) when
// e1 is log10(em) as computed by vdem): lets a caller that already holds
// log10 E reuse it.
void vdem_log10(double e1, double& b0, double& bs);

// Energy em after a path t from em0 with b0, bs held constant (solution of
// dE/dx = -(b0 + bs E)); may come out at or below the mass, or negative.
void vem(double em0, double b0, double bs, double t, double& em);

// The mid-point loss step over a thickness s from energy e: coefficients at
// e, a first end-energy estimate (floored at the mass), coefficients at the
// geometric mean of the two, and the end energy with those.  Leaves the
// mid-point b0, bs behind for multiple scattering and the stopping range.
void loss_step(double e, double s, double& e_end, double& b0, double& bs);

// The same step when the caller already holds log10_e = log10(e).
void loss_step_log10(double e, double log10_e, double s, double& e_end, double& b0, double& bs);

// ---- Interaction sampling ------------------------------------------------

// Energy node j of sig for an energy e above 1 GeV: integer part of
// 10 log10 e + 0.5 + 1, at most 71.
int energy_node(double e);

// The same from log10_e = log10(e).
inline int energy_node_log10(double log10_e) {
  const int j = static_cast<int>(10.0 * log10_e + 0.5 + 1.0);
  return j > 70 ? 71 : j;
}

// Process at node j for the uniform deviate u: 1 if u <= al1, 2 if
// u <= al1 + al2, 3 if u <= al1 + al2 + al3, else 4 (al_k the fractions of
// cs2(j0, j, k)).  A node without a positive total draws 4.
int draw_process(int j, float u);

// Fractional energy transfer v1 of process ip at node j for the deviate yfl,
// from the cumulative column cs1(., j, ip), linear in log10 v.
void vcs(int j, float yfl, int ip, double& v1);

// ---- Frame rotations -----------------------------------------------------

// Rotates the local vector (x1, y1, z1) of a frame whose z-axis has the
// direction (theta1, phi1) into the frame of that direction: (x, y, z).
void coord_transform(double& x, double& y, double& z, double x1, double y1, double z1,
                     double theta1, double phi1);

// Composes the direction (theta1, phi1), given in the frame whose z-axis is
// (theta, phi), with (theta, phi); the result replaces (theta, phi).
void angle_transform(double& theta, double& phi, double theta1, double phi1);

// Cosines and sines of a direction (theta, phi): what the rotation T(theta,
// phi) is built from.  The propagation loop keeps them with the muon's
// direction and recomputes them only when the direction changes.
struct DirectionTrig {
  double c, s, cp, sp;  // cos theta, sin theta, cos phi, sin phi
};
DirectionTrig direction_trig(double theta, double phi);

// coord_transform and angle_transform with the trig functions of
// (theta1, phi1), resp. (theta, phi), given: the same results.
void coord_transform(double& x, double& y, double& z, double x1, double y1, double z1,
                     const DirectionTrig& d);
void angle_transform(double& theta, double& phi, const DirectionTrig& d, double theta1,
                     double phi1);

// Azimuth of the vector (x, y) in [0, 6.283185308], with the rounded angle
// constants of the frame routines.
double azimuth(double x, double y);

// The direction (theta1, phi1) given by its trig d1 in the frame of the
// direction d, as a unit vector (x, y, z) of the frame of d's reference:
// the vector angle_transform takes its angles from.
void compose_direction(const DirectionTrig& d, const DirectionTrig& d1, double& x, double& y,
                       double& z);

// direction_trig(acos(z'), azimuth(x, y)) for the unit vector (x, y, z),
// z' = z clamped to [-1, 1], by algebra: cos theta = z', sin theta =
// sqrt((1 - z')(1 + z')), (cos phi, sin phi) = (x, y) / |(x, y)| turned by
// the offset of the rounded constant the azimuth recovery adds in that
// quadrant (pi and 2 pi rounded at the tenth decimal).  Exact in real
// arithmetic; agrees with the trig functions of the angles to within a few
// units in the last place.
DirectionTrig vector_trig(double x, double y, double z);

// ---- Multiple scattering -------------------------------------------------

// Status of multiple.
inline constexpr int k_ms_ok = 0;
inline constexpr int k_ms_energy_at_mass = 1;    // an energy not above the mass
inline constexpr int k_ms_no_displacement = 2;   // no positive displacement variance

// Gaussian multiple scattering over a step of thickness x0 from einmu to
// eoutmu under the loss law dE/dx = -(alpha + beta E): space angle theta and
// azimuth phi of the deflection in the muon's frame, lateral displacements
// deltax, deltay (g/cm^2) and extra path deltar (g/cm^2).  On failure (err
// 1 or 2) only err is written.  Draws its Gaussian pairs through CORGEN.
void multiple(double x0, double einmu, double eoutmu, double alpha, double beta,
              double& theta, double& phi, double& deltax, double& deltay, double& deltar,
              int& err);

// Azimuth of the deflection direction (tan thetax, tan thetay, 1) of
// multiple, in [0, 6.2831855 (single)), with single-precision pi.
double scattering_azimuth(double thetax, double thetay);

// A multiple-scattering deflection as drawn: the projected angle thetax and
// the tangents tx = tan thetax, ty = tan thetay.  The deflected direction is
// (tx, ty, 1) in the muon's frame.
struct ScatteringTangents {
  double thetax, tx, ty;
};

// multiple with the deflection left as its tangents; theta and phi of
// multiple are scattering_angle(t) and scattering_azimuth(t).  The same
// draws and the same other results.
void multiple_tangents(double x0, double einmu, double eoutmu, double alpha, double beta,
                       ScatteringTangents& t, double& deltax, double& deltay, double& deltar,
                       int& err);

// Space angle atan(sqrt(tx^2 + ty^2)) and azimuth of the deflection; the
// deflection is a turn (space angle above 0) exactly when tx^2 + ty^2 > 0.
double scattering_angle(const ScatteringTangents& t);
double scattering_azimuth(const ScatteringTangents& t);
inline bool scattering_turns(const ScatteringTangents& t) { return t.tx * t.tx + t.ty * t.ty > 0.0; }

// direction_trig(scattering_angle(t), scattering_azimuth(t)) by algebra:
// cos theta = 1 / sqrt(1 + r^2), sin theta = r cos theta with r^2 = tx^2 +
// ty^2, (cos phi, sin phi) = (tx, ty) / r turned by the offset of the
// single-precision pi or 2 pi the azimuth adds in that quadrant.  Exact in
// real arithmetic; agrees with the trig functions of the angles to within a
// few units in the last place.
DirectionTrig scattering_trig(const ScatteringTangents& t);

// The lateral integral of multiple: int_0^x0 z^2 / (p beta)^2 dz along the
// step, p beta following dw/dz = -(alpha + beta w) from w1, by Gauss-Legendre
// quadrature within 1e-9 relative of the exact value (alpha >= 0).  0 when
// p beta falls to the mass at the first or last midpoint of the step cut into
// 100 equal parts, or reaches 0 within the step, or when x0 <= 0.
double lateral_integral(double x0, double w1, double alpha, double beta);

// ---- Interaction deflections ---------------------------------------------

// Deflection (theta, phi) of the muon of energy e in an interaction of
// process jp (1 bremsstrahlung, 2 pair production, 3 photonuclear through
// defl) transferring the fraction v.  Any other jp prints
// "Invalid jp argument on mu_scat" with its value and ends the process with
// a failure status.
void mu_scatt(int jp, double e, double v, double& theta, double& phi);

// Photonuclear deflection from the ang table; acts only for ip = 3, draws
// one deviate, and writes theta, phi only when em > 1 GeV.
void defl(double em, int ip, double v, double& theta, double& phi);

}  // namespace lodex
