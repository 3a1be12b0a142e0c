// Run summary of the driver: gathers the parameters, tables, seed, sums and
// clock readings of the run and writes OUTPUT + ".json".
#include "run/run_record.hpp"

#include <cstdio>
#include <fstream>
#include <utility>
#include <sstream>
#include <string>

#include "common/command_file.hpp"
#include "common/checksum.hpp"
#include "common/parameters.hpp"
#include "common/version.hpp"
#include "output/ntcw.hpp"
#include "output/run_summary.hpp"
#include "run/variant_weights.hpp"
#include "transport/table_rock.hpp"
#include "transport/tables.hpp"

namespace lodex {

namespace {

// Checksums of the three table files the run loaded, the rock stamp the
// table generator left beside them (null without one), and of the
// slant-depth map and surface table when the run uses them.
Json tables_json() {
  Json t = Json::object();
  for (const char* file : {k_eloss_file, k_angle_file, k_cross_section_file}) {
    std::string reason;
    const auto sum = sha256_file(file, &reason);
    t[file] = sum ? Json("sha256:" + *sum) : Json(nullptr);
  }
  std::ifstream stamp(k_table_rock_file, std::ios::binary);
  if (stamp) {
    std::stringstream text;
    text << stamp.rdbuf();
    t["rock_stamp"] = text.str();
  } else {
    t["rock_stamp"] = nullptr;
  }
  // The site files, by content: runs of one site merge whatever the paths
  // their command files give.
  const std::pair<const char*, const std::string*> site[] = {{"slant_map", &site_files.slant_map},
                                                             {"surface_table", &site_files.surface_table}};
  for (const auto& [key, path] : site) {
    if (path->empty()) continue;
    std::string reason;
    const auto sum = sha256_file(*path, &reason);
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

bool write_run_summary(std::string_view status, std::string_view status_detail, std::int64_t processed,
                       const RunSums& sums, const RunClock& clock) {
  const std::string name = outinfo.name();
  if (name.empty()) {
    std::fprintf(stderr, "lodex_cosmic: no run summary written: OUTPUT names no file\n");
    return false;
  }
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
  s.seed = cf.iseed.value_or(k_default_iseed);
  s.seeds = {s.seed};
  s.parameters = parameters_json(cf);
  s.tables = tables_json();
  s.sums = sums;
  s.variants = run_variant_sums(sums);
  s.start = utc_iso8601(clock.start_epoch);
  s.end = utc_iso8601(std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
  s.cpu_seconds = clock.cpu_seconds();
  s.wall_seconds = clock.wall_seconds();
  try {
    write_summary_file(summary_path_of(name), s);
  } catch (const SummaryError& e) {
    std::fprintf(stderr, "lodex_cosmic: %s\n", e.what());
    return false;
  }
  return true;
}

}  // namespace lodex
