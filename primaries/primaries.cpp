// lodex_primaries: checks, rate, draw and outputs; see primaries.hpp.
#include "primaries/primaries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/checksum.hpp"
#include "common/errors.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/run_estimates.hpp"
#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "results/ntuple_reader.hpp"
#include "output/output_file.hpp"
#include "merge/run_merge.hpp"
#include "results/run_summary.hpp"
#include "primaries/charge.hpp"
#include "primaries/deviates.hpp"
#include "primaries/muon_writer.hpp"
#include "primaries/seasonal_modulation.hpp"
#include "primaries/seasonal_rows.hpp"

namespace lodex {

namespace {

constexpr double k_rad_to_deg = 57.29577951308232;
constexpr std::int64_t k_rows_ahead = 16;  // muons between a row's prefetch and its use

// Calls visit(index, row) for every row of the files, in order; index counts
// from 0 over all files.
template <class Visit>
void for_each_row(const std::vector<std::string>& files, Visit visit) {
  std::int64_t index = 0;
  Parent row;
  for (const std::string& f : files) {
    NtupleReader reader(f);
    while (reader.next(row)) {
      throw_if_stop_requested();
      visit(f, index++, row);
    }
  }
}

// The directions a VERTICAL cut left out that the shape needs, in words;
// empty when nothing is missing.
std::string missing_directions(const Shape& shape, const Json& parameters) {
  if (!parameters.contains("VERTICAL") || !parameters.at("VERTICAL").is_number()) return {};
  const double cut = parameters.at("VERTICAL").get<double>();
  const double needed = shape.kind == ShapeKind::plane ? 0.0 : -1.0;
  if (!(cut > needed)) return {};
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "the runs kept only muons with final cz > %g (VERTICAL %g), but %s takes directions down to "
                "cz = %g: those %.1f degrees or more from the downward vertical (detector pz >= %g |p|) are "
                "missing from the rate and from the muons",
                cut, cut, shape.description().c_str(), needed, std::acos(std::clamp(cut, -1.0, 1.0)) * k_rad_to_deg,
                0.0 - cut);  // no "-0" for a cut at 0
  return buf;
}

Json shape_json(const Shape& s) {
  switch (s.kind) {
    case ShapeKind::plane:
      return Json{{"kind", "plane"}, {"lx_cm", s.lx}, {"ly_cm", s.ly}};
    case ShapeKind::box:
      return Json{{"kind", "box"}, {"lx_cm", s.lx}, {"ly_cm", s.ly}, {"lz_cm", s.lz}};
    case ShapeKind::cylinder:
      return Json{{"kind", "cylinder"}, {"radius_cm", s.radius}, {"height_cm", s.height}};
    case ShapeKind::sphere:
      return Json{{"kind", "sphere"}, {"radius_cm", s.radius}};
  }
  return Json{};
}

// A claimed output file that is removed unless published.
struct ClaimedFile {
  OutputClaim claim;
  bool held = false;
  ~ClaimedFile() {
    if (held) discard_output_file(claim);
  }
};

// Order statistics of n uniform deviates on [0, scale): the partial sums of
// n + 1 exponential deviates over their total (O(1) per value, no sort).
void sorted_uniforms(PrimaryDeviates& rng, std::int64_t n, double scale, std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(n));
  double sum = 0.0;
  for (auto& v : out) {
    sum += rng.exponential();
    v = sum;
  }
  const double total = sum + rng.exponential();
  for (auto& v : out) v = scale * (v / total);
}

// The rows drawn for a set of points: each row whose stretch of the
// cumulative sum of a_i holds a point is kept once, and slot[k] says which
// kept row point k fell on.
struct RowDraw {
  std::vector<Parent> rows;
  std::vector<std::int64_t> index;   // the rows' indices over all files
  std::vector<std::uint32_t> slot;   // per point, into rows
  std::int64_t most_repeats = 0;     // the most points on one row
};

// One streaming pass over the files for points sorted in increasing order
// on [0, sum a): the cumulative sum is made exactly as shape_sums makes it,
// so every point falls on a row with a_i > 0.  Throws NtupleError.
RowDraw draw_rows(const std::vector<std::string>& files, const Shape& shape, const std::vector<double>& points) {
  RowDraw d;
  d.slot.resize(points.size());
  std::size_t k = 0;
  double cumulative = 0.0;
  for_each_row(files, [&](const std::string&, std::int64_t index, const Parent& row) {
    if (k == points.size()) return;
    const double a = static_cast<double>(row.nt_weight) * projected_area(shape, detector_direction(row));
    cumulative += a;
    if (!(a > 0.0) || points[k] >= cumulative) return;
    std::int64_t repeats = 0;
    while (k < points.size() && points[k] < cumulative) {
      d.slot[k++] = static_cast<std::uint32_t>(d.rows.size());
      ++repeats;
    }
    d.rows.push_back(row);
    d.index.push_back(index);
    d.most_repeats = std::max(d.most_repeats, repeats);
  });
  // Points that rounding put at the very top belong to the last row kept.
  if (k < points.size() && !d.rows.empty()) {
    d.most_repeats = std::max(d.most_repeats, static_cast<std::int64_t>(points.size() - k));
    while (k < points.size()) d.slot[k++] = static_cast<std::uint32_t>(d.rows.size() - 1);
  }
  return d;
}

