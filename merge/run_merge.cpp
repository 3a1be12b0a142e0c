// lodex_merge: checks, row copy and merged summary; see run_merge.hpp.
#include "merge/run_merge.hpp"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "cern/hbook/hbook.hpp"
#include "cern/ranmar.hpp"
#include "results/run_estimates.hpp"
#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "output/ntcw.hpp"
#include "results/ntuple_reader.hpp"
#include "output/output_file.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/run_summary.hpp"

namespace lodex {

namespace {

// Values that may differ between runs of the same physics.  SAMPLING is one:
// both surface draws give unbiased weights of the same meaning.  The paths of
// the site files (SLANT_MAP, SURFACE_TABLE) are too: their contents are
// compared by checksum with the tables.  MS_SEED seeds the Gaussian stream
// of the run, as ISEED seeds the uniform one.  SURFACE_VARIANTS is compared
// by its variants' names and checksums.  sampling_density, beside SAMPLING,
// names the density of a run's importance-sampled draw ("map" under a
// slant-depth map).
constexpr std::string_view k_per_run_keywords[] = {"EVENTS",        "ISEED",           "OUTPUT",  "SAMPLING",
                                                   "SLANT_MAP",     "SURFACE_TABLE",   "SURFACE_VARIANTS",
                                                   "MS_SEED",       "sampling_density"};

bool per_run(const std::string& key) {
  return std::find(std::begin(k_per_run_keywords), std::end(k_per_run_keywords), key) !=
         std::end(k_per_run_keywords);
}

// A site file named in the parameters: a path that is not empty, or (a
// merge of runs that named it differently) a list of such paths.
bool names_file(const Json& parameters, const char* keyword) {
  const auto it = parameters.find(keyword);
  if (it == parameters.end()) return false;
  const auto path = [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); };
  if (it->is_array()) return !it->empty() && std::all_of(it->begin(), it->end(), path);
  return path(*it);
}

// The stop requested, reported: 128 + the signal.
int stopped(std::FILE* err) {
  const int signal = stop_signal_received();
  std::fprintf(err, "lodex_merge: interrupted by %s; nothing written\n", signal_name(signal).c_str());
  return 128 + signal;
}

// The values of a parameter over the runs: one value when they agree, else
// the list of the distinct values in input order (a value that is already
// a list, from an earlier merge, gives its members).
Json merged_value(const std::vector<RunSummary>& runs, const std::string& key) {
  Json distinct = Json::array();
  for (const RunSummary& r : runs) {
    const auto it = r.parameters.find(key);
    if (it == r.parameters.end()) continue;
    for (const Json& v : it->is_array() ? *it : Json::array({*it})) {
      if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
    }
  }
  if (distinct.size() == 1) return distinct[0];
  return distinct;
}

}  // namespace

bool physics_uses(const Json& parameters, const std::string& key) {
  if (per_run(key)) return false;
  if (key == "DEPTH") return !names_file(parameters, "SLANT_MAP");
  const bool formula = key == "MODEL" || key.rfind("CS_", 0) == 0;
  if (formula && names_file(parameters, "SURFACE_TABLE")) return false;
  // SURFACE_MODEL replaces MODEL, and all its models take CS_RC.
  const bool named_model = parameters.contains("SURFACE_MODEL");
  if (key == "MODEL" && named_model) return false;
  if (key == "CS_RC" && !named_model) {
    const auto model = parameters.find("MODEL");
    return !(model != parameters.end() && *model == 1);
  }
  return true;
}

namespace {
// The parameters as compared when either run names its surface model: a
// run of MODEL 0 without SURFACE_MODEL (and without a surface table) is a
// run of SURFACE_MODEL gaisser, value for value.
Json compared_parameters(const Json& parameters, bool named) {
  if (!named || parameters.contains("SURFACE_MODEL") || names_file(parameters, "SURFACE_TABLE")) return parameters;
  const auto model = parameters.find("MODEL");
  if (model == parameters.end() || *model != 0) return parameters;
  Json p = parameters;
  p["SURFACE_MODEL"] = "gaisser";
  return p;
}
}  // namespace

