// Deflection angle of the muon in a photonuclear interaction.
#pragma once

namespace lodex::tablegen {

// Cumulative probability that the muon's deflection in a photonuclear
// interaction of a muon of total energy e (GeV) with fractional transfer v
// does not exceed theta (rad).  Non-decreasing in theta, 0 at theta = 0 and
// 1 from the largest kinematically reachable angle on (at most pi).
double photonuclear_angle_cdf(double e, double v, double theta);

// Exact minimum four-momentum transfer squared (theta = 0), GeV^2.
double photonuclear_q2_min(double e, double v);

}  // namespace lodex::tablegen