// The mean count of --seconds, checked before the draw with room for the
// Poisson spread, so that the count drawn fits a call; exposure_of(m) is the
// exposure whose mean count is m (to say how long an exposure may be asked
// for).  Says why on err and returns false when it does not fit.
template <class ExposureOf>
bool seconds_mean_fits(double seconds, double rate, double mean, ExposureOf exposure_of, std::FILE* err) {
  const double most = static_cast<double>(k_max_primaries);
  const double most_mean = most - 8.0 * std::sqrt(most);
  if (mean + 8.0 * std::sqrt(mean) <= most) return true;
  const std::optional<double> longest = exposure_of(most_mean);
  std::fprintf(err,
               "lodex_primaries: --seconds %g at %g muons/s is a mean of %.6g muons, more than one call "
               "writes (at most %lld, with room for the Poisson spread: a mean up to about %.0f); ask for "
               "at most %.6g s, and for more muons make further calls with other seeds; nothing written\n",
               seconds, rate, mean, static_cast<long long>(k_max_primaries), most_mean,
               longest ? *longest : most_mean / rate);
  return false;
}

}  // namespace

std::int64_t thinning_batch(std::int64_t need, double bound) {
  // Enough candidates for the rest at the lowest acceptance a rate
  // 1 - bound would give, (1 - bound) / (1 + bound), while that is a batch
  // of modest size.  Near an amplitude of 1, or past it (a T_eff file's
  // warm spike can make delta exceed 1, a cold spell never reaches -4/7),
  // that count grows without bound though the mean acceptance stays near
  // 1 / (1 + bound) or better: the batch is then held to twice the rest and
  // further rounds draw what is still missing.
  const double rest = static_cast<double>(need);
  const double cap = 2.0 * rest + static_cast<double>(k_thinning_slack);
  const double worst = rest * (1.0 + bound) / (1.0 - bound) + 4.0 * std::sqrt(rest) + 16.0;
  return static_cast<std::int64_t>(std::ceil(bound < 1.0 && worst < cap ? worst : cap));
}

namespace {

// n muons of a modulated exposure [0, exposure) by thinning: candidate rows
// drawn as draw_rows draws them, each paired in a random order with a time
// uniform over the exposure and kept with probability
// (1 + a delta(t)) / (1 + max |delta|); rounds of candidates until n are
// kept.  The kept muons come sorted by time, their times in times.  Throws
// NtupleError.
RowDraw draw_modulated(PrimaryDeviates& rng, const std::vector<std::string>& files, const Shape& shape,
                       double sum_a, std::int64_t n, double exposure, const SeasonalModulation& modulation,
                       const TemperatureSplit& split, std::vector<double>& times) {
  const double bound = modulation.bound(exposure);
  const double top = 1.0 + bound;
  RowDraw out;
  std::unordered_map<std::int64_t, std::uint32_t> kept_slot;  // row index -> slot in out.rows
  std::vector<std::pair<double, std::uint32_t>> kept;
  kept.reserve(static_cast<std::size_t>(n));
  std::vector<double> points;
  const auto wanted = static_cast<std::size_t>(n);
  while (kept.size() < wanted) {
    const auto m = thinning_batch(static_cast<std::int64_t>(wanted - kept.size()), bound);
    sorted_uniforms(rng, m, sum_a, points);
    RowDraw d = draw_rows(files, shape, points);
    // The candidates came in file order; a random order makes the first n
    // kept a sample of independent pairs.
    for (std::size_t k = d.slot.size(); k > 1; --k) std::swap(d.slot[k - 1], d.slot[rng.below(k)]);
    for (std::size_t k = 0; k < d.slot.size() && kept.size() < wanted; ++k) {
      const double t = rng.uniform() * exposure;
      const std::uint32_t s = d.slot[k];
      const Parent& row = d.rows[s];
      const double a = row_temperature_coefficient(split, row);
      if (!(rng.uniform() * top < 1.0 + a * modulation.delta(t))) continue;
      const auto [it, fresh] = kept_slot.try_emplace(d.index[s], static_cast<std::uint32_t>(out.rows.size()));
      if (fresh) {
        out.rows.push_back(row);
        out.index.push_back(d.index[s]);
      }
      kept.emplace_back(t, it->second);
    }
  }
  std::sort(kept.begin(), kept.end());
  out.slot.resize(wanted);
  times.resize(wanted);
  std::vector<std::int64_t> uses(out.rows.size(), 0);
  for (std::size_t k = 0; k < wanted; ++k) {
    times[k] = kept[k].first;
    out.slot[k] = kept[k].second;
    out.most_repeats = std::max(out.most_repeats, ++uses[kept[k].second]);
  }
  return out;
}

}  // namespace