std::vector<std::string> physics_differences(const RunSummary& a, const RunSummary& b) {
  const bool named = a.parameters.contains("SURFACE_MODEL") || b.parameters.contains("SURFACE_MODEL");
  const Json pa = compared_parameters(a.parameters, named), pb = compared_parameters(b.parameters, named);
  std::vector<std::string> diff;
  const auto compared = [&](const std::string& key) { return physics_uses(pa, key) || physics_uses(pb, key); };
  for (const auto& [key, value] : pa.items()) {
    if (!compared(key)) continue;
    if (!pb.contains(key)) {
      diff.push_back(key + " missing");
    } else if (pb.at(key) != value) {
      diff.push_back(key + " " + value.dump() + " vs " + pb.at(key).dump());
    }
  }
  for (const auto& [key, value] : pb.items()) {
    if (compared(key) && !pa.contains(key)) diff.push_back(key + " missing");
  }
  for (const auto& [key, value] : a.tables.items()) {
    if (!b.tables.contains(key) || b.tables.at(key) != value) diff.push_back("table " + key);
  }
  for (const auto& [key, value] : b.tables.items()) {
    if (!a.tables.contains(key)) diff.push_back("table " + key);
  }
  if (a.sums.flux_per_weight != b.sums.flux_per_weight) diff.push_back("flux per unit of weight");
  return diff;
}

void RowSums::add(const Parent& row) {
  const double w = static_cast<double>(row.nt_weight);
  const double cz = static_cast<double>(row.nt_dir[2]);
  const double e = static_cast<double>(row.nt_emu);
  sums.add_stored(w, cz, e);
  magnitude.add_stored(std::fabs(w), std::fabs(cz), std::fabs(e));
}

