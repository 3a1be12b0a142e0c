// muon_transport: carries one surface muon through the flat rock overburden
// to the laboratory depth.
#pragma once

namespace lodex {

// x0, y0, z0   position, cm; the displacement through the rock is added
// cx0, cy0, cz0  direction cosines at the surface in, at depth out
// emuin0       surface energy in (GeV); final energy out, 0 when at or
//              below 0.106 GeV (a stopped muon)
// depth0       vertical overburden, m.w.e. (100 g/cm^2); read only
// tmu0         time, ns; the time of flight is added
// The rock density is rock2.n_rho (g/cm^3).
void muon_transport(double& x0, double& y0, double& z0, double& cx0, double& cy0, double& cz0,
                    double& emuin0, double& depth0, double& tmu0);

}  // namespace lodex
