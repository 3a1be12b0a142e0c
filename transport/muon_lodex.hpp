// muon_lodex: the stochastic propagation loop that carries one muon through
// homogeneous rock down to a given vertical coordinate.
#pragma once

namespace lodex {

struct RangeTable;

// Carries a muon of energy emu (GeV) from (x, y, z) with direction
// (theta, phi) down to the vertical coordinate zf, or until it stops.
// Positions and paths are mass thicknesses in g/cm^2; z grows along the
// flight when cos theta > 0.
//   emu_f  energy at the end; exactly the muon mass 0.105655 when stopped
//   x,y,z  position, each step's advance added
//   t0     path length already travelled at entry
//   theta, phi  direction, each deflection composed into it
//   dr     path travelled in this call, with the extra path of multiple
//          scattering; E/b0 residual range added for a muon stopped by a
//          continuous step, t10 for one stopped by the path limit, left as
//          passed for one stopped by an interaction
//   t10    limit on the cumulative path length
// Draws its uniform deviates from ranum: one per free path, then at an
// interaction the process, the transfer and the deflection's draws.
void muon_lodex(double emu, double zf, double& emu_f, double& x, double& y, double& z,
                double t0, double& theta, double& phi, double& dr, double t10);

// Early stop of muons that can no longer reach zf (the importance-sampled
// draw turns it on; off by default).  With ranges set, the loop checks
// before each free path whether the muon cannot_reach the vertical distance
// zf - z still ahead of it, and if so stops it there: emu_f is the muon
// mass, dr the path travelled so far, position and direction as they are.
// Such a muon would stop on the way whatever it drew, so every muon that
// arrives draws and ends exactly as without the stop; only the deviates a
// doomed muon would have spent after it are saved.  ranges must outlive the
// runs that use it; nullptr turns the stop off.
void set_unreachable_stop(const RangeTable* ranges);

}  // namespace lodex