std::string shape_size_problem(const Shape& shape) {
  std::vector<std::pair<const char*, double>> sizes;
  switch (shape.kind) {
    case ShapeKind::plane: sizes = {{"LX", shape.lx}, {"LY", shape.ly}}; break;
    case ShapeKind::box: sizes = {{"LX", shape.lx}, {"LY", shape.ly}, {"LZ", shape.lz}}; break;
    case ShapeKind::cylinder: sizes = {{"R", shape.radius}, {"H", shape.height}}; break;
    case ShapeKind::sphere: sizes = {{"R", shape.radius}}; break;
  }
  for (const auto& [name, v] : sizes) {
    if (!(v >= k_min_shape_cm && v <= k_max_shape_cm)) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "%s %.17g cm is outside the sizes a shape may have, %g to %g cm", name, v,
                    k_min_shape_cm, k_max_shape_cm);
      return buf;
    }
  }
  return {};
}

bool primaries_format(const std::string& output, PrimariesFormat& format) {
  const std::string ext = std::filesystem::path(output).extension().string();
  if (ext == ".csv") {
    format = PrimariesFormat::csv;
    return true;
  }
  if (ext == ".hepmc3" || ext == ".hepmc") {
    format = PrimariesFormat::hepmc3;
    return true;
  }
  return false;
}

ShapeSums shape_sums(const std::vector<std::string>& files, const Shape& shape, const TemperatureSplit* split) {
  ShapeSums s;
  for_each_row(files, [&](const std::string& file, std::int64_t index, const Parent& row) {
    const double w = static_cast<double>(row.nt_weight);
    if (!std::isfinite(w) || w < 0.0) {
      throw NtupleError(file + " row " + std::to_string(index + 1) + ": weight " + std::to_string(w) +
                        " is not a finite non-negative number");
    }
    const Vec3 d = detector_direction(row);
    const auto parts = projected_parts(shape, d);
    double area = 0.0;  // projected_area, from the parts it sums
    for (std::size_t k = 0; k < parts.size(); ++k) {
      area += parts[k];
      s.parts[k] += w * parts[k];
    }
    const double a = w * area;
    s.sum_a += a;
    s.sum_a2 += a * a;
    ++s.rows;
    if (split != nullptr && a > 0.0) {
      s.alpha.add_stored(a, 0.0, 0.0);
      s.alpha.add_alpha(a, row_temperature_coefficient(*split, row));
    }
  });
  s.alpha.events = s.alpha.stored;
  return s;
}

Rate shape_rate(const ShapeSums& sums, double flux_per_weight, std::int64_t events) {
  // The rate is a mean over the events of f a (0 for an event that stored
  // nothing), as the sphere flux is a mean of f w: the same estimate with
  // a in the place of w.
  RunSums r;
  r.flux_per_weight = flux_per_weight;
  r.events = events;
  r.stored = sums.rows;
  r.sw = sums.sum_a;
  r.sw2 = sums.sum_a2;
  const RunEstimates e = run_estimates(r);
  return {e.flux_sphere.value, e.flux_sphere.error};
}

std::uint64_t derived_seed(const std::vector<std::string>& input_checksums, const PrimariesRequest& req,
                           std::string_view teff_sha256) {
  std::string text = "lodex_primaries seed 1\n";
  for (const std::string& sum : input_checksums) text += "input " + sum + "\n";
  char buf[256];
  const Shape& s = req.shape;
  std::snprintf(buf, sizeof buf, "shape %d %.17g %.17g %.17g %.17g %.17g\n", static_cast<int>(s.kind), s.lx, s.ly,
                s.lz, s.radius, s.height);
  text += buf;
  if (req.seconds > 0.0) {
    std::snprintf(buf, sizeof buf, "seconds %.17g\n", req.seconds);
  } else {
    std::snprintf(buf, sizeof buf, "events %lld\n", static_cast<long long>(req.events));
  }
  text += buf;
  std::snprintf(buf, sizeof buf, "charge_ratio %.17g\nallow_partial %d\n", req.charge_ratio,
                req.allow_partial ? 1 : 0);
  text += buf;
  // A seasonal modulation changes the muons: its start and its form enter
  // (a request without one keeps the seed it always had).
  if (!req.start.empty()) {
    text += "start " + req.start + "\n";
    if (req.teff_sinusoid) {
      std::snprintf(buf, sizeof buf, "teff_sinusoid %.17g %.17g\n", req.teff_amplitude, req.teff_phase_day);
      text += buf;
    } else {
      // The file by its content: one file under two spellings of its path
      // gives one seed, other weather under the same name another.
      text += "teff_file sha256:" + std::string(teff_sha256) + "\n";
    }
  }
  const std::string digest = sha256_hex(text);
  return std::strtoull(digest.substr(0, 16).c_str(), nullptr, 16);
}