std::vector<std::string> row_sums_disagreement(const RunSums& recorded, const RowSums& rows) {
  constexpr double k_relative = 1e-6;
  std::vector<std::string> diff;
  if (recorded.stored != rows.sums.stored) {
    diff.push_back("stored " + std::to_string(recorded.stored) + " in the summary, " +
                   std::to_string(rows.sums.stored) + " rows");
  }
  const std::pair<const char*, double RunSums::*> members[] = {
      {"sum_w", &RunSums::sw},      {"sum_w2", &RunSums::sw2},    {"sum_w_cz", &RunSums::swc},
      {"sum_w_cz_2", &RunSums::swc2}, {"sum_w_E", &RunSums::swe},  {"sum_w_E2", &RunSums::swe2},
      {"sum_w2_E", &RunSums::sw2e}, {"sum_w2_E2", &RunSums::sw2e2}};
  const std::pair<const char*, double RunSums::*> horizontal[] = {
      {"sum_w_cz_E", &RunSums::swce}, {"sum_w_cz_2_E", &RunSums::swc2e}, {"sum_w_cz_2_E2", &RunSums::swc2e2}};
  std::vector<std::pair<const char*, double RunSums::*>> compared(std::begin(members), std::end(members));
  if (recorded.has_horizontal_energy) compared.insert(compared.end(), std::begin(horizontal), std::end(horizontal));
  for (const auto& [name, member] : compared) {
    const double want = rows.sums.*member;
    const double got = recorded.*member;
    if (!(std::fabs(got - want) <= k_relative * rows.magnitude.*member)) {
      char text[160];
      std::snprintf(text, sizeof text, "%s %.17g in the summary, %.17g from the rows", name, got, want);
      diff.emplace_back(text);
    }
  }
  return diff;
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

// Fixed values of the merged ntuple, as the run's writer books it.
constexpr std::string_view k_memory_directory = "//PAWC/EVTNT";
constexpr std::string_view k_top = "EVTNT";
constexpr std::string_view k_form =
    "id:I,emu0:R,emu:R,pos(3):R,dir(3):R,time:R,"
    "                      "
    "weight:R,nwt:R,ne:R";

// Writes the merged ntuple part by part under temporary names: each part's
// name is claimed as a run claims its OUTPUT (output_file.hpp), so a second
// merge onto the same name is refused, a part is written hidden as
// ".NAME.<pid>.part" beside its name, and what a killed merge left there is
// removed by the next one.
class MergedWriter {
 public:
  explicit MergedWriter(std::string output) : output_(std::move(output)) {}
  ~MergedWriter() { discard(); }

  bool open(std::FILE* err) {
    const int k = static_cast<int>(parts_.size()) + 1;
    if (k > 1 && std::filesystem::exists(merged_part_name(output_, k))) {
      // A numbered file of an earlier merge: never replaced.
      std::fprintf(err, "lodex_merge: %s exists; remove it or choose another --output\n",
                   merged_part_name(output_, k).c_str());
      return false;
    }
    OutputClaim claim;
    std::string why;
    if (!claim_output_file(merged_part_name(output_, k), claim, why)) {
      std::fprintf(err, "lodex_merge: %s\n", why.c_str());
      return false;
    }
    const std::string tmp = claim.temporary;
    claims_.push_back(std::move(claim));
    hlimit(pawc.words);
    hmdir(k_memory_directory, "S");
    int istat = 0;
    hropen(99, k_top, tmp, "N", 1024, istat);
    if (istat != 0) {
      std::fprintf(err, "lodex_merge: cannot create %s: %s\n", tmp.c_str(), hbook_failure().c_str());
      return false;
    }
    parts_.push_back(tmp);
    hbnt(1, "Event ntuple", "D");
    hbname(1, "parent", &record_, k_form);
    rows_in_part_ = 0;
    open_ = true;
    return true;
  }

  // Appends one row; opens the next part when the current one is full.
  bool add(const Parent& row, std::FILE* err) {
    record_ = row;
    hcdir(k_memory_directory, " ");
    hfnt(1);
    if (hbook_rows_refused() > 0 && !hbook_failed_io()) {
      // The quota was reached: the row was not stored.  Close this part and
      // store the row in the next.
      if (!close(err)) return false;
      std::fprintf(err, "lodex_merge: %s is full after %lld rows; the rows go on in %s\n",
                   merged_part_name(output_, static_cast<int>(parts_.size())).c_str(),
                   static_cast<long long>(rows_in_part_),
                   merged_part_name(output_, static_cast<int>(parts_.size()) + 1).c_str());
      if (!open(err)) return false;
      record_ = row;
      hcdir(k_memory_directory, " ");
      hfnt(1);
    }
    if (hbook_rows_refused() > 0) {
      std::fprintf(err, "lodex_merge: cannot write %s: %s\n", parts_.back().c_str(), hbook_failure().c_str());
      return false;
    }
    ++rows_in_part_;
    return true;
  }

  bool close(std::FILE* err) {
    if (!open_) return true;  // closed already (a failed step closes it)
    open_ = false;
    hcdir(k_memory_directory, " ");
    hcdir("//EVTNT", " ");
    int icycle = 0;
    hrout(1, icycle, "T");
    hrend(k_top);
    if (hbook_failed() && hbook_rows_refused() == 0) {
      std::fprintf(err, "lodex_merge: cannot write %s: %s\n", parts_.back().c_str(), hbook_failure().c_str());
      return false;
    }
    return true;
  }

  // The SHA-256 of every part, written and closed, in order.
  // A stop signal is looked at after each file (the caller's check).
  bool checksums(std::vector<std::string>& sums, std::FILE* err) const {
    sums.clear();
    try {
      for (const auto& p : parts_) {
        stop_point("merge-hash");
        if (stop_requested()) return true;
        sums.push_back(ntuple_checksum(p));
      }
    } catch (const SummaryError& e) {
      std::fprintf(err, "lodex_merge: %s\n", e.what());
      return false;
    }
    return true;
  }

  // The final names of the parts.
  std::vector<std::string> final_names() const {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      names.push_back(merged_part_name(output_, static_cast<int>(k) + 1));
    }
    return names;
  }

  // Renames every part to its final name, never over an existing file.
  bool commit(std::FILE* err) {
    const std::vector<std::string> names = final_names();
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      std::string why;
      if (!rename_no_replace(parts_[k], names[k], why)) {
        std::fprintf(err, "lodex_merge: %s\n", why.c_str());
        return false;
      }
      committed_.push_back(names[k]);
      parts_[k].clear();
      release_output_claim(claims_[k]);
    }
    parts_.clear();
    claims_.clear();
    return true;
  }

  // Removes what was written (temporary parts, and renamed ones when the
  // summary could not follow them).
  void discard() {
    for (const auto& p : parts_) {
      if (!p.empty()) std::remove(p.c_str());
    }
    parts_.clear();
    for (OutputClaim& c : claims_) release_output_claim(c);
    claims_.clear();
  }
  void discard_committed() {
    for (const auto& p : committed_) std::remove(p.c_str());
    committed_.clear();
  }

  int parts() const { return static_cast<int>(parts_.size() + committed_.size()); }

 private:
  static bool hbook_failed_io() {
    // A refusal for the quota leaves the file sound; any other failure of
    // the package names a write or close error.
    return hbook_failed() && hbook_failure().find("RZ quota") == std::string::npos;
  }
  std::string output_;
  Parent record_{};
  std::vector<OutputClaim> claims_;  // of the parts not yet renamed, in order
  std::vector<std::string> parts_;
  std::vector<std::string> committed_;
  std::int64_t rows_in_part_ = 0;
  bool open_ = false;
};

}  // namespace

