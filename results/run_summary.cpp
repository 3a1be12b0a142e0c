// Run summary file: JSON writer and reader (nlohmann-json).
#include "results/run_summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "cern/ranlux.hpp"
#include "common/checksum.hpp"
#include "results/alpha_t_remarks.hpp"
#include "output/output_file.hpp"

namespace lodex {

namespace {

// A single-precision value as the double of its shortest decimal, so 2.65f
// reads 2.65 in the file and converts back to the same float.
double shortest(float v) {
  // The shortest decimal of a float, sign and exponent included, fits well inside 32 characters,
  // so to_chars cannot run out of room and a byte is left for the terminator.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  *res.ptr = '\0';
  // to_chars writes no terminator, so strtod depends on the one stored just above. Widening 2.65f
  // directly would give 2.6500000953674316 instead of 2.65.
  return std::strtod(buf, nullptr);
}

// A value or error that is not-a-number is kept in the Json as such, but JSON has no way to write
// it, so dump puts null in the file. Reader::number turns null back into not-a-number.
Json measured_json(const Measured& m, const char* unit) {
  return Json{{"value", m.value}, {"error", m.error}, {"unit", unit}};
}

// The sums present in every summary. sums_from_json asks for these keys by the same names and
// refuses a file that lacks one, so a key renamed here must be renamed there too.
Json plain_sums_json(const RunSums& s) {
  return Json{{"flux_per_weight", s.flux_per_weight},
              {"N", s.events},
              {"stored", s.stored},
              {"sum_w", s.sw},
              {"sum_w2", s.sw2},
              {"sum_w_cz", s.swc},
              {"sum_w_cz_2", s.swc2},
              {"sum_w_E", s.swe},
              {"sum_w_E2", s.swe2},
              {"sum_w2_E", s.sw2e},
              {"sum_w2_E2", s.sw2e2}};
}

// The sums with those of the temperature coefficients, when kept.
Json sums_json(const RunSums& s) {
  Json j = plain_sums_json(s);
  // A group that was not kept is left out rather than written as zeros: sums_from_json sets the
  // has_ flags from the presence of the keys, so zeros would come back as sums that were really
  // kept.
  if (s.has_horizontal_energy) {
    j["sum_w_cz_E"] = s.swce;
    j["sum_w_cz_2_E"] = s.swc2e;
    j["sum_w_cz_2_E2"] = s.swc2e2;
  }
  if (s.has_alpha) {
    j["sum_w_a"] = s.swa;
    j["sum_w2_a"] = s.sw2a;
    j["sum_w2_a2"] = s.sw2a2;
  }
  return j;
}

// alpha_T with its error; null when the sums of a were not kept.
Json alpha_json(const RunEstimates& e) {
  // Two cases stay apart in the file: null as a whole when the sums of a are missing, and an
  // object whose value and error are null when the sums exist but no muon was stored.
  return e.has_alpha ? measured_json(e.alpha_t, "") : Json(nullptr);
}

// Gives each variant its own sums, plus estimates worked out afresh from them and from the nominal
// run. Only the name, checksum, reference ratio and sums are read back by variants_from_json; the
// estimates are there for whoever reads the file.
Json variants_json(const RunSums& nominal, const std::vector<VariantSums>& variants) {
  Json list = Json::array();
  for (const VariantSums& v : variants) {
    Json sums = sums_json(v.sums);
    sums["sum_w_wk_cz2"] = v.sw_wk_c2;
    sums["sum_u2"] = v.su2;
    // The cross sums of the mean energy's difference (absent from
    // summaries written before they were kept, and then left out).
    if (std::isfinite(v.sw_wk) && std::isfinite(v.sw_wk_e) && std::isfinite(v.sw_wk_e2)) {
      // A not-a-number here would reach the file as null, which variants_from_json refuses through
      // Reader::finite. Leaving out all three keys lets it restore them as not-a-number.
      sums["sum_w_wk"] = v.sw_wk;
      sums["sum_w_wk_E"] = v.sw_wk_e;
      sums["sum_w_wk_E2"] = v.sw_wk_e2;
    }
    const RunEstimates e = run_estimates(v.sums);
    list.push_back(Json{{"name", v.name},
                        {"checksum", v.checksum},
                        {"reference_ratio", v.reference},
                        {"sums", sums},
                        {"estimates", Json{{"flux_horizontal", measured_json(e.flux_horizontal, "1/(cm^2 s)")},
                                           {"flux_sphere", measured_json(e.flux_sphere, "1/(cm^2 s)")},
                                           {"mean_energy", measured_json(e.mean_energy, "GeV")},
                                           {"mean_energy_difference",
                                            measured_json(variant_energy_difference(nominal, v), "GeV")},
                                           {"alpha_T", alpha_json(e)},
                                           {"ratio", measured_json(variant_ratio(nominal, v), "")}}}});
  }
  return Json{{"variants", list}, {"spread", variant_spread(nominal, variants)}};
}

// Derived entirely from the sums at the time of writing. summary_from_json does not look at this
// block, so changing an estimate in a file has no effect on what is read from it.
Json estimates_json(const RunSums& sums) {
  const RunEstimates e = run_estimates(sums);
  return Json{{"flux_horizontal", measured_json(e.flux_horizontal, "1/(cm^2 s)")},
              {"flux_sphere", measured_json(e.flux_sphere, "1/(cm^2 s)")},
              {"mean_energy", measured_json(e.mean_energy, "GeV")},
              {"mean_energy_horizontal",
               e.has_horizontal_energy ? measured_json(e.mean_energy_horizontal, "GeV") : Json(nullptr)},
              {"energy_spread_GeV", e.energy_spread},
              {"effective_muons", e.effective_muons},
              {"muons_stored", e.stored},
              {"events", e.events},
              {"alpha_T", alpha_json(e)}};
}

// Reading with the file and key in every complaint.
class Reader {
 public:
  // Keeps a reference to j, not a copy, so the Json must outlive the Reader and whatever
  // references at() hands out. The label is owned.
  Reader(const Json& j, std::string label) : root_(j), label_(std::move(label)) {}

