// Run summary of the driver: gathers the parameters, tables, seed, sums and
// clock readings of the run and writes OUTPUT + ".json".
#include "run/run_record.hpp"
#include "run/site_description.hpp"
#include "run/surface_sampling.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>
#include <variant>
#include <sstream>
#include <string>

#include "cern/ranlux.hpp"
#include "common/command_file.hpp"
#include "common/checksum.hpp"
#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "common/version.hpp"
#include "output/ntcw.hpp"
#include "output/output_file.hpp"
#include "results/run_summary.hpp"
#include "common/stop_signals.hpp"
#include "run/variant_weights.hpp"
#include "source/muon_cosmic_flux_surface.hpp"
#include "transport/table_rock.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {

// Checksums of the three table files the run loaded, the rock stamp the
// table generator left beside them (null without one), and of the
// slant-depth map and surface table when the run uses them: all as the run
// read them before its first event, not as the files are now.
Json tables_json() {
  Json t = Json::object();
  for (const char* file : {k_eloss_file, k_angle_file, k_cross_section_file}) {
    const auto sum = sha256_as_read(file);
    t[file] = sum ? Json("sha256:" + *sum) : Json(nullptr);
  }
  const auto stamp = table_rock_as_read();
  t["rock_stamp"] = stamp ? Json(*stamp) : Json(nullptr);
  // The site files, by content: runs of one site merge whatever the paths
  // their command files give.
  const std::pair<const char*, const std::string*> site[] = {{"slant_map", &site_files.slant_map},
                                                             {"surface_table", &site_files.surface_table}};
  for (const auto& [key, path] : site) {
    if (path->empty()) continue;
    const auto sum = sha256_as_read(*path);
    t[key] = sum ? Json("sha256:" + *sum) : Json(nullptr);
  }
  return t;
}

}  // namespace

RunClock RunClock::now() {
  RunClock c;
  c.start_epoch = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  c.start_wall = std::chrono::steady_clock::now();
  c.start_cpu = std::clock();
  return c;
}

double RunClock::wall_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_wall).count();
}

double RunClock::cpu_seconds() const {
  return static_cast<double>(std::clock() - start_cpu) / CLOCKS_PER_SEC;
}

void check_recordable_names() {
  const CommandFile& cf = run_command_file();
  for (const CommandValue& v : command_values(cf)) {
    const auto* text = std::get_if<std::string>(&v.value);
    if (text == nullptr) continue;
    const std::size_t bad = invalid_utf8_at(*text);
    if (bad == std::string::npos) continue;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>((*text)[bad])));
    throw InputError(cf.origin.where(v.keyword) + ": " + std::string(v.keyword) + " '" + *text +
                     "': the name is not valid UTF-8 (byte " + byte + " at character " + std::to_string(bad + 1) +
                     "), which the run summary cannot record; use a UTF-8 name");
  }
}

