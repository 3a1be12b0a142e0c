// Spallation-neutron sample attached to every transported muon.
#pragma once

namespace lodex {

// Draws a neutron energy e_n (GeV, in (0, 4)) by acceptance-rejection from a
// two-exponential spectrum whose second term grows with the muon energy emu
// (GeV, after transport; 0 for a stopped muon), and sets the neutron weight
// weight_n = 3.2e-6 emu^0.79.  Two ranum draws per trial, about 725 trials.
void muon_spallation(double emu, double& e_n, double& weight_n);

}  // namespace lodex
