// The process-wide state of a run, put back as a fresh process has it.
#include "run/run_state.hpp"

#include <memory>

#include "cern/hbook/hbook.hpp"
#include "cern/ranlux.hpp"
#include "cern/ranmar.hpp"
#include "common/checksum.hpp"
#include "common/command_file.hpp"
#include "common/parameters.hpp"
#include "common/stop_signals.hpp"
#include "output/ntcw.hpp"
#include "run/lodex_cosmic.hpp"
#include "run/progress.hpp"
#include "run/site_description.hpp"
#include "run/surface_sampling.hpp"
#include "run/variant_weights.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "transport/table_rock.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {
// block = T{}, by way of the heap: some blocks are too large for a stack.
template <typename T>
void fresh(T& block) {
  block = *std::make_unique<T>();
}
}  // namespace

void reset_run_state() {
  // The command file and the blocks it fills.
  rock2 = Rock2{};
  cs_params = CsParams{};
  cosmu_flux = CosmuFlux{};
  outinfo = Outinfo{};
  site_files = SiteFiles{};
  forget_run_command_file();
  forget_files_read();
  // The physics tables and the stamp beside them.
  fresh(sig);
  fresh(coenlo);
  fresh(ang);
  forget_table_rock();
  // The site beyond the flat rock, and the surface draw.
  reset_site_description();
  reset_surface_variants();
  reset_surface_sampling();
  reset_cosmic_flux_surface();
  // The ntuple: the writer's claim and flags, HBOOK, the record, the memory.
  ntcw_restart();
  hbook_reset();
  parent = Parent{};
  pawc.words.fill(0);
  // The random streams in their initial states (RANLUX is seeded by
  // read_parameters; RANMAR only with MS_SEED).
  ranlux_generator = Ranlux{};
  ranmar_stream = Ranmar{};
  // A stop asked for the last run does not stop the next.
  request_stop(0);
  events_done.store(0, std::memory_order_relaxed);
  observe_arrivals(nullptr);
}

}  // namespace lodex