  // Checks before the lookup so that a missing key, or an obj that is no object, is reported as a
  // SummaryError with its full key instead of as an exception of the JSON library. The where
  // argument is only a prefix for that message, such as "events.".
  const Json& at(const Json& obj, const char* key, const std::string& where) const {
    if (!obj.is_object() || !obj.contains(key)) fail(where + key, "is missing");
    return obj.at(key);
  }
  std::string text(const Json& obj, const char* key, const std::string& where = "") const {
    const Json& v = at(obj, key, where);
    if (!v.is_string()) fail(where + key, "is not a string");
    return v.get<std::string>();
  }
  std::int64_t count(const Json& obj, const char* key, const std::string& where = "") const {
    const Json& v = at(obj, key, where);
    // Integers only: 3.0 is refused as well as -1. An unsigned value above 2^63 - 1 turns negative
    // in the conversion and is therefore refused too.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0) fail(where + key, "is not a count");
    return v.get<std::int64_t>();
  }
  std::int64_t integer(const Json& v, const std::string& key) const {
    if (!v.is_number_integer()) fail(key, "is not an integer");
    return v.get<std::int64_t>();
  }
  // A seed as ISEED holds it (32 bits), in its canonical form.
  std::int64_t ranlux_seed(const Json& v, const std::string& key) const {
    const std::int64_t s = integer(v, key);
    // The range is tested on the 64-bit value, before anything narrows it. 4294967297 is refused
    // here, where a cut to 32 bits would have turned it into seed 1.
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max()) {
      fail(key, "holds " + std::to_string(s) + ", which is not a RANLUX seed (a 32-bit integer)");
    }
    // Tested on the seed as the file gives it, before it is put in canonical form, so the message
    // quotes the number the user will find in the file.
    if (s == k_ranlux_degenerate_seed) {
      fail(key, "holds " + std::to_string(s) + ", which starts RANLUX from an all-zero state: the events "
                "are not random");
    }
    return canonical_ranlux_seed(s);
  }
  double number(const Json& obj, const char* key, const std::string& where = "") const {
    const Json& v = at(obj, key, where);
    // The counterpart of writing: null stands for a number that was not finite. Callers that
    // cannot work with not-a-number use finite() instead.
    if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!v.is_number()) fail(where + key, "is not a number");
    return v.get<double>();
  }
  double finite(const Json& obj, const char* key, const std::string& where) const {
    // number() accepts null, so this is also the check that refuses null where a sum is required.
    const double v = number(obj, key, where);
    if (!std::isfinite(v)) fail(where + key, "is not a finite number");
    return v;
  }
  // A sum of squares: finite and not negative.
  double square_sum(const Json& obj, const char* key, const std::string& where) const {
    const double v = finite(obj, key, where);
    if (v < 0.0) fail(where + key, "is negative, which a sum of squares cannot be");
    return v;
  }
  std::vector<std::string> texts(const Json& obj, const char* key) const {
    std::vector<std::string> out;
    // A missing key and an empty list give the same result. That matches summary_json, which
    // leaves out its optional lists when they are empty.
    if (!obj.contains(key)) return out;
    const Json& f = obj.at(key);
    if (!f.is_array()) fail(key, "is not a list");
    for (const Json& v : f) {
      if (!v.is_string()) fail(key, "holds a value that is not text");
      out.push_back(v.get<std::string>());
    }
    return out;
  }
  // Being noreturn, it lets the checks above go straight on to use a value once the test has
  // passed. A message reads like "run.json: key 'sums.N' is missing".
  [[noreturn]] void fail(const std::string& key, const std::string& what) const {
    throw SummaryError(label_ + ": key '" + key + "' " + what);
  }
  const Json& root() const { return root_; }

