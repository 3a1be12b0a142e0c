// Reference energy losses of muons in standard rock, for validation.
//
// D.E. Groom, N.V. Mokhov, S.I. Striganov, "Muon stopping power and range
// tables 10 MeV-100 TeV", At. Data Nucl. Data Tables 78 (2001) 183, as
// distributed by the Particle Data Group ("Atomic and Nuclear Properties",
// muon table for standard rock).  The rows from 1 GeV to 100 TeV kinetic
// energy; the loss columns in MeV cm^2/g as printed there.
#pragma once

namespace lodex::tablegen {

struct PdgLossRow {
  double t;           // kinetic energy, GeV
  double ionisation;  // a, MeV cm^2/g
  double brems;       // b_brems E, MeV cm^2/g
  double pair;        // b_pair E
  double nucl;        // b_nucl E
};

// Muon mass of the PDG table, GeV: total energy E = t + this.
inline constexpr double k_pdg_muon_mass = 0.10565839;

inline constexpr PdgLossRow k_pdg_standard_rock[] = {
    {1.0, 1.808, 3.54e-4, 1.44e-5, 4.95e-4},
    {3.0, 1.986, 1.512e-3, 1.001e-3, 1.431e-3},
    {10.0, 2.170, 6.939e-3, 7.004e-3, 4.671e-3},
    {30.0, 2.311, 0.02666, 0.03262, 0.01303},
    {100.0, 2.444, 0.1103, 0.1514, 0.04102},
    {300.0, 2.557, 0.3839, 0.5483, 0.1213},
    {693.3, 2.643, 0.9677, 1.394, 0.2822},  // muon critical energy
    {1000.0, 2.681, 1.441, 2.079, 0.4104},
    {3000.0, 2.798, 4.625, 6.611, 1.290},
    {1.0e4, 2.933, 16.16, 22.85, 4.613},
    {3.0e4, 3.062, 49.52, 69.49, 15.04},
    {1.0e5, 3.212, 167.2, 233.5, 55.34},
};

}  // namespace lodex::tablegen