std::string merged_part_name(const std::string& output, int k) {
  if (k <= 1) return output;
  const std::filesystem::path p(output);
  return (p.parent_path() / (p.stem().string() + "_" + std::to_string(k) + p.extension().string())).string();
}

namespace {

bool name_fits_summary(const std::string& name, std::FILE* err) {
  const std::size_t bad = invalid_utf8_at(name);
  if (bad == std::string::npos) return true;
  std::fprintf(err,
               "lodex_merge: the file name '%s' is not valid UTF-8 (byte 0x%02X at position %zu), which a run "
               "summary cannot record; rename the file\n",
               name.c_str(), static_cast<unsigned>(static_cast<unsigned char>(name[bad])), bad + 1);
  return false;
}

}  // namespace

std::optional<CheckedRuns> check_runs(const std::vector<std::string>& inputs, bool allow_partial,
                                      const char* program, std::FILE* err, bool compare_variants) {
  CheckedRuns checked;
  std::vector<RunSummary>& runs = checked.runs;
  for (const std::string& in : inputs) {
    // A missing ntuple is named as such, not by the summary that goes with it.
    std::error_code ec;
    if (!std::filesystem::exists(in, ec) && !ec) {
      std::fprintf(err, "%s: %s: no such ntuple file\n", program, in.c_str());
      return std::nullopt;
    }
    try {
      runs.push_back(read_summary_file(summary_path_of(in)));
    } catch (const SummaryError& e) {
      std::fprintf(err, "%s: %s: no usable run summary: %s\n", program, in.c_str(), e.what());
      return std::nullopt;
    }
  }
  bool refused = false;
  std::map<std::int64_t, std::size_t> seed_owner;
  std::map<std::int64_t, std::size_t> ms_seed_owner;
  std::map<std::string, std::size_t> checksum_owner;
  std::size_t unseeded = 0, first_unseeded = 0;
  // Runs whose Gaussian stream starts in RANMAR's default state: without an
  // MS_SEED, or with MS_SEED 54217137, which RMARIN turns into that state.
  // MS_SEED 54217137 is set on purpose: its sharing that state is refused
  // as a shared MS_SEED is, while events without an MS_SEED sharing it
  // among themselves keep the warning below.
  std::optional<std::size_t> default_state_run, explicit_default_run;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunSummary& r = runs[i];
    const char* name = inputs[i].c_str();
    if (i > 0 && r.version != runs[0].version) {
      // Not refused: a rebuild changes the version without changing physics.
      std::fprintf(err, "%s: note: %s and %s were made by different versions (%s, %s)\n", program,
                   inputs[0].c_str(), name, runs[0].version.c_str(), r.version.c_str());
    }
    if (r.ntuple_sha256.empty()) {
      std::fprintf(err,
                   "%s: note: the summary of %s records no checksum of its ntuple (an earlier "
                   "version wrote it): its rows are checked by their count and sums only\n",
                   program, name);
    } else if (const std::string why = ntuple_files_mismatch(ntuple_files_of(inputs[i], r), r); !why.empty()) {
      std::fprintf(err, "%s: %s\n", program, why.c_str());
      refused = true;
    }
    if (i > 0) {
      const auto diff = physics_differences(runs[0], r);
      if (!diff.empty()) {
        std::fprintf(err, "%s: %s and %s differ in physics (%s)\n", program, inputs[0].c_str(), name,
                     joined(diff).c_str());
        refused = true;
      }
    }
    if (!compare_variants) {
      // The caller uses the nominal sums only.
    } else if (i > 0 && runs[0].variants.empty() != r.variants.empty()) {
      // The variants' sums cannot be made up from the rows, which keep only
      // the final direction.
      std::fprintf(err, "%s: %s has surface variants and %s has none\n", program,
                   (r.variants.empty() ? inputs[0] : inputs[i]).c_str(),
                   (r.variants.empty() ? inputs[i] : inputs[0]).c_str());
      refused = true;
    } else if (i > 0) {
      const std::string diff = variant_difference(runs[0].variants, r.variants);
      if (!diff.empty()) {
        std::fprintf(err, "%s: %s and %s differ in their surface variants (%s)\n", program,
                     inputs[0].c_str(), name, diff.c_str());
        refused = true;
      }
    }
    // Two files with one checksum hold the same rows; files without rows
    // all look alike and are told apart by their seeds.
    if (r.rows > 0) {
      std::vector<std::string> sums = {r.ntuple_sha256};
      sums.insert(sums.end(), r.ntuple_files_sha256.begin(), r.ntuple_files_sha256.end());
      for (const std::string& sum : sums) {
        if (sum.empty()) continue;
        const auto [it, fresh] = checksum_owner.emplace(sum, i);
        if (!fresh && it->second != i) {
          std::fprintf(err, "%s: %s and %s hold the same ntuple (SHA-256 %s): the same events twice\n", program,
                       inputs[it->second].c_str(), name, sum.c_str());
          refused = true;
        }
      }
    }
    for (std::int64_t seed : r.seeds) {
      const auto [it, fresh] = seed_owner.emplace(seed, i);
      if (!fresh) {
        std::fprintf(err, "%s: %s and %s share the seed %lld (their events are the same events)\n", program,
                     inputs[it->second].c_str(), name, static_cast<long long>(seed));
        refused = true;
      }
    }
    // Runs of the same MS_SEED deflect their muons with one Gaussian sequence
    // (shifted by a few numbers); runs without one all start RANMAR from its
    // default state, which earlier runs did, so they are merged with a warning.
    for (std::int64_t ms_seed : r.ms_seeds) {
      const auto [it, fresh] = ms_seed_owner.emplace(ms_seed, i);
      if (!fresh) {
        std::fprintf(err,
                     "%s: %s and %s share the MS_SEED %lld (their multiple scattering draws the same "
                     "Gaussian numbers)\n",
                     program, inputs[it->second].c_str(), name, static_cast<long long>(ms_seed));
        refused = true;
      }
    }
    const bool without = r.ms_seeds.size() < r.seeds.size();
    if (!explicit_default_run &&
        std::find(r.ms_seeds.begin(), r.ms_seeds.end(), Ranmar::k_default_ijkl) != r.ms_seeds.end()) {
      explicit_default_run = i;
    }
    if (without && !default_state_run) default_state_run = i;
    if (without && unseeded++ == 0) first_unseeded = i;
    if (r.status != k_status_complete) {
      checked.partial = true;
      checked.any_failed = checked.any_failed || r.status == k_status_failed;
      if (allow_partial) {
        std::fprintf(err, "%s: merging %s run %s: %s (%lld of %lld events)\n", program, r.status.c_str(), name,
                     r.status_detail.c_str(), static_cast<long long>(r.processed),
                     static_cast<long long>(r.requested));
      } else {
        std::fprintf(err, "%s: %s is not complete (%s: %s); --allow-partial merges it\n", program, name,
                     r.status.c_str(), r.status_detail.c_str());
        refused = true;
      }
    }
  }
  if (explicit_default_run && default_state_run) {
    std::fprintf(err,
                 "%s: the MS_SEED %d of %s is RANMAR's default state, the state of the events without an "
                 "MS_SEED in %s (their multiple scattering draws the same Gaussian numbers)\n",
                 program, Ranmar::k_default_ijkl, inputs[*explicit_default_run].c_str(),
                 inputs[*default_state_run].c_str());
    refused = true;
  }
  if (unseeded > 0 && runs.size() > 1) {
    std::fprintf(err,
                 "%s: warning: %zu of %zu runs (the first %s) hold events without an MS_SEED: their "
                 "multiple scattering starts from RANMAR's default state, the same in every such run\n",
                 program, unseeded, runs.size(), inputs[first_unseeded].c_str());
  }
  if (refused) return std::nullopt;
  return checked;
}