 private:
  const Json& root_;
  std::string label_;
};

// Rebuilds the sums from the keys written by sums_json, for the run itself and for each variant.
// The where prefix, "sums." or "surface_variants.variants[].sums.", only serves the messages.
RunSums sums_from_json(const Reader& r, const Json& sums, const std::string& where) {
  RunSums s;
  s.flux_per_weight = r.finite(sums, "flux_per_weight", where);
  s.events = r.count(sums, "N", where);
  s.stored = r.count(sums, "stored", where);
  s.sw = r.finite(sums, "sum_w", where);
  s.sw2 = r.square_sum(sums, "sum_w2", where);
  s.swc = r.finite(sums, "sum_w_cz", where);
  s.swc2 = r.square_sum(sums, "sum_w_cz_2", where);
  s.swe = r.finite(sums, "sum_w_E", where);
  // This one is linear in the weight, sum w E^2, so unlike sum w^2 E^2 below it is not a sum of
  // squares and is only required to be finite.
  s.swe2 = r.finite(sums, "sum_w_E2", where);
  s.sw2e = r.finite(sums, "sum_w2_E", where);
  s.sw2e2 = r.square_sum(sums, "sum_w2_E2", where);
  // The temperature coefficients: all three sums, or none (a summary
  // written before they were kept).
  const int alpha_keys = static_cast<int>(sums.contains("sum_w_a")) + static_cast<int>(sums.contains("sum_w2_a")) +
                         static_cast<int>(sums.contains("sum_w2_a2"));
  // RunSums starts with the flag true, so it has to be set in both cases: three keys give true,
  // none gives false, and one or two are refused just below. The horizontal-energy group follows
  // the same rule.
  s.has_alpha = alpha_keys == 3;
  if (alpha_keys != 0 && alpha_keys != 3) {
    r.fail(where + "sum_w_a", "and sum_w2_a, sum_w2_a2 are not all given (give the three or none)");
  }
  // The energy's horizontal-surface weighting: the three sums, or none (a
  // summary written before they were kept).
  const int horizontal_keys = static_cast<int>(sums.contains("sum_w_cz_E")) +
                              static_cast<int>(sums.contains("sum_w_cz_2_E")) +
                              static_cast<int>(sums.contains("sum_w_cz_2_E2"));
  s.has_horizontal_energy = horizontal_keys == 3;
  if (horizontal_keys != 0 && horizontal_keys != 3) {
    r.fail(where + "sum_w_cz_E", "and sum_w_cz_2_E, sum_w_cz_2_E2 are not all given (give the three or none)");
  }
  if (s.has_horizontal_energy) {
    s.swce = r.finite(sums, "sum_w_cz_E", where);
    s.swc2e = r.finite(sums, "sum_w_cz_2_E", where);
    s.swc2e2 = r.square_sum(sums, "sum_w_cz_2_E2", where);
  }
  if (s.has_alpha) {
    s.swa = r.finite(sums, "sum_w_a", where);
    s.sw2a = r.finite(sums, "sum_w2_a", where);
    s.sw2a2 = r.square_sum(sums, "sum_w2_a2", where);
  }
  return s;
}