std::optional<std::uint64_t> parse_seed(const char* text) {
  std::uint64_t v = 0;
  const std::string_view t(text);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc{} || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

int run_primaries(const PrimariesRequest& req, std::FILE* out, std::FILE* err) {
  PrimariesFormat format{};
  if (!primaries_format(req.output, format)) {
    std::fprintf(err, "lodex_primaries: %s: the output must end in .csv or .hepmc3\n", req.output.c_str());
    return 1;
  }
  if (req.inputs.empty()) {
    std::fprintf(err, "lodex_primaries: no input runs given\n");
    return 1;
  }
  if (const std::string why = shape_size_problem(req.shape); !why.empty()) {
    std::fprintf(err, "lodex_primaries: %s: %s; nothing written\n", req.shape.description().c_str(), why.c_str());
    return 1;
  }
  if (req.seconds <= 0.0 && (req.events < 1 || req.events > k_max_primaries)) {
    std::fprintf(err, "lodex_primaries: %lld muons asked for: a call writes 1 to %lld; nothing written\n",
                 static_cast<long long>(req.events), static_cast<long long>(k_max_primaries));
    return 1;
  }
  // The muons use the nominal weights only: runs with and without surface
  // variants combine.
  const std::optional<CheckedRuns> checked =
      check_runs(req.inputs, req.allow_partial, "lodex_primaries", err, /*compare_variants=*/false);
  if (!checked) {
    std::fprintf(err, "lodex_primaries: nothing written\n");
    return 1;
  }
  throw_if_stop_requested();  // the checks hash every input
  const std::vector<RunSummary>& runs = checked->runs;
  // Neither output may be a file the runs are read from (the muon file and
  // its summary are renamed onto their names, through links).
  for (const std::string& name : {req.output, summary_path_of(req.output)}) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (const std::string same = same_file_as(name, run_input_files(req.inputs[i], runs[i])); !same.empty()) {
        std::fprintf(err, "lodex_primaries: the output %s is %s, which it reads; choose another --output; nothing "
                          "written\n",
                     name.c_str(), same.c_str());
        return 1;
      }
    }
  }

  // The union of the runs: their sums, their files and the files' checksums.
  RunSums total = RunSums::empty(runs[0].sums.flux_per_weight);
  std::vector<std::string> files;
  Json inputs = Json::array();
  std::vector<std::string> run_lines;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    merge_run_sums(total, runs[i].sums);  // flux_per_weight checked with the physics
    std::int64_t rows = 0;
    const std::vector<std::string> run_files = ntuple_files_of(req.inputs[i], runs[i]);
    for (std::size_t k = 0; k < run_files.size(); ++k) {
      const std::string& f = run_files[k];
      try {
        rows += NtupleReader(f).rows();
      } catch (const NtupleError& e) {
        std::fprintf(err, "lodex_primaries: %s; nothing written\n", e.what());
        return 1;
      }
      // The checks above compared each file with the checksum its summary
      // records; only a summary that records none leaves it to be taken.
      std::optional<std::string> sum;
      if (const std::string recorded = recorded_ntuple_checksum(runs[i], k); !recorded.empty()) {
        sum = recorded.substr(std::string_view("sha256:").size());
      } else {
        std::string why;
        sum = sha256_file(f, &why);
        if (!sum) {
          std::fprintf(err, "lodex_primaries: cannot read %s: %s; nothing written\n", f.c_str(), why.c_str());
          return 1;
        }
      }
      files.push_back(f);
      inputs.push_back(Json{{"file", f}, {"sha256", *sum}});
      run_lines.push_back(f + " sha256:" + *sum);
    }
    if (rows != runs[i].rows) {
      std::fprintf(err, "lodex_primaries: %s holds %lld rows but its summary records %lld; nothing written\n",
                   req.inputs[i].c_str(), static_cast<long long>(rows), static_cast<long long>(runs[i].rows));
      return 1;
    }
  }
  const std::string missing = missing_directions(req.shape, runs[0].parameters);
  if (!missing.empty()) std::fprintf(err, "lodex_primaries: warning: %s\n", missing.c_str());

  // First pass: the rate, and with a seasonal modulation the rows'
  // temperature coefficients under the runs' spectrum.
  std::optional<TemperatureSplit> seasonal_split;
  if (!req.start.empty()) seasonal_split = temperature_split_of(runs[0].parameters);
  ShapeSums sums;
  try {
    sums = shape_sums(files, req.shape, seasonal_split ? &*seasonal_split : nullptr);
  } catch (const NtupleError& e) {
    std::fprintf(err, "lodex_primaries: %s; nothing written\n", e.what());
    return 1;
  }
  if (!(sums.sum_a > 0.0)) {
    std::fprintf(err, "lodex_primaries: no stored muon of the runs enters %s; nothing written\n",
                 req.shape.description().c_str());
    return 1;
  }
  const Rate rate = shape_rate(sums, total.flux_per_weight, total.events);
  const double n_eff = sums.sum_a * sums.sum_a / sums.sum_a2;
  if (!std::isfinite(sums.sum_a2) || !(sums.sum_a2 > 0.0) || !std::isfinite(rate.value) ||
      !(rate.value > 0.0) || !std::isfinite(rate.error) || !std::isfinite(n_eff)) {
    std::fprintf(err,
                 "lodex_primaries: the rate of muons entering %s is not a finite positive number (%g +- %g "
                 "1/s): the shape's areas are out of the range the sums can hold; nothing written\n",
                 req.shape.description().c_str(), rate.value, rate.error);
    return 1;
  }

  // The seasonal modulation, when asked for: the rows' coefficients and
  // the rate over the exposure.
  std::optional<SeasonalModulation> modulation;
  TemperatureSplit split;
  Measured sample_alpha;
  double expected = 0.0;  // modulated expectation of the number of muons
  if (!req.start.empty()) {
    const std::optional<double> start = parse_utc(req.start);
    if (!start) {
      std::fprintf(err, "lodex_primaries: --start '%s' is not an ISO 8601 UTC time (YYYY-MM-DDTHH:MM:SSZ); "
                   "nothing written\n", req.start.c_str());
      return 1;
    }
    try {
      modulation = req.teff_sinusoid
                       ? SeasonalModulation::sinusoid(*start, req.teff_amplitude, req.teff_phase_day)
                       : SeasonalModulation::series(*start, read_teff_file(req.teff_file));
    } catch (const InputError& e) {
      std::fprintf(err, "lodex_primaries: %s; nothing written\n", e.what());
      return 1;
    }
    split = *seasonal_split;
    sample_alpha = run_estimates(sums.alpha).alpha_t;
    if (!alpha_t_valid(runs[0].parameters)) {
      std::fprintf(err, "lodex_primaries: warning: the runs' site lies above about 100 m.w.e., where the muons' "
                   "temperature coefficients leave out their decay in flight: the modulation is not valid there\n");
    }
  }

  std::vector<std::string> input_sums;
  for (const Json& in : inputs) input_sums.push_back(in.at("sha256").get<std::string>());
  const std::uint64_t seed =
      req.seed ? *req.seed
               : derived_seed(input_sums, req, modulation && modulation->teff() ? modulation->teff()->sha256 : "");
  PrimaryDeviates rng(seed);
  std::int64_t n = req.events;
  double exposure = 0.0;
  if (modulation) {
    // The file must cover the exposure: from the start to its end.
    const TeffSeries* teff = modulation->teff();
    if (teff && modulation->known_from() > 0.0) {
      std::fprintf(err, "lodex_primaries: %s line %d: the T_eff series starts at %s, after the exposure's start %s; "
                   "nothing written\n", teff->file.c_str(), teff->line.front(), utc_text(teff->epoch.front()).c_str(),
                   req.start.c_str());
      return 1;
    }
    if (req.seconds > 0.0) {
      exposure = req.seconds;
    } else if (const auto t = modulation->exposure_for(static_cast<double>(n), rate.value, sample_alpha.value)) {
      exposure = *t;
    } else {
      exposure = HUGE_VAL;
    }
    if (teff && !(exposure <= modulation->known_until())) {
      std::fprintf(err, "lodex_primaries: %s line %d: the T_eff series ends at %s, before the exposure's end "
                   "(%s); nothing written\n", teff->file.c_str(), teff->line.back(),
                   utc_text(teff->epoch.back()).c_str(),
                   req.seconds > 0.0 ? utc_text(modulation->start_epoch() + exposure).c_str()
                                     : (std::to_string(n) + " muons expected").c_str());
      return 1;
    }
    expected = modulation->expected(rate.value, sample_alpha.value, exposure);
    if (req.seconds > 0.0) {
      const auto longest = [&](double mean) { return modulation->exposure_for(mean, rate.value, sample_alpha.value); };
      if (!seconds_mean_fits(req.seconds, rate.value, expected, longest, err)) return 1;
      n = rng.poisson(expected);
    }
  } else if (req.seconds > 0.0) {
    exposure = req.seconds;
    const double mean = rate.value * req.seconds;
    const auto longest = [&](double m) { return std::optional<double>(m / rate.value); };
    if (!seconds_mean_fits(req.seconds, rate.value, mean, longest, err)) return 1;
    n = rng.poisson(mean);
  } else {
    exposure = static_cast<double>(n) / rate.value;
  }
  if (n > k_max_primaries) {
    std::fprintf(err, "lodex_primaries: the draw gave %lld muons, more than one call writes (%lld); nothing written\n",
                 static_cast<long long>(n), static_cast<long long>(k_max_primaries));
    return 1;
  }

  // Second pass: the rows of n sorted points on [0, sum a).
  std::vector<double> points;
  RowDraw drawn;
  try {
    if (modulation) {
      drawn = draw_modulated(rng, files, req.shape, sums.sum_a, n, exposure, *modulation, split, points);
    } else {
      sorted_uniforms(rng, n, sums.sum_a, points);
      drawn = draw_rows(files, req.shape, points);
    }
  } catch (const NtupleError& e) {
    std::fprintf(err, "lodex_primaries: %s; nothing written\n", e.what());
    return 1;
  }
  std::vector<std::uint32_t>& slot = drawn.slot;
  const std::vector<Parent>& chosen = drawn.rows;
  const std::vector<std::int64_t>& chosen_index = drawn.index;
  const std::int64_t most_repeats = drawn.most_repeats;
  std::vector<double>& times = points;
  if (!modulation) {
    // The rows came in file order: shuffle them into the order of arrival.
    for (std::size_t k = slot.size(); k > 1; --k) std::swap(slot[k - 1], slot[rng.below(k)]);
    sorted_uniforms(rng, n, exposure, times);
  }

  PrimariesHeader header;
  header.version = lodex_version();
  header.shape = req.shape.description();
  header.exposure = exposure;
  header.rate = rate.value;
  header.rate_error = rate.error;
  header.seed = seed;
  char charge_text[200];
  if (req.charge_ratio > 0.0) {
    std::snprintf(charge_text, sizeof charge_text, "fixed mu+/mu- ratio %g", req.charge_ratio);
  } else {
    std::snprintf(charge_text, sizeof charge_text,
                  "pion-kaon model of mu+/mu- in emu0 cos(theta), f_pi %g f_K %g (OPERA, EPJC 74 (2014) 2933)",
                  k_opera_f_pi, k_opera_f_k);
  }
  header.charge = charge_text;
  header.runs = run_lines;
  header.absolute_time = req.absolute_time;
  Json modulation_json;
  if (modulation) {
    char text[400];
    if (const TeffSeries* teff = modulation->teff()) {
      std::snprintf(text, sizeof text,
                    "R_i (1 + a_i (T_eff(t) - <T_eff>)/<T_eff>), T_eff from %s (%zu rows, linear, <T_eff> %.6g K)",
                    teff->file.c_str(), teff->epoch.size(), teff->mean);
      modulation_json = Json{{"kind", "teff_file"},
                             {"file", teff->file},
                             {"sha256", "sha256:" + teff->sha256},
                             {"rows", teff->epoch.size()},
                             {"first", utc_text(teff->epoch.front())},
                             {"last", utc_text(teff->epoch.back())},
                             {"mean_teff_K", teff->mean}};
    } else {
      std::snprintf(text, sizeof text,
                    "R_i (1 + a_i A cos(2 pi (t_year - DAY)/365.25 d)), A %.10g, DAY %.10g (days since 1 January "
                    "00:00 UTC)", modulation->amplitude(), modulation->day());
      modulation_json = Json{{"kind", "sinusoid"},
                             {"amplitude", modulation->amplitude()},
                             {"phase_day", modulation->day()},
                             {"period_days", k_modulation_period_days}};
    }
    modulation_json["max_abs_delta"] = modulation->bound(exposure);
    modulation_json["expected_muons"] = expected;
    header.notes.emplace_back("start", req.start);
    header.notes.emplace_back("modulation", text);
    std::snprintf(text, sizeof text, "%.6g +- %.2g (the rows' coefficients weighted by their shares of the rate)",
                  sample_alpha.value, sample_alpha.error);
    header.notes.emplace_back("alpha_T", text);
  }

  // Both files are written under temporary names and renamed at the end;
  // an existing output is untouched until then.
  ClaimedFile events_file, summary_file;
  std::string why;
  events_file.held = claim_output_file(req.output, events_file.claim, why);
  summary_file.held = events_file.held && claim_output_file(summary_path_of(req.output), summary_file.claim, why);
  if (!summary_file.held) {
    std::fprintf(err, "lodex_primaries: %s; nothing written\n", why.c_str());
    return 1;
  }
  {
    std::unique_ptr<MuonWriter> writer = format == PrimariesFormat::csv
                                             ? make_csv_writer(events_file.claim.temporary, header)
                                             : make_hepmc3_writer(events_file.claim.temporary, header);
    bool ok = writer->reason().empty();
    const double fixed_fraction = req.charge_ratio > 0.0 ? positive_fraction(req.charge_ratio) : 0.0;
    PrimaryMuon m;
    for (std::int64_t k = 0; ok && k < n; ++k) {
      throw_if_stop_requested();
      // The rows come in the shuffled order of arrival: fetch a row some
      // muons ahead, so that its cache miss is not waited for.
      if (k + k_rows_ahead < n) {
        const char* ahead = reinterpret_cast<const char*>(&chosen[slot[static_cast<std::size_t>(k + k_rows_ahead)]]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(Parent) - 1);
      }
      const std::uint32_t s = slot[static_cast<std::size_t>(k)];
      const Parent& row = chosen[s];
      Vec3 d = detector_direction(row);
      const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (double& c : d) c /= norm;
      const Entry entry = entry_point(req.shape, d, rng);
      const double emu0 = static_cast<double>(row.nt_emu0);
      const double fraction =
          req.charge_ratio > 0.0 ? fixed_fraction : positive_fraction(pion_kaon_charge_ratio(emu0, d[2]));
      m.event = k;
      m.pdg = rng.uniform() < fraction ? k_pdg_mu_plus : k_pdg_mu_minus;
      m.position = entry.point;
      m.direction = d;
      m.energy = static_cast<double>(row.nt_emu);
      m.momentum = std::sqrt(std::fmax(0.0, m.energy * m.energy - k_muon_mass_gev * k_muon_mass_gev));
      m.time = times[static_cast<std::size_t>(k)];
      m.row = chosen_index[s];
      m.emu0 = emu0;
      m.nwt = static_cast<double>(row.nt_nweight);
      m.ne = static_cast<double>(row.nt_neute);
      ok = writer->write(m);
    }
    ok = writer->close() && ok;
    if (!ok) {
      std::fprintf(err, "lodex_primaries: %s; nothing written\n", writer->reason().c_str());
      return 1;
    }
  }

  // The summary names the muon file by its content.
  stop_point("primaries-hash");
  std::string why_sum;
  const std::optional<std::string> muon_sum = sha256_file(events_file.claim.temporary, &why_sum);
  throw_if_stop_requested();
  if (!muon_sum) {
    std::fprintf(err, "lodex_primaries: cannot read %s back for its checksum: %s; nothing written\n",
                 events_file.claim.temporary.c_str(), why_sum.c_str());
    return 1;
  }

  Json j;
  j["program"] = "lodex_primaries";
  j["version"] = lodex_version();
  j["output"] = req.output;
  j["format"] = format == PrimariesFormat::csv ? "csv" : "hepmc3";
  j["output_sha256"] = "sha256:" + *muon_sum;
  j["frame"] = k_frame_text;
  j["units"] = format == PrimariesFormat::csv
                   ? "x, y, z in cm; px, py, pz, E in GeV; t in s, t_ns in ns"
                   : "momenta and energies in GeV, vertex positions in mm; t_s in s, t_ns in ns";
  if (format == PrimariesFormat::hepmc3) {
    j["vertex_time"] = req.absolute_time ? "c t in mm" : "0";
    j["weight_name"] = k_weight_name;
  }
  j["shape"] = shape_json(req.shape);
  j["inputs"] = inputs;
  j["rows"] = sums.rows;
  j["events"] = total.events;
  j["flux_per_weight"] = total.flux_per_weight;
  j["rate"] = Json{{"value", rate.value}, {"error", rate.error}, {"unit", "1/s"}};
  j["exposure_seconds"] = exposure;
  if (req.seconds > 0.0) {
    j["requested"] = Json{{"seconds", req.seconds}};
  } else {
    j["requested"] = Json{{"events", req.events}};
  }
  j["muons"] = n;
  j["distinct_rows"] = static_cast<std::int64_t>(chosen.size());
  j["max_row_repeats"] = most_repeats;
  j["effective_muons"] = n_eff;
  j["seed"] = seed;
  j["seed_from"] = req.seed ? "--seed" : "derived from the inputs' checksums and the request";
  j["charge"] = req.charge_ratio > 0.0 ? Json{{"model", "fixed"}, {"ratio", req.charge_ratio}}
                                       : Json{{"model", "pion-kaon"}, {"f_pi", k_opera_f_pi}, {"f_K", k_opera_f_k}};
  j["allow_partial"] = req.allow_partial;
  if (modulation) {
    j["start"] = req.start;
    j["modulation"] = modulation_json;
    j["alpha_T"] = Json{{"value", sample_alpha.value}, {"error", sample_alpha.error}, {"unit", ""}};
  }
  if (!write_flushed(summary_file.claim.temporary, j.dump(2) + "\n")) {
    std::fprintf(err, "lodex_primaries: cannot write %s: %s; nothing written\n", summary_file.claim.temporary.c_str(),
                 std::strerror(errno));
    return 1;
  }
  stop_point("primaries-summary");
  throw_if_stop_requested();
  {
    // The muons and their summary take their names together: a signal from
    // here on is delivered once both have them (the call then completes).
    const HeldSignals held;
    stop_point("primaries-rename");
    // An earlier summary goes first: a kill that no signal mask holds off
    // (SIGKILL, a power cut) between the two renames then leaves the new
    // muons without a summary (an incomplete output), never beside one that
    // describes other muons.
    if (::unlink(summary_file.claim.target.c_str()) != 0 && errno != ENOENT) {
      std::fprintf(err, "lodex_primaries: cannot remove the earlier summary %s: %s; nothing written\n",
                   summary_file.claim.target.c_str(), std::strerror(errno));
      return 1;
    }
    if (!publish_output_file(events_file.claim, why)) {
      std::fprintf(err, "lodex_primaries: %s; nothing written%s\n", why.c_str(),
                   summary_file.claim.target_existed ? " (the earlier summary was removed)" : "");
      return 1;  // the muon file is removed with its summary
    }
    events_file.held = false;
    stop_point("primaries-renamed");
    if (!publish_output_file(summary_file.claim, why)) {
      std::fprintf(err, "lodex_primaries: %s; %s holds the muons without their summary%s\n", why.c_str(),
                   req.output.c_str(), summary_file.claim.target_existed ? " (the earlier summary was removed)" : "");
      return 1;  // the summary's temporary file is removed
    }
    summary_file.held = false;
  }

  std::fprintf(out, " lodex_primaries: %lld muons entering %s written to %s\n", static_cast<long long>(n),
               header.shape.c_str(), req.output.c_str());
  std::fprintf(out, "   rate of muons entering the shape, 1/s        %.6g +- %.2g\n", rate.value, rate.error);
  std::fprintf(out, "   exposure the muons stand for, s              %.6g (%.4g days)\n", exposure,
               exposure / 86400.0);
  std::fprintf(out, "   rows used (distinct), most uses of one row   %lld, %lld\n",
               static_cast<long long>(chosen.size()), static_cast<long long>(most_repeats));
  std::fprintf(out, "   effective independent muons for this shape   %.6g\n", n_eff);
  if (modulation) {
    std::fprintf(out, "   seasonal modulation from %s: expected muons %.10g\n", req.start.c_str(), expected);
    std::fprintf(out, "   alpha_T of the muons entering the shape      %s\n", measured_text(sample_alpha).c_str());
  }
  if (static_cast<double>(n) > n_eff) {
    const double needed = std::ceil(static_cast<double>(total.events) * static_cast<double>(n) / n_eff);
    // The advice of the importance-sampled draw only to runs without it (a
    // merge of both draws records them as a list).
    const bool all_sampling_1 = std::all_of(runs.begin(), runs.end(), [](const RunSummary& r) {
      const auto it = r.parameters.find("SAMPLING");
      return it != r.parameters.end() && *it == 1;
    });
    std::fprintf(err,
                 "lodex_primaries: warning: %lld muons asked for, but the rows hold only %.0f independent muons "
                 "for %s (n_eff = (sum w A)^2 / sum (w A)^2): %lld distinct rows were used, one of them %lld "
                 "times.  About %.0f more events (%.0f in all) would hold the request%s\n",
                 static_cast<long long>(n), n_eff, header.shape.c_str(), static_cast<long long>(chosen.size()),
                 static_cast<long long>(most_repeats), needed - static_cast<double>(total.events), needed,
                 all_sampling_1 ? "" : "; SAMPLING 1 gives tens of times more effective muons per CPU second at "
                                       "depth (docs/validation/sampling.md)");
  }
  return 0;
}

}  // namespace lodex