int run_merge(const MergeRequest& req, std::FILE* out, std::FILE* err) {
  if (req.inputs.empty()) {
    std::fprintf(err, "lodex_merge: no input runs given\n");
    return 1;
  }
  // JSON holds UTF-8 text only: a name that is not cannot be recorded.
  for (const std::string& name : req.inputs) {
    if (!name_fits_summary(name, err)) return 1;
  }
  if (!name_fits_summary(req.output, err)) return 1;
  // An output that is an input (by name, through a link, or the same file)
  // would replace what the merge reads: said as such, before "exists".
  std::vector<std::string> read;
  for (const std::string& in : req.inputs) read.insert(read.end(), {in, summary_path_of(in)});
  for (const std::string& name : {req.output, summary_path_of(req.output)}) {
    if (const std::string same = same_file_as(name, read); !same.empty()) {
      std::fprintf(err, "lodex_merge: the output %s is %s, which the merge reads; choose another --output\n",
                   name.c_str(), same.c_str());
      return 1;
    }
  }
  for (const std::string& name : {req.output, summary_path_of(req.output)}) {
    if (std::filesystem::exists(name)) {
      std::fprintf(err, "lodex_merge: %s exists; remove it or choose another --output\n", name.c_str());
      return 1;
    }
  }
  // Summaries first: nothing is written unless every run may be merged.
  const std::optional<CheckedRuns> checked = check_runs(req.inputs, req.allow_partial, "lodex_merge", err);
  bool refused = !checked;
  // The numbered files a merge of these rows may write (past about 2.4
  // million rows a file) are never replaced: a file of such a name left by
  // an earlier merge is refused before anything is written.
  std::int64_t total_rows = 0;
  if (checked)
    for (const RunSummary& r : checked->runs) total_rows += r.rows;
  for (int k = 2; k <= 2 + static_cast<int>(total_rows / 1000000); ++k) {
    const std::string part = merged_part_name(req.output, k);
    if (std::filesystem::exists(part)) {
      std::fprintf(err, "lodex_merge: %s exists; remove it or choose another --output\n", part.c_str());
      refused = true;
    }
  }
  if (refused) {
    std::fprintf(err, "lodex_merge: nothing written\n");
    return 1;
  }
  // The checks hash every input: a stop may have come meanwhile.
  if (stop_requested()) return stopped(err);
  const std::vector<RunSummary>& runs = checked->runs;
  const bool partial = checked->partial, any_failed = checked->any_failed;

  // Rows, in input order, each run's sums recomputed from its rows.
  MergedWriter writer(req.output);
  if (!writer.open(err)) return 1;
  RunSums sums = RunSums::empty(runs[0].sums.flux_per_weight);
  std::int64_t rows = 0;
  std::vector<VariantSums> variants;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string refusal;
    try {
      NtupleReader reader(req.inputs[i]);
      if (reader.rows() != runs[i].rows) {
        refusal = req.inputs[i] + " holds " + std::to_string(reader.rows()) + " rows but its summary records " +
                  std::to_string(runs[i].rows);
      }
      RowSums from_rows;
      Parent row;
      while (refusal.empty() && reader.next(row)) {
        if (stop_requested()) {
          writer.close(err);
          return stopped(err);
        }
        if (!writer.add(row, err)) {
          writer.close(err);
          return 1;
        }
        from_rows.add(row);
        ++rows;
      }
      if (const auto diff = row_sums_disagreement(runs[i].sums, from_rows); refusal.empty() && !diff.empty()) {
        refusal = req.inputs[i] + ": its summary's sums are not those of its rows (" + joined(diff) + ")";
      }
    } catch (const NtupleError& e) {
      refusal = e.what();
    }
    if (!refusal.empty()) {
      std::fprintf(err, "lodex_merge: %s; nothing written\n", refusal.c_str());
      writer.close(err);
      return 1;
    }
    merge_run_sums(sums, runs[i].sums);  // flux_per_weight checked above
    if (i == 0) {
      variants = runs[0].variants;
    } else {
      merge_variant_sums(variants, runs[i].variants, nullptr);  // compared above
    }
  }
  if (!writer.close(err)) return 1;
  if (stop_requested()) return stopped(err);

  RunSummary m;
  m.program = "lodex_merge";
  m.version = lodex_version();
  m.status = !partial ? k_status_complete : any_failed ? k_status_failed : k_status_interrupted;
  m.status_detail = "merged " + std::to_string(runs.size()) + " runs";
  if (partial) m.status_detail += ", not all complete";
  if (writer.parts() > 1) m.status_detail += "; rows in " + std::to_string(writer.parts()) + " numbered files";
  m.parameters = runs[0].parameters;
  m.tables = runs[0].tables;
  m.sums = sums;
  m.variants = variants;
  m.rows = rows;
  m.start = runs[0].start;
  m.end = runs[0].end;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunSummary& r = runs[i];
    m.requested += r.requested;
    m.processed += r.processed;
    m.seeds.insert(m.seeds.end(), r.seeds.begin(), r.seeds.end());
    m.ms_seeds.insert(m.ms_seeds.end(), r.ms_seeds.begin(), r.ms_seeds.end());
    m.cpu_seconds += r.cpu_seconds;
    m.wall_seconds += r.wall_seconds;
    m.start = std::min(m.start, r.start);
    m.end = std::max(m.end, r.end);
    m.inputs.push_back({req.inputs[i], r.status, r.processed, r.rows});
  }
  // A value the runs do not share (the surface draw, a value their physics
  // does not use) is recorded as the list of the values merged.
  for (const auto& [key, value] : runs[0].parameters.items()) m.parameters[key] = merged_value(runs, key);
  // The density of the draw, from whichever runs record one.
  if (const Json d = merged_value(runs, "sampling_density"); !(d.is_array() && d.empty())) {
    m.parameters["sampling_density"] = d;
  }
  m.parameters["EVENTS"] = m.requested;
  m.parameters["ISEED"] = nullptr;
  if (m.ms_seeds.empty()) {
    m.parameters.erase("MS_SEED");
  } else {
    m.parameters["MS_SEED"] = nullptr;
  }
  m.parameters["OUTPUT"] = req.output;
  std::vector<std::string> checksums;
  if (!writer.checksums(checksums, err)) return 1;
  if (stop_requested()) return stopped(err);
  m.ntuple_sha256 = checksums.front();
  if (writer.parts() > 1) {
    m.ntuple_files = writer.final_names();
    m.ntuple_files_sha256 = checksums;
  }
  // The summary is complete before any file takes its final name; the
  // renames are not interrupted by a signal.
  const std::string summary = summary_path_of(req.output);
  // Hidden as the parts are, and removed by the next merge's claim when a
  // kill leaves it.
  const std::string summary_tmp = hidden_temporary_name(summary);
  try {
    if (!write_flushed(summary_tmp, summary_json(m).dump(2) + "\n")) {
      const int why = errno;
      std::remove(summary_tmp.c_str());
      std::fprintf(err, "lodex_merge: cannot write run summary %s: %s; nothing written\n", summary_tmp.c_str(),
                   std::strerror(why));
      return 1;
    }
  } catch (const Json::exception& e) {
    std::fprintf(err, "lodex_merge: cannot write run summary %s: %s; nothing written\n", summary.c_str(), e.what());
    return 1;
  }
  stop_point("merge-summary");
  if (stop_requested()) {
    std::remove(summary_tmp.c_str());
    return stopped(err);
  }
  {
    // A signal from here on is delivered once both have their names: the
    // merge then completes.
    const HeldSignals held;
    std::string why;
    const bool committed = writer.commit(err);
    stop_point("merge-rename");
    if (!committed || !rename_no_replace(summary_tmp, summary, why)) {
      if (!why.empty()) std::fprintf(err, "lodex_merge: %s\n", why.c_str());
      std::fprintf(err, "lodex_merge: nothing written\n");
      std::remove(summary_tmp.c_str());
      writer.discard_committed();
      return 1;
    }
  }
  std::string where = req.output;
  if (writer.parts() > 1) where += " and " + std::to_string(writer.parts() - 1) + " numbered files after it";
  std::fprintf(out, " Merged %zu runs into %s: %lld rows\n", runs.size(), where.c_str(),
               static_cast<long long>(rows));
  print_estimate_block(run_estimates(sums), out);
  std::fputs(alpha_t_block(run_estimates(sums), alpha_t_remarks(m.parameters)).c_str(), out);
  print_variant_table(sums, variants, out);
  std::fputs(variant_alpha_table(variants).c_str(), out);
  std::fflush(out);
  return 0;
}

}  // namespace lodex