// Needs the run's own sums already read, because each variant is compared with them.
std::vector<VariantSums> variants_from_json(const Reader& r, const Json& j, const RunSums& nominal) {
  const std::string where = "surface_variants.";
  const Json& list = r.at(j, "variants", where);
  // An empty list is refused as well: summary_json writes the whole surface_variants block only
  // when there is at least one variant.
  if (!list.is_array() || list.empty()) r.fail(where + "variants", "is not a list of variants");
  std::vector<VariantSums> out;
  for (const Json& v : list) {
    const std::string at = where + "variants[].";
    VariantSums s;
    s.name = r.text(v, "name", at);
    s.checksum = r.text(v, "checksum", at);
    s.reference = r.finite(v, "reference_ratio", at);
    const Json& sums = r.at(v, "sums", at);
    s.sums = sums_from_json(r, sums, at + "sums.");
    s.sw_wk_c2 = r.finite(sums, "sum_w_wk_cz2", at + "sums.");
    s.su2 = r.square_sum(sums, "sum_u2", at + "sums.");
    // One key of the three is enough to enter this branch, where finite() then demands all of
    // them, so a partial set fails instead of passing for an older summary.
    if (sums.contains("sum_w_wk") || sums.contains("sum_w_wk_E") || sums.contains("sum_w_wk_E2")) {
      s.sw_wk = r.finite(sums, "sum_w_wk", at + "sums.");
      s.sw_wk_e = r.finite(sums, "sum_w_wk_E", at + "sums.");
      s.sw_wk_e2 = r.finite(sums, "sum_w_wk_E2", at + "sums.");
    } else {
      // Not-a-number marks the cross sums as not kept, and variants_json leaves them out again
      // when such a summary is rewritten.
      s.sw_wk = s.sw_wk_e = s.sw_wk_e2 = std::numeric_limits<double>::quiet_NaN();
    }
    // A variant covers the same events and the same stored muons as the run, with other weights.
    // Its ratio and energy difference pair the two sets of sums, which would mean nothing if the
    // counts differed.
    if (s.sums.events != nominal.events || s.sums.stored != nominal.stored) {
      r.fail(at + "sums.N", "or stored differs from the run's sums (variant " + s.name + ")");
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Converts seconds since the epoch to UTC text; 0 gives 1970-01-01T00:00:00Z. That is 20
// characters, so the buffer has room to spare for a four-digit year.
std::string utc_iso8601(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Json parameters_json(const CommandFile& cf) {
  // Starts as an object, not as null, so that even an empty list of values gives the object
  // summary_from_json insists on.
  Json j = Json::object();
  for (const CommandValue& v : command_values(cf)) {
    const std::string key(v.keyword);
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          // Only float needs the detour through shortest(); the other types go into the Json as
          // they are. EVENTS must stay an integer here, since summary_from_json refuses anything
          // else.
          if constexpr (std::is_same_v<T, float>) {
            j[key] = shortest(x);
          } else {
            j[key] = x;
          }
        },
        v.value);
  }
  return j;
}

Json summary_json(const RunSummary& s) {
  Json j;
  j["program"] = s.program;
  j["version"] = s.version;
  j["status"] = s.status;
  j["status_detail"] = s.status_detail;
  j["events"] = Json{{"requested", s.requested}, {"processed", s.processed}};
  j["rows"] = s.rows;
  // null records that the summary has no single seed of its own; reading it back gives has_seed
  // false. The seeds list is written either way and must not be empty when read.
  j["seed"] = s.has_seed ? Json(s.seed) : Json(nullptr);
  j["seeds"] = s.seeds;
  if (!s.ms_seeds.empty()) j["ms_seeds"] = s.ms_seeds;
  j["parameters"] = s.parameters;
  j["tables"] = s.tables;
  j["sums"] = sums_json(s.sums);
  j["estimates"] = estimates_json(s.sums);
  // Has to follow the assignment of "estimates" above, which would otherwise replace the object
  // and drop the remarks.
  if (s.sums.has_alpha) j["estimates"]["alpha_T_remarks"] = alpha_t_remarks(s.parameters);
  j["start"] = s.start;
  j["end"] = s.end;
  j["cpu_seconds"] = s.cpu_seconds;
  j["wall_seconds"] = s.wall_seconds;
  // With a wall time of zero, or one that is not-a-number, the comparison is false and the rate
  // becomes null instead of a division by zero. For example, 5000 events in 20 s give 250. The
  // rate is not read back.
  j["events_per_second"] =
      s.wall_seconds > 0.0 ? Json(static_cast<double>(s.processed) / s.wall_seconds) : Json(nullptr);
  if (!s.inputs.empty()) {
    Json in = Json::array();
    for (const MergedInput& m : s.inputs) {
      in.push_back(Json{{"file", m.file}, {"status", m.status}, {"events", m.events}, {"rows", m.rows}});
    }
    j["inputs"] = in;
  }
  if (!s.ntuple_files.empty()) j["ntuple_files"] = s.ntuple_files;
  if (!s.ntuple_sha256.empty()) j["ntuple_sha256"] = s.ntuple_sha256;
  if (!s.ntuple_files_sha256.empty()) j["ntuple_files_sha256"] = s.ntuple_files_sha256;
  if (!s.variants.empty()) j["surface_variants"] = variants_json(s.sums, s.variants);
  return j;
}

// Rebuilds a summary and checks that its parts agree with each other, throwing SummaryError at the
// first that does not. The order matters: the event counts are read before the sums and inputs
// tested against them, and the sums before the variants.
RunSummary summary_from_json(const Json& j, const std::string& label) {
  if (!j.is_object()) throw SummaryError(label + ": not a JSON object");
  const Reader r(j, label);
  RunSummary s;
  s.program = r.text(j, "program");
  s.version = r.text(j, "version");
  s.status = r.text(j, "status");
  if (s.status != k_status_complete && s.status != k_status_interrupted && s.status != k_status_failed) {
    r.fail("status", "is '" + s.status + "', not complete, interrupted or failed");
  }
  s.status_detail = r.text(j, "status_detail");
  const Json& events = r.at(j, "events", "");
  s.requested = r.count(events, "requested", "events.");
  s.processed = r.count(events, "processed", "events.");
  s.rows = r.count(j, "rows");
  // Seeds as RANLUX takes them (an older summary may record ISEED 0, -7 or
  // s > 2147483563 as written), so equal streams compare equal.
  const Json& seed = r.at(j, "seed", "");
  s.has_seed = !seed.is_null();
  if (s.has_seed) s.seed = r.ranlux_seed(seed, "seed");
  const Json& seeds = r.at(j, "seeds", "");
  if (!seeds.is_array()) r.fail("seeds", "is not a list");
  for (const Json& v : seeds) s.seeds.push_back(r.ranlux_seed(v, "seeds"));
  if (s.seeds.empty()) r.fail("seeds", "is empty: every run has a seed");
  // Both sides have passed through ranlux_seed, so two spellings of the same seed match here even
  // if the file writes them differently.
  if (s.has_seed && std::find(s.seeds.begin(), s.seeds.end(), s.seed) == s.seeds.end()) {
    r.fail("seeds", "does not hold the run's seed " + std::to_string(s.seed));
  }
  if (j.contains("ms_seeds")) {
    const Json& ms_seeds = j.at("ms_seeds");
    if (!ms_seeds.is_array()) r.fail("ms_seeds", "is not a list");
    for (const Json& v : ms_seeds) s.ms_seeds.push_back(r.integer(v, "ms_seeds"));
    // Fewer MS_SEEDs than seeds are accepted, more are not.
    if (s.ms_seeds.size() > s.seeds.size()) r.fail("ms_seeds", "holds more MS_SEEDs than there are seeds");
  }
  s.parameters = r.at(j, "parameters", "");
  if (!s.parameters.is_object()) r.fail("parameters", "is not an object");
  s.tables = r.at(j, "tables", "");
  if (!s.tables.is_object()) r.fail("tables", "is not an object");
  s.sums = sums_from_json(r, r.at(j, "sums", ""), "sums.");
  // The count appears twice in the file, and the estimates divide by the one in the sums, so the
  // two must agree.
  if (s.sums.events != s.processed) r.fail("sums.N", "differs from events.processed");
  // Falling short is allowed only to a run that did not complete: 400 of 1000 events passes as
  // interrupted or failed but not as complete. Going over is refused below whatever the status.
  if (s.status == k_status_complete && s.processed != s.requested) {
    r.fail("events.processed", "is " + std::to_string(s.processed) + " but the run is 'complete' with " +
                                   std::to_string(s.requested) + " events requested");
  }
  if (s.processed > s.requested) {
    r.fail("events.processed", "is " + std::to_string(s.processed) + ", more than the " +
                                   std::to_string(s.requested) + " events requested");
  }
  // The events asked for are the command file's (a merge records the sum
  // of its runs' there); a negative EVENTS asks for none.
  const Json& asked = r.at(s.parameters, "EVENTS", "parameters.");
  if (!asked.is_number_integer()) r.fail("parameters.EVENTS", "is not an integer");
  // With EVENTS -5 the maximum is 0, so events.requested must be 0; with EVENTS 1000 it must be
  // 1000.
  if (std::max<std::int64_t>(asked.get<std::int64_t>(), 0) != s.requested) {
    r.fail("events.requested", "is " + std::to_string(s.requested) + " but parameters.EVENTS is " +
                                   std::to_string(asked.get<std::int64_t>()));
  }
  s.start = r.text(j, "start");
  s.end = r.text(j, "end");
  // The times go through number(), so null is accepted and becomes not-a-number; a summary is not
  // refused for want of a timing.
  s.cpu_seconds = r.number(j, "cpu_seconds");
  s.wall_seconds = r.number(j, "wall_seconds");
  if (j.contains("inputs")) {
    const Json& in = j.at("inputs");
    if (!in.is_array()) r.fail("inputs", "is not a list");
    for (const Json& m : in) {
      s.inputs.push_back({r.text(m, "file", "inputs[]."), r.text(m, "status", "inputs[]."),
                          r.count(m, "events", "inputs[]."), r.count(m, "rows", "inputs[].")});
    }
    // A merge holds the events and rows of its inputs, no more, no fewer.
    std::int64_t events = 0, rows = 0;
    for (const MergedInput& m : s.inputs) events += m.events, rows += m.rows;
    if (events != s.processed) {
      r.fail("inputs", "holds " + std::to_string(events) + " events in all, but events.processed is " +
                           std::to_string(s.processed));
    }
    if (rows != s.rows) {
      r.fail("inputs", "holds " + std::to_string(rows) + " rows in all, but rows is " + std::to_string(s.rows));
    }
  }
  if (j.contains("surface_variants")) s.variants = variants_from_json(r, j.at("surface_variants"), s.sums);
  if (j.contains("ntuple_files")) {
    const Json& f = j.at("ntuple_files");
    if (!f.is_array()) r.fail("ntuple_files", "is not a list");
    for (const Json& v : f) {
      if (!v.is_string()) r.fail("ntuple_files", "holds a value that is not a file name");
      s.ntuple_files.push_back(v.get<std::string>());
    }
  }
  // Without the key the checksum stays empty, which ntuple_mismatch takes as nothing to compare.
  if (j.contains("ntuple_sha256")) s.ntuple_sha256 = r.text(j, "ntuple_sha256");
  s.ntuple_files_sha256 = r.texts(j, "ntuple_files_sha256");
  // The checksums are matched to files by position, so a list of another length could not be
  // assigned. Leaving the list out altogether is allowed.
  if (!s.ntuple_files_sha256.empty() && s.ntuple_files_sha256.size() != s.ntuple_files.size()) {
    r.fail("ntuple_files_sha256", "does not give one checksum per file of ntuple_files");
  }
  return s;
}

// Returns the name of a finished temporary file, which the caller must rename into place or
// remove.
std::string write_summary_temporary(const std::string& path, const RunSummary& s) {
  std::string text;
  try {
    // The whole text is made before any file is created, so a name that is not valid UTF-8, on
    // which dump throws, leaves nothing behind on disk.
    text = summary_json(s).dump(2) + "\n";
  } catch (const Json::exception& e) {
    // JSON holds UTF-8 only; callers check the names they record first.
    throw SummaryError("cannot write run summary " + path + ": " + e.what());
  }
  return write_text_temporary(path, text, "run summary ");
}

std::string write_text_temporary(const std::string& path, const std::string& text, const std::string& what) {
  // Placed beside the target, so the later rename stays within one directory and can replace the
  // target in a single step. The process id keeps processes writing the same path apart.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw SummaryError("cannot create " + what + tmp + ": " + std::strerror(errno));
  }
  if (!write_all_at(fd, text.data(), text.size(), 0)) {
    // Saved at once, because close and unlink may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw SummaryError("cannot write " + what + tmp + ": " + std::strerror(err));
  }
  // The data are forced to disk before the caller renames the file, so that after a crash the
  // final name does not point to contents that were never written. close is checked too, since it
  // can be the call that reports a write error.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw SummaryError("cannot write " + what + tmp + ": " + std::strerror(err));
  }
  return tmp;
}

