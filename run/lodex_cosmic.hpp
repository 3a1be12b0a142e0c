// The run driver.
#pragma once

namespace lodex {

// Runs the whole job in the working directory: reads "lodex.cmd", loads the
// physics tables, opens the event ntuple, generates cosmu_flux.nthrows
// events, prints the underground flux and mean energy (the two Estimated
// lines, then the block of physical estimates with errors) and writes the
// run summary OUTPUT.json.  Returns the exit status: 0 at the normal end, a
// failure status when the event file or its summary could not be written.
// Input faults throw InputError.
int lodex_cosmic();

}  // namespace lodex
