// The run driver.
#pragma once

namespace lodex {

// Runs the whole job in the working directory: reads "lodex.cmd", loads the
// physics tables, opens the event ntuple, generates cosmu_flux.nthrows
// events, prints the underground flux and mean energy (the two Estimated
// lines, then the block of physical estimates with errors) and writes the
// run summary OUTPUT.json.  Returns the exit
// status: 0 at the normal end; a failure status when the event file could
// not be created (before the first event), written or completed; 128 + the
// signal when SIGINT, SIGTERM, SIGHUP or SIGXCPU stopped the run (the event
// in hand is finished, the ntuple closed and published with the rows so far,
// and the estimates quote the events processed).  Input faults throw
// InputError.
int lodex_cosmic();

// For tests: observer(emu0, costh0, phi0) is called with the surface energy
// (GeV), cos(theta) and azimuth (rad) of every muon a run stores, before its
// row is written (the row keeps only the direction at depth).  Null, the
// default, calls nothing.
using ArrivalObserver = void (*)(double emu0, double costh0, double phi0);
void observe_arrivals(ArrivalObserver observer);

}  // namespace lodex