// A rename would put a regular file in the place of whatever has this name, such as a device or a
// pipe. A path that does not exist passes. Symbolic links are followed, so a link is judged by its
// target.
void check_replaceable(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw SummaryError(path + " exists and is not a regular file; name a file to be written whole");
  }
}

void write_file_whole(const std::string& path, const std::string& text) {
  // Comes before the temporary file is made, so a refusal leaves nothing to remove.
  check_replaceable(path);
  const std::string tmp = write_text_temporary(path, text, "");
  // Other processes see either the old file or the complete new one under this path, not a
  // half-written text. If the rename fails, the old file is still there and the temporary one is
  // removed.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw SummaryError("cannot rename " + tmp + " to " + path + ": " + std::strerror(err));
  }
}

void write_summary_file(const std::string& path, const RunSummary& s) {
  const std::string tmp = write_summary_temporary(path, s);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw SummaryError("cannot rename run summary " + tmp + " to " + path + ": " + std::strerror(err));
  }
}

std::string ntuple_checksum(const std::string& path) {
  std::string reason;
  const auto sum = sha256_file(path, &reason);
  if (!sum) throw SummaryError("cannot read " + path + " for its checksum: " + reason);
  // The prefix is part of the recorded value: ntuple_mismatch compares the full string, so both
  // must build it in the same way.
  return "sha256:" + *sum;
}

