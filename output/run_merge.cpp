// lodex_merge: checks, row copy and merged summary; see run_merge.hpp.
#include "output/run_merge.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "cern/hbook/hbook.hpp"
#include "common/run_estimates.hpp"
#include "common/version.hpp"
#include "output/ntcw.hpp"
#include "output/ntuple_reader.hpp"
#include "output/run_summary.hpp"

namespace lodex {

namespace {

// Keywords that differ from run to run without changing the physics.
// Values that may differ between runs of the same physics.  SAMPLING is one:
// both surface draws give unbiased weights of the same meaning.  The paths of
// the site files (SLANT_MAP, SURFACE_TABLE) are too: their contents are
// compared by checksum with the tables.  So is SURFACE_VARIANTS: its
// variants are compared by name and checksum.
constexpr std::string_view k_per_run_keywords[] = {"EVENTS", "ISEED", "OUTPUT", "SAMPLING", "SLANT_MAP",
                                                   "SURFACE_TABLE", "SURFACE_VARIANTS"};

bool per_run(const std::string& key) {
  return std::find(std::begin(k_per_run_keywords), std::end(k_per_run_keywords), key) !=
         std::end(k_per_run_keywords);
}

// How b's physics differs from a's, one phrase per difference; empty when
// they agree.
std::vector<std::string> physics_differences(const RunSummary& a, const RunSummary& b) {
  std::vector<std::string> diff;
  for (const auto& [key, value] : a.parameters.items()) {
    if (per_run(key)) continue;
    if (!b.parameters.contains(key)) {
      diff.push_back(key + " missing");
    } else if (b.parameters.at(key) != value) {
      diff.push_back(key + " " + value.dump() + " vs " + b.parameters.at(key).dump());
    }
  }
  for (const auto& [key, value] : b.parameters.items()) {
    if (!per_run(key) && !a.parameters.contains(key)) diff.push_back(key + " missing");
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

// Writes the merged ntuple part by part under temporary names.
class MergedWriter {
 public:
  explicit MergedWriter(std::string output) : output_(std::move(output)) {}
  ~MergedWriter() { discard(); }

  bool open(std::FILE* err) {
    const std::string tmp = temporary(static_cast<int>(parts_.size()) + 1);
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

  // Renames every part to its final name.
  bool commit(std::FILE* err) {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      const std::string final_name = merged_part_name(output_, static_cast<int>(k) + 1);
      if (std::rename(parts_[k].c_str(), final_name.c_str()) != 0) {
        std::fprintf(err, "lodex_merge: cannot rename %s to %s\n", parts_[k].c_str(), final_name.c_str());
        return false;
      }
      parts_[k] = final_name;
      committed_.push_back(final_name);
    }
    parts_.clear();
    return true;
  }

  // Removes what was written (temporary parts, and renamed ones when the
  // summary could not follow them).
  void discard() {
    for (const auto& p : parts_) std::remove(p.c_str());
    parts_.clear();
  }
  void discard_committed() {
    for (const auto& p : committed_) std::remove(p.c_str());
    committed_.clear();
  }

  const std::vector<std::string>& committed() const { return committed_; }
  int parts() const { return static_cast<int>(parts_.size() + committed_.size()); }

 private:
  static bool hbook_failed_io() {
    // A refusal for the quota leaves the file sound; any other failure of
    // the package names a write or close error.
    return hbook_failed() && hbook_failure().find("RZ quota") == std::string::npos;
  }
  std::string temporary(int k) const {
    return merged_part_name(output_, k) + ".tmp." + std::to_string(::getpid());
  }

  std::string output_;
  Parent record_{};
  std::vector<std::string> parts_;
  std::vector<std::string> committed_;
  std::int64_t rows_in_part_ = 0;
};

}  // namespace

std::string merged_part_name(const std::string& output, int k) {
  if (k <= 1) return output;
  const std::filesystem::path p(output);
  return (p.parent_path() / (p.stem().string() + "_" + std::to_string(k) + p.extension().string())).string();
}

int run_merge(const MergeRequest& req, std::FILE* out, std::FILE* err) {
  if (req.inputs.empty()) {
    std::fprintf(err, "lodex_merge: no input runs given\n");
    return 1;
  }
  for (const std::string& name : {req.output, summary_path_of(req.output)}) {
    if (std::filesystem::exists(name)) {
      std::fprintf(err, "lodex_merge: %s exists; remove it or choose another --output\n", name.c_str());
      return 1;
    }
  }
  // Summaries first: nothing is written unless every run may be merged.
  std::vector<RunSummary> runs;
  for (const std::string& in : req.inputs) {
    try {
      runs.push_back(read_summary_file(summary_path_of(in)));
    } catch (const SummaryError& e) {
      std::fprintf(err, "lodex_merge: %s: no usable run summary: %s\n", in.c_str(), e.what());
      return 1;
    }
  }
  bool refused = false;
  std::map<std::int64_t, std::size_t> seed_owner;
  bool partial = false, any_failed = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunSummary& r = runs[i];
    const char* name = req.inputs[i].c_str();
    if (i > 0 && r.version != runs[0].version) {
      // Not refused: a rebuild changes the version without changing physics.
      std::fprintf(err, "lodex_merge: note: %s and %s were made by different versions (%s, %s)\n",
                   req.inputs[0].c_str(), name, runs[0].version.c_str(), r.version.c_str());
    }
    if (i > 0) {
      const auto diff = physics_differences(runs[0], r);
      if (!diff.empty()) {
        std::fprintf(err, "lodex_merge: %s and %s differ in physics (%s)\n", req.inputs[0].c_str(), name,
                     joined(diff).c_str());
        refused = true;
      }
    }
    if (i > 0 && runs[0].variants.empty() != r.variants.empty()) {
      // The variants' sums cannot be made up from the rows, which keep only
      // the final direction.
      std::fprintf(err, "lodex_merge: %s has surface variants and %s has none\n",
                   (r.variants.empty() ? req.inputs[0] : req.inputs[i]).c_str(),
                   (r.variants.empty() ? req.inputs[i] : req.inputs[0]).c_str());
      refused = true;
    } else if (i > 0) {
      const std::string diff = variant_difference(runs[0].variants, r.variants);
      if (!diff.empty()) {
        std::fprintf(err, "lodex_merge: %s and %s differ in their surface variants (%s)\n", req.inputs[0].c_str(),
                     name, diff.c_str());
        refused = true;
      }
    }
    for (std::int64_t seed : r.seeds) {
      const auto [it, fresh] = seed_owner.emplace(seed, i);
      if (!fresh) {
        std::fprintf(err, "lodex_merge: %s and %s share the seed %lld (their events are the same events)\n",
                     req.inputs[it->second].c_str(), name, static_cast<long long>(seed));
        refused = true;
      }
    }
    if (r.status != k_status_complete) {
      partial = true;
      any_failed = any_failed || r.status == k_status_failed;
      if (req.allow_partial) {
        std::fprintf(err, "lodex_merge: merging %s run %s: %s (%lld of %lld events)\n", r.status.c_str(), name,
                     r.status_detail.c_str(), static_cast<long long>(r.processed),
                     static_cast<long long>(r.requested));
      } else {
        std::fprintf(err, "lodex_merge: %s is not complete (%s: %s); --allow-partial merges it\n", name,
                     r.status.c_str(), r.status_detail.c_str());
        refused = true;
      }
    }
  }
  if (refused) {
    std::fprintf(err, "lodex_merge: nothing written\n");
    return 1;
  }

  // Rows, in input order.
  MergedWriter writer(req.output);
  if (!writer.open(err)) return 1;
  RunSums sums = runs[0].sums;
  sums.events = 0;
  sums.stored = 0;
  sums.sw = sums.sw2 = sums.swc = sums.swc2 = sums.swe = sums.swe2 = sums.sw2e = sums.sw2e2 = 0.0;
  std::int64_t rows = 0;
  std::vector<VariantSums> variants;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const char* name = req.inputs[i].c_str();
    try {
      NtupleReader reader(req.inputs[i]);
      if (reader.rows() != runs[i].rows) {
        std::fprintf(err, "lodex_merge: %s holds %lld rows but its summary records %lld; nothing written\n", name,
                     static_cast<long long>(reader.rows()), static_cast<long long>(runs[i].rows));
        writer.close(err);
        return 1;
      }
      Parent row;
      while (reader.next(row)) {
        if (!writer.add(row, err)) return 1;
        ++rows;
      }
    } catch (const NtupleError& e) {
      std::fprintf(err, "lodex_merge: %s; nothing written\n", e.what());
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
  if (!writer.close(err) || !writer.commit(err)) return 1;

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
    m.cpu_seconds += r.cpu_seconds;
    m.wall_seconds += r.wall_seconds;
    m.start = std::min(m.start, r.start);
    m.end = std::max(m.end, r.end);
    m.inputs.push_back({req.inputs[i], r.status, r.processed, r.rows});
  }
  m.parameters["EVENTS"] = m.requested;
  m.parameters["ISEED"] = nullptr;
  m.parameters["OUTPUT"] = req.output;
  if (writer.parts() > 1) m.ntuple_files = writer.committed();
  try {
    write_summary_file(summary_path_of(req.output), m);
  } catch (const SummaryError& e) {
    std::fprintf(err, "lodex_merge: %s; ntuple removed\n", e.what());
    writer.discard_committed();
    return 1;
  }
  std::string where = req.output;
  if (writer.parts() > 1) where += " and " + std::to_string(writer.parts() - 1) + " numbered files after it";
  std::fprintf(out, " Merged %zu runs into %s: %lld rows\n", runs.size(), where.c_str(),
               static_cast<long long>(rows));
  print_estimate_block(run_estimates(sums), out);
  print_variant_table(sums, variants, out);
  return 0;
}

}  // namespace lodex
