// The process-wide state of a run, put back as a fresh process has it.
#pragma once

namespace lodex {

// Resets every piece of state a run leaves in the process, so that the next
// lodex_cosmic() in the same process runs as the first one of a new process
// would: the run parameter blocks and the command file read, the physics
// table blocks and their stamp, the files noted as read, the site's map,
// surface table and variants, the sampling density and range table with the
// transport's early stop, the surface draw's first-call flag, the ntuple
// writer and the HBOOK package, the event record and the working memory,
// both random streams, the stop flag, the progress count and the arrivals'
// observer.  A piece of
// state added to the run is one more line here.  The signal handlers are
// the caller's: lodex_cosmic() installs its own and leaves them installed.
void reset_run_state();

}  // namespace lodex