// Returns the reason for a mismatch, or an empty string when the file matches or no checksum was
// recorded. A file that cannot be read is reported through the same string, whereas
// ntuple_checksum throws.
std::string ntuple_mismatch(const std::string& recorded, const std::string& ntuple_path) {
  if (recorded.empty()) return {};
  std::string reason;
  const auto sum = sha256_file(ntuple_path, &reason);
  if (!sum) return "cannot read " + ntuple_path + " for its checksum: " + reason;
  if ("sha256:" + *sum != recorded) {
    return ntuple_path + " is not the ntuple its summary was written for (its SHA-256 is " + *sum +
           ", the summary records " + recorded + ")";
  }
  return {};
}

// Uses only the file name of each recorded path and looks for it beside first_file, so a set moved
// together is still found: with first_file "out/a.dat", a recorded "old/b.dat" becomes
// "out/b.dat". The result holds at least one entry.
std::vector<std::string> ntuple_files_of(const std::string& first_file, const RunSummary& run) {
  if (run.ntuple_files.empty()) return {first_file};
  const std::filesystem::path dir = std::filesystem::path(first_file).parent_path();
  std::vector<std::string> files;
  for (const std::string& f : run.ntuple_files) files.push_back((dir / std::filesystem::path(f).filename()).string());
  return files;
}

