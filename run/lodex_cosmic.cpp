// Run driver lodex_cosmic: start-up, event loop, run estimates.
#include "run/lodex_cosmic.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "neutron/muon_spallation.hpp"
#include "run/progress.hpp"
#include "run/run_prefix.hpp"
#include "run/run_record.hpp"
#include "output/ntcw.hpp"
#include "run/run_end.hpp"
#include "common/stop_signals.hpp"
#include "common/check_parameters.hpp"
#include "common/command_file.hpp"
#include "common/errors.hpp"
#include "common/free_format.hpp"
#include "common/parameters.hpp"
#include "results/run_estimates.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/run_summary.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "source/temperature_coefficient.hpp"
#include "run/site_description.hpp"
#include "run/surface_sampling.hpp"
#include "run/variant_weights.hpp"
#include "transport/muon_transport.hpp"
#include "transport/table_rock.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {
constexpr std::int32_t k_progress_every = 1000;  // events between progress lines
ArrivalObserver arrival_observer = nullptr;
}  // namespace

void observe_arrivals(ArrivalObserver observer) { arrival_observer = observer; }

int lodex_cosmic() {
  const RunClock clock = RunClock::now();
  install_stop_signals("lodex_cosmic: second signal, ending at once; the ntuple is not written\n");
  read_parameters();
  check_parameters();
  load_site_description();
  load_surface_variants();
  initialize_lodex();
  // The tables define the rock; the command file must describe the same one.
  const TableRockCheck rock_check = check_table_rock(".", rock2, parameter_origin);
  if (rock_check.refusal) throw InputError("lodex_cosmic: " + *rock_check.refusal);
  for (const std::string& note : rock_check.notes) std::fprintf(stderr, "lodex_cosmic: note: %s\n", note.c_str());
  print_site_as_understood(rock_check.tables_rock);
  check_recordable_names();
  if (stop_requested()) return stopped_before_output();
  ntcw(0);
  // Hours of events with nowhere to put them help nobody.
  if (ntuple_failed()) return no_output();
  // The summary's room on the disk, taken before the first event, so that a
  // disk the run fills can still be told what the ntuple holds.
  ReservedFile summary_room;
  if (!reserve_run_summary(clock, summary_room)) {
    ntcw_restart();  // the empty ntuple is removed, the claim released
    std::fprintf(stderr, "lodex_cosmic: the run stopped before the first event; no file was written\n");
    return EXIT_FAILURE;
  }

  double wt_sum = 0.0;    // underground flux: sum of weight / nthrows
  double wt_e_sum = 0.0;  // sum of weight * final energy / nthrows
  const std::int32_t nthrows = cosmu_flux.nthrows;
  const double throws = static_cast<double>(nthrows);
  // Overburden in m.w.e. (units of 100 g/cm^2); the float product is exact
  // in double.
  const double depth = static_cast<double>(cs_params.zel_depth) * static_cast<double>(rock2.n_rho);
  // Weight sums behind the physical estimates quoted at the end of the run.
  RunSums sums;
  sums.flux_per_weight = k_flux_per_weight;
  ProgressMeter progress = ProgressMeter::for_terminal(nthrows);
  const SlantMap* const map = site_slant_map();  // null: flat overburden
  prepare_surface_sampling(map != nullptr ? map->least_vertical : depth, map);
  RunPrefix prefix(nthrows);  // which event each row came from
  const bool variants = surface_variants_on();
  // Each stored muon's temperature coefficient, from its surface energy and
  // direction under the run's spectrum.
  const TemperatureSplit split = temperature_split(cs_params, !site_files.surface_table.empty());
  if (variants) reserve_variant_marks(prefix.slots());

  std::int32_t processed = 0;  // events begun; a begun event always finishes
  // The transport and the neutron sampler refuse a non-finite energy at their
  // entry; the message then names the event.
  try {
    // A 64-bit counter: n passes nthrows = 2^31 - 1 without overflow.
    for (std::int64_t n = 1; n <= nthrows; ++n) {
      // A file that cannot take the next row ends the run: the events after
      // it could not be stored, and the estimates describe the events
      // before the first row lost (run_prefix.hpp).
      if (stop_requested() || ntuple_write_failed() || ntuple_full()) break;
      processed = static_cast<std::int32_t>(n);
      double x0 = 0.0, y0 = 0.0, z0 = 0.0;
      double weight = 0.0;
      double ttime = 0.0;
      if (n % k_progress_every == 0) {
        print_free({ff::text("PROCESSED "), ff::integer(n), ff::text(" EVENTS.")});
      }

      double emu0 = 0.0, theta0 = 0.0, phi0 = 0.0;
      draw_surface_muon(emu0, theta0, phi0, weight);
      double cx0 = std::sin(theta0) * std::cos(phi0);
      double cy0 = std::sin(theta0) * std::sin(phi0);
      const double costh0 = std::cos(theta0);  // the surface direction; the transport changes cz0
      double cz0 = costh0;
      double emuon = emu0;
      double depth_mwe = overburden_depth(map, depth, cz0, phi0);
      muon_transport(x0, y0, z0, cx0, cy0, cz0, emuon, depth_mwe, ttime);

      double en = 0.0, neut_wt = 0.0;
      muon_spallation(emuon, en, neut_wt);
      progress.update(n);

      if (!(emuon > 0.0 && cz0 > cosmu_flux.vertical)) continue;
      if (arrival_observer != nullptr) [[unlikely]] arrival_observer(emu0, costh0, phi0);
      parent.nt_id = 1;
      parent.nt_emu0 = static_cast<float>(emu0);
      parent.nt_emu = static_cast<float>(emuon);
      parent.nt_pos[0] = static_cast<float>(x0);
      parent.nt_pos[1] = static_cast<float>(y0);
      parent.nt_pos[2] = static_cast<float>(z0);
      parent.nt_dir[0] = static_cast<float>(cx0);
      parent.nt_dir[1] = static_cast<float>(cy0);
      parent.nt_dir[2] = static_cast<float>(cz0);
      parent.nt_time = static_cast<float>(ttime);
      parent.nt_weight = static_cast<float>(weight);
      parent.nt_nweight = static_cast<float>(neut_wt);
      parent.nt_neute = static_cast<float>(en);
      ntcw(1);
      // The run's sums before this row go with the prefix's mark, and so do
      // the variants'.
      const std::int64_t slot = prefix.row_offered(n, sums, wt_sum, wt_e_sum, ntuple_rows());
      wt_sum += weight / throws;
      wt_e_sum += (weight * emuon) / throws;
      sums.add_stored(weight, cz0, emuon);
      const double a = temperature_coefficient(split, emu0, costh0);
      sums.add_alpha(weight, a);
      if (variants) {
        if (slot >= 0) mark_variant_sums(static_cast<std::size_t>(slot));
        add_variant_weights(weight, emu0, costh0, cz0, emuon, a);
      }
    }
  } catch (const NonFiniteEnergy& e) {
    throw NonFiniteEnergy("event " + std::to_string(processed) + ": " + e.what());
  }
  events_done.store(processed, std::memory_order_relaxed);
  stop_point("run-end");  // between the last event and the closing of the ntuple

  // The closed file takes its name together with its summary, below.
  ntcw_hold_publication();
  ntcw(2);
  // When the file lost the rows of the last events, the estimates describe
  // the events before the first row it lacks, with the sums of the rows it
  // holds (run_prefix.hpp): the file, the printed figures and the summary
  // then agree.
  std::int64_t described = processed;
  if (!ntuple_pending_file().empty()) {
    if (const auto lost = prefix.first_lost(ntuple_rows())) {
      described = lost->event - 1;
      sums = lost->sums;
      wt_sum = lost->wt_sum;
      wt_e_sum = lost->wt_e_sum;
      if (variants && lost->slot >= 0) restore_variant_sums(static_cast<std::size_t>(lost->slot));
    }
  }
  // A run cut short quotes the events it processed.
  const double flux = described > 0 && described < nthrows
                          ? wt_sum * (throws / static_cast<double>(described))
                          : wt_sum;
  print_free({ff::text("Estimated FLUX (g/cm-sq/s):"), ff::real(flux)});
  print_free({ff::text("Estimated mean energy:"), ff::real(wt_e_sum / wt_sum)});
  sums.events = described;  // a run cut short quotes the events it processed
  print_estimate_block(run_estimates(sums));
  std::vector<std::string> remarks = alpha_t_remarks(parameters_json(run_command_file()));
  if (map != nullptr && map->least_vertical < k_alpha_t_min_depth_mwe) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "NOT VALID for the directions under less than about 100 m.w.e. of the SLANT_MAP (it gives "
                  "%.4g m.w.e. at the least)", map->least_vertical);
    remarks.emplace_back(text);
  }
  std::fputs(alpha_t_block(run_estimates(sums), remarks).c_str(), stdout);
  if (variants) {
    const std::vector<VariantSums> variant_sums = run_variant_sums(sums);
    print_variant_table(sums, variant_sums);
    std::fputs(variant_alpha_table(variant_sums).c_str(), stdout);
  }
  std::fflush(stdout);

  // The estimates are printed in any case; a run whose events could not be
  // stored, or that was stopped, must not end as a success; the summary
  // says how the run ended.
  // The summary goes beside this run's ntuple only: where no file was kept,
  // an earlier ntuple and its summary stay together as they were.
  // The report on standard error follows the files: it says what they hold
  // once they have their names (or why the ntuple has not).
  const RunEnd planned = run_end(processed, nthrows, described);
  const bool recorded = ntuple_pending_file().empty() ||
                        publish_with_summary(planned.status, planned.detail, described, sums, clock, summary_room);
  const RunEnd end = ntuple_failed() ? run_end(processed, nthrows, described) : planned;
  print_run_end(end);
  if (end.exit_status != EXIT_SUCCESS) return end.exit_status;
  return recorded ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace lodex