namespace {

// The summary of the run the parameter blocks describe, as it ended.
RunSummary run_summary(std::string_view status, std::string_view status_detail, std::int64_t processed,
                       const RunSums& sums, const RunClock& clock) {
  const CommandFile& cf = run_command_file();
  RunSummary s;
  s.program = "lodex_cosmic";
  s.version = lodex_version();
  s.status = status;
  s.status_detail = status_detail;
  s.requested = cosmu_flux.nthrows > 0 ? cosmu_flux.nthrows : 0;
  s.processed = processed;
  s.rows = ntuple_rows();
  s.has_seed = true;
  // The seed RANLUX started from: ISEED 0, -7 and no line give one stream.
  s.seed = canonical_ranlux_seed(cf.iseed.value_or(k_default_iseed));
  s.seeds = {s.seed};
  if (cf.ms_seed) s.ms_seeds = {*cf.ms_seed};
  s.parameters = parameters_json(cf);
  // Beside SAMPLING, the density the importance-sampled draw was built as.
  if (surface_draw_uses_map(site_slant_map())) s.parameters["sampling_density"] = "map";
  s.tables = tables_json();
  s.sums = sums;
  s.variants = run_variant_sums(sums);
  s.start = utc_iso8601(clock.start_epoch);
  s.end = utc_iso8601(std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
  s.cpu_seconds = clock.cpu_seconds();
  s.wall_seconds = clock.wall_seconds();
  return s;
}

// The widest text a number takes in the file: a double with 17 significant
// digits and a three-digit exponent (24 characters, more than any 64-bit
// integer takes).
constexpr double k_widest_number = -1.2345678901234567e-300;

// Room kept for the one-line detail of how the run ended, besides the
// ntuple's name, which it gives up to four times (the file, its temporary
// name, the earlier file); a longer detail is cut.
constexpr std::size_t k_detail_room = 2048;
constexpr std::size_t k_detail_names = 4;

void widen_numbers(Json& j) {
  if (j.is_number() || j.is_null()) {
    j = k_widest_number;
  } else if (j.is_structured()) {
    for (Json& v : j) widen_numbers(v);
  }
}

// The summary's text; "" when it cannot be made (a name that is not UTF-8,
// refused before the run starts).
std::string summary_text(const Json& j) {
  try {
    return j.dump(2) + "\n";
  } catch (const Json::exception&) {
    return {};
  }
}

// The text of s at most `room` bytes long: the detail is cut (at a character
// boundary, marked "...") when the whole would not fit.
std::string fitted_summary_text(RunSummary s, std::size_t room) {
  std::string text = summary_text(summary_json(s));
  while (text.size() > room && !s.status_detail.empty()) {
    const std::size_t excess = text.size() - room + 3;
    std::size_t keep = s.status_detail.size() > excess ? s.status_detail.size() - excess : 0;
    while (keep > 0 && (static_cast<unsigned char>(s.status_detail[keep]) & 0xC0) == 0x80) --keep;
    s.status_detail = keep > 0 ? s.status_detail.substr(0, keep) + "..." : std::string();
    text = summary_text(summary_json(s));
  }
  return text;
}

}  // namespace

bool reserve_run_summary(const RunClock& clock, ReservedFile& room) {
  const std::string summary = summary_path_of(outinfo.name());
  RunSummary s = run_summary(k_status_failed,
                             "the run ended before it could describe itself (killed, or the machine stopped)", 0,
                             RunSums::empty(k_flux_per_weight), clock);
  const std::string text = summary_text(summary_json(s));
  // The largest the final summary can be: every number at its widest, the
  // longest status, the detail's room and the ntuple's checksum.
  Json widest = summary_json(s);
  widen_numbers(widest);
  widest["status"] = k_status_interrupted;
  widest["status_detail"] = std::string(k_detail_room + k_detail_names * (outinfo.name().size() + 16), 'x');
  widest["ntuple_sha256"] = "sha256:" + std::string(64, '0');
  const std::string largest = summary_text(widest);
  std::string error;
  // Hidden while the run goes on, ".NAME.json.<pid>.part": a killed run
  // leaves nothing that looks like a finished file, and the next run on NAME
  // removes it.
  if (text.empty() || largest.empty() ||
      !room.reserve(hidden_temporary_name(summary), text, largest.size(), error)) {
    std::fprintf(stderr, "lodex_cosmic: cannot reserve the room of the run summary %s on the disk: %s\n",
                 summary.c_str(), error.empty() ? "its text cannot be made" : error.c_str());
    return false;
  }
  return true;
}

bool publish_with_summary(std::string_view status, std::string_view status_detail, std::int64_t processed,
                          const RunSums& sums, const RunClock& clock, ReservedFile& room) {
  const std::string name = outinfo.name();
  const std::string summary = summary_path_of(name);
  RunSummary s = run_summary(status, status_detail, processed, sums, clock);
  std::string summary_tmp;
  try {
    s.ntuple_sha256 = ntuple_checksum(ntuple_pending_file());
    // Written over the room reserved at the start: a full disk does not
    // stop it.
    std::string why;
    if (room.rewrite(fitted_summary_text(s, room.size()), why)) {
      summary_tmp = room.path();
    } else {
      // Where the room could not be used (a copy-on-write file system on a
      // full disk), a file of its own, if there is room for it.
      room.discard();
      try {
        summary_tmp = write_summary_temporary(summary, s);
      } catch (const SummaryError& e) {
        throw SummaryError(why + "; " + e.what());
      }
    }
  } catch (const SummaryError& e) {
    std::fprintf(stderr, "lodex_cosmic: no run summary written: %s\n", e.what());
    room.discard();
  }
  // From here the file is the pair's to rename or remove.
  room.release();
  std::string error;
  bool placed = false;
  {
    // The second-signal line changes with the files, before a signal held
    // across the renames can be delivered.
    const HeldSignals held;
    placed = ntuple_publish_with(summary_tmp, summary, error);
    if (placed) {
      set_second_signal_message(summary_tmp.empty()
                                    ? "lodex_cosmic: second signal, ending at once; the ntuple is written "
                                      "without its run summary\n"
                                    : "lodex_cosmic: second signal, ending at once; the ntuple and its run "
                                      "summary are written\n");
    } else {
      set_second_signal_message("lodex_cosmic: second signal, ending at once\n");
    }
  }
  if (!placed) return false;  // ntuple_failure() says why
  if (summary_tmp.empty()) {
    std::fprintf(stderr, "lodex_cosmic: '%s' holds this run's ntuple without a run summary%s\n", name.c_str(),
                 error.empty() ? "" : ("; " + error).c_str());
    return false;
  }
  return true;
}

}  // namespace lodex