// The first file's checksum comes from its own field, not from entry 0 of the list. For later
// files without an entry the empty string means that nothing was recorded.
std::string recorded_ntuple_checksum(const RunSummary& run, std::size_t k) {
  if (k == 0) return run.ntuple_sha256;
  return k < run.ntuple_files_sha256.size() ? run.ntuple_files_sha256[k] : std::string();
}

// Relies on files being in the order of ntuple_files_of, since the index selects the checksum.
// Stops at the first file that does not match.
std::string ntuple_files_mismatch(const std::vector<std::string>& files, const RunSummary& run) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (std::string why = ntuple_mismatch(recorded_ntuple_checksum(run, k), files[k]); !why.empty()) return why;
  }
  return {};
}

// Returns the offset of the first byte of the first bad sequence, or npos when the whole text,
// empty included, is valid. Callers can use it to check names before summary_json's text is
// dumped.
std::size_t invalid_utf8_at(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Only the second byte has these tighter bounds. E0 80 80 fails because 80 is below A0,
      // while E2 82 AC, the euro sign, passes with the ordinary bounds.
      if (c == 0xE0) lo = 0xA0;   // no overlong forms
      if (c == 0xED) hi = 0x9F;   // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;   // nothing past U+10FFFF
    } else {
      // Reached by a continuation byte with no lead byte before it, by C0 and C1, which could only
      // begin overlong forms, and by F5 and above.
      return i;
    }
    // A sequence cut off by the end of the text is invalid; testing this first also keeps the loop
    // below from reading past the end.
    if (i + len > text.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

std::vector<std::string> run_input_files(const std::string& ntuple_path, const RunSummary& run) {
  std::vector<std::string> files = ntuple_files_of(ntuple_path, run);
  // ntuple_files_of builds the first entry from the recorded name, which is out of date if the
  // file was renamed since; the path actually given takes its place. front() is valid because that
  // list is not empty.
  files.front() = ntuple_path;
  files.push_back(summary_path_of(ntuple_path));
  return files;
}

// Returns the first of files that output would overwrite, or an empty string. Two tests are
// needed: device and inode recognise an existing file under another name, such as a hard link, and
// the resolved paths still work when the output does not exist yet.
std::string same_file_as(const std::string& output, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  const auto resolved = [](const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so a file
    // not yet created is no error. "out/../a.dat" and "a.dat" compare equal, provided out is not a
    // link to elsewhere.
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::path(path).lexically_normal() : p;
  };
  struct stat out{};
  const bool out_exists = ::stat(output.c_str(), &out) == 0;
  const fs::path out_path = resolved(output);
  for (const std::string& f : files) {
    struct stat in{};
    if (out_exists && ::stat(f.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return f;
    if (resolved(f) == out_path) return f;
  }
  return {};
}

RunSummary read_summary_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SummaryError("cannot open run summary " + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and the next
  // line turns that into a SummaryError naming the file.
  Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded()) throw SummaryError(path + ": not valid JSON");
  return summary_from_json(j, path);
}

}  // namespace lodex
