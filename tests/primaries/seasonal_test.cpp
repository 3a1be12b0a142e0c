// Seasons in the arrival times of lodex_primaries: the modulation's
// integral and the expected count against their analytic values, the drawn
// count and a fit of the arrival times against the amplitude A alpha_T and
// the phase asked for, a homogeneous Poisson process at A = 0, a T_eff file
// holding the same sinusoid giving the same, and the refusals of bad files
// and options naming the file, line and value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <HepMC3/GenEvent.h>
#include <HepMC3/ReaderAscii.h>

#include "common/checksum.hpp"
#include "common/errors.hpp"
#include "results/ntuple_reader.hpp"
#include "primaries/primaries.hpp"
#include "primaries/seasonal_modulation.hpp"
#include "primaries_support.hpp"

namespace lodex {
namespace {

using test::RunRecipe;
using test::TempDir;

constexpr double k_pi = std::numbers::pi;
constexpr double k_year = 365.25 * 86400.0;  // the modulation's period, s
constexpr double k_start = 1798761600.0;     // 2027-01-01T00:00:00Z

TEST(SeasonalModulation, UtcTimesReadAndWritten) {
  EXPECT_EQ(parse_utc("2027-01-01T00:00:00Z"), k_start);
  EXPECT_EQ(parse_utc("2027-01-01"), k_start);
  EXPECT_EQ(parse_utc("2028-02-29T12:30:15Z"), 1835440215.0);
  EXPECT_EQ(parse_utc("2028-02-29T12:30:15.25Z"), 1835440215.25);
  EXPECT_EQ(utc_text(1835440215.7), "2028-02-29T12:30:15Z");
  for (const char* bad : {"2027-02-29T00:00:00Z", "2027-01-01T24:00:00Z", "2027-01-01 00:00:00", "2027-1-01",
                          "2027-01-01T00:00:00", "2027-01-01T00:00:00+01:00", "1899-12-31", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_utc(bad).has_value());
  }
}

// The integral of delta: zero over whole periods, the closed form over a
// part of one, and the trapezoids of a series, all within 1e-9; the
// exposure for an expected count inverts the count.
TEST(SeasonalModulation, IntegralAndExpectedCountAgainstTheirAnalyticValues) {
  const double a = 0.015, day = 196.0;
  const SeasonalModulation m = SeasonalModulation::sinusoid(k_start + 40.0 * 86400.0, a, day);
  const double omega = 2.0 * k_pi / k_year;
  for (const double t : {k_year, 3.0 * k_year, 0.3 * k_year, 17.5 * 86400.0}) {
    SCOPED_TRACE(t);
    // t_year at the start is 40 days.
    const double closed = a / omega * (std::sin(omega * (t + (40.0 - day) * 86400.0)) -
                                       std::sin(omega * (40.0 - day) * 86400.0));
    EXPECT_NEAR(m.integral(t), closed, 1e-9 * t * a);
    const double rate = 0.37, alpha = 0.81;
    EXPECT_NEAR(m.expected(rate, alpha, t), rate * (t + alpha * closed), 1e-9 * rate * t);
    const auto back = m.exposure_for(m.expected(rate, alpha, t), rate, alpha);
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(*back, t, 1e-9 * t);
  }
  EXPECT_NEAR(m.integral(2.0 * k_year), 0.0, 1e-9 * k_year * a);
  EXPECT_DOUBLE_EQ(m.delta((day - 40.0) * 86400.0), a);  // the maximum on its day

  // Three rows: 200 K, 240 K, 220 K a day apart; <T> = (220 + 230)/2 = 225 K.
  const TeffSeries s = parse_teff_text(
      "# a comment\ndate_utc T_eff_K\n2027-01-01T00:00:00Z 200\n\n2027-01-02T00:00:00Z 240\n2027-01-03 220\n", "t.txt");
  EXPECT_DOUBLE_EQ(s.mean, 225.0);
  const SeasonalModulation f = SeasonalModulation::series(k_start, s);
  EXPECT_NEAR(f.delta(0.5 * 86400.0), (220.0 - 225.0) / 225.0, 1e-15);
  // Over the first 1.5 days: (210 + 240)/2 - 225 over 1 day, (240 + 230)/2 - 225 over half a day.
  EXPECT_NEAR(f.integral(1.5 * 86400.0), ((-5.0) * 86400.0 + 10.0 * 43200.0) / 225.0, 1e-9);
  EXPECT_NEAR(f.bound(2.0 * 86400.0), 25.0 / 225.0, 1e-15);
  EXPECT_FALSE(f.exposure_for(1e9, 1.0, 0.8).has_value());  // past the file's end
}

// A modulated sample draws other muons than the plain one of the same
// request: its seed (when derived) differs, and so does that of another
// phase or start; a plain request keeps its seed.
TEST(SeasonalModulation, TheModulationEntersTheDerivedSeed) {
  const std::vector<std::string> inputs = {std::string(64, 'a')};
  PrimariesRequest plain;
  plain.events = 1000;
  const std::uint64_t base = derived_seed(inputs, plain);
  PrimariesRequest seasonal = plain;
  seasonal.start = "2027-01-01T00:00:00Z";
  seasonal.teff_sinusoid = true;
  seasonal.teff_amplitude = 0.015;
  seasonal.teff_phase_day = 196;
  const std::uint64_t modulated = derived_seed(inputs, seasonal);
  EXPECT_NE(modulated, base);
  PrimariesRequest other_phase = seasonal;
  other_phase.teff_phase_day = 197;
  EXPECT_NE(derived_seed(inputs, other_phase), modulated);
  PrimariesRequest other_start = seasonal;
  other_start.start = "2028-01-01T00:00:00Z";
  EXPECT_NE(derived_seed(inputs, other_start), modulated);
  PrimariesRequest file = seasonal;
  file.teff_sinusoid = false;
  file.teff_file = "teff.txt";
  EXPECT_NE(derived_seed(inputs, file), modulated);
  EXPECT_EQ(derived_seed(inputs, plain), base);
}

TEST(SeasonalModulation, BadFilesAreRefusedNamingFileLineAndValue) {
  const std::string head = "date_utc T_eff_K\n";
  const std::pair<std::string, std::string> cases[] = {
      {"date value\n2027-01-01 220\n2027-01-02 221\n", "f.txt line 1: 'date value' is not the header"},
      {"# no unit\ndate_utc T_eff\n2027-01-01 220\n", "f.txt line 2: 'date_utc T_eff' is not the header"},
      {head + "2027-01-01 220\n2027-13-01 221\n", "f.txt line 3: time '2027-13-01' is not an ISO 8601 UTC time"},
      {head + "2027-01-01 220\n2027-01-02 400\n", "f.txt line 3: T_eff 400 K is outside 150 to 350 K"},
      {head + "2027-01-01 220\n2027-01-02 1e2\n", "f.txt line 3: T_eff 1e2 K is outside 150 to 350 K"},
      {head + "2027-01-01 220\n2027-01-02 warm\n", "f.txt line 3: T_eff 'warm' is not a number"},
      {head + "2027-01-02 220\n2027-01-01 221\n", "f.txt line 3: time 2027-01-01 is not after the one before it (line 2)"},
      {head + "2027-01-01 220 3\n", "f.txt line 2: '2027-01-01 220 3' is not an ISO 8601 UTC time and a T_eff"},
      {head + "2027-01-01 220\n", "f.txt: fewer than two rows"},
      {"# only a comment\n", "f.txt: no header"},
      // Bytes outside printable ASCII are shown escaped: a NUL does not cut
      // the message, a binary file's bytes do not reach the terminal.
      {std::string("date_utc\0T_eff_K\n", 17), "f.txt line 1: 'date_utc\\x00T_eff_K' is not the header"},
      {"\x89PNG\r\n\x1a\n", "f.txt line 1: '\\x89PNG' is not the header"},
      {head + "2027-01-01 220\n2027-01-02 2\xc2\xb0" "20\n", "f.txt line 3: T_eff '2\\xc2\\xb020' is not a number"},
      {head + std::string("2027\0-01-01 220\n", 16), "f.txt line 2: time '2027\\x00-01-01' is not an ISO 8601"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_teff_text(text, "f.txt");
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\0'), std::string::npos);
    }
  }
  // A UTF-8 byte-order mark before the header is skipped, as the slant
  // map's reader skips it.
  const TeffSeries bom = parse_teff_text("\xEF\xBB\xBF" + head + "2027-01-01 220\n2027-01-02 230\n", "f.txt");
  EXPECT_EQ(bom.epoch.size(), 2u);
  EXPECT_DOUBLE_EQ(bom.mean, 225.0);
  // A folder given as the file is said to be one.
  TempDir tmp;
  try {
    read_teff_file(tmp.file(""));
    ADD_FAILURE() << "a folder accepted";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos) << e.what();
  }
}

// The arrival times of a CSV, in s.
std::vector<double> csv_times(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'e') continue;
    std::size_t pos = 0;
    for (int k = 0; k < 9; ++k) pos = line.find(',', pos) + 1;
    t.push_back(std::strtod(line.c_str() + pos, nullptr));
  }
  return t;
}

// Amplitude and phase (day of the maximum) of the first harmonic of the
// yearly cycle in times since 2027-01-01: for a density proportional to
// 1 + b cos(omega (t - t0)) over whole periods, 2 <cos omega t> and
// 2 <sin omega t> estimate b cos(omega t0) and b sin(omega t0), each with a
// standard deviation of sqrt(2/n).
struct Harmonic {
  double amplitude, day, sigma;
};
Harmonic fit(const std::vector<double>& t) {
  const double omega = 2.0 * k_pi / k_year;
  double c = 0.0, s = 0.0;
  for (double v : t) c += std::cos(omega * v), s += std::sin(omega * v);
  const double n = static_cast<double>(t.size());
  c *= 2.0 / n, s *= 2.0 / n;
  double day = std::atan2(s, c) / omega / 86400.0;
  if (day < 0.0) day += 365.25;
  return {std::hypot(c, s), day, std::sqrt(2.0 / n)};
}

class SeasonalPrimaries : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = tmp_.file("site.hbook");
    RunRecipe recipe;
    recipe.cz_min = 0.0;  // every muon moving down, each with its own coefficient
    test::make_run(run_, recipe);
    // The sphere whose rate gives about 10^6 muons in two years.
    PrimariesRequest probe = request(100.0, "probe.csv");
    probe.events = 1;
    ASSERT_EQ(test::primaries(probe).status, 0);
    const double rate = Json::parse(test::slurp(tmp_.file("probe.csv.json")))["rate"]["value"].get<double>();
    radius_ = 100.0 * std::sqrt(1e6 / (rate * 2.0 * k_year));
  }
  PrimariesRequest request(double radius, const std::string& name) {
    PrimariesRequest req;
    req.inputs = {run_};
    req.shape = {ShapeKind::sphere, 0.0, 0.0, 0.0, radius, 0.0};
    req.output = tmp_.file(name);
    req.seed = 5;
    return req;
  }
  PrimariesRequest modulated(const std::string& name, double amplitude, double seconds) {
    PrimariesRequest req = request(radius_, name);
    req.start = "2027-01-01T00:00:00Z";
    req.teff_sinusoid = true;
    req.teff_phase_given = true;
    req.teff_amplitude = amplitude;
    req.teff_phase_day = 196.0;
    req.seconds = seconds;
    return req;
  }
  TempDir tmp_;
  std::string run_;
  double radius_ = 0.0;
};

TEST_F(SeasonalPrimaries, TwoYearsRecoverTheAmplitudeTimesAlphaTAndThePhase) {
  const PrimariesRequest req = modulated("sin.csv", 0.015, 2.0 * k_year);
  const test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  const double rate = j["rate"]["value"].get<double>(), alpha = j["alpha_T"]["value"].get<double>();
  const double expected = j["modulation"]["expected_muons"].get<double>();
  EXPECT_NEAR(expected, rate * 2.0 * k_year, 1e-9 * expected);  // whole periods: the mean rate
  // The sample's alpha_T: the rows' coefficients weighted by their shares
  // of the sphere's rate (w, the sphere showing every direction pi R^2),
  // a by hand for MODEL 0 at the row's emu0 and cz .
  double sw = 0.0, swa = 0.0;
  NtupleReader reader(run_);
  Parent row;
  while (reader.next(row)) {
    const double w = static_cast<double>(row.nt_weight), c = static_cast<double>(row.nt_dir[2]);
    const double x = 1.1 * static_cast<double>(row.nt_emu0) * c / 115.0, y = x * 115.0 / 850.0;
    const double a = c > 0.0 ? (x / ((1 + x) * (1 + x)) + 0.054 * y / ((1 + y) * (1 + y))) /
                                   (1.0 / (1 + x) + 0.054 / (1 + y))
                             : 0.0;
    sw += w, swa += w * a;
  }
  EXPECT_NEAR(alpha, swa / sw, 1e-6);
  const std::vector<double> t = csv_times(req.output);
  EXPECT_EQ(static_cast<long long>(t.size()), j["muons"].get<long long>());
  EXPECT_LT(std::fabs(static_cast<double>(t.size()) - expected), 3.0 * std::sqrt(expected));
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  EXPECT_GE(t.front(), 0.0);
  EXPECT_LT(t.back(), 2.0 * k_year);
  const Harmonic h = fit(t);
  EXPECT_NEAR(h.amplitude, 0.015 * alpha, 3.0 * h.sigma);
  EXPECT_NEAR(h.day, 196.0, 3.0 * h.sigma / h.amplitude * 365.25 / (2.0 * k_pi));
  // The files say what the times carry.
  std::string header;
  std::ifstream in(req.output);
  for (std::string line; std::getline(in, line) && line[0] == '#';) header += line + "\n";
  EXPECT_NE(header.find("# start: 2027-01-01T00:00:00Z"), std::string::npos) << header;
  EXPECT_NE(header.find("A 0.015, DAY 196"), std::string::npos) << header;
  EXPECT_NE(header.find("# alpha_T: "), std::string::npos) << header;
  EXPECT_EQ(j["start"], "2027-01-01T00:00:00Z");

  // Part of a year: the expected count has the integral of the season in it.
  const PrimariesRequest part = modulated("part.csv", 0.015, 100.0 * 86400.0);
  ASSERT_EQ(test::primaries(part).status, 0);
  const Json jp = Json::parse(test::slurp(part.output + ".json"));
  const double omega = 2.0 * k_pi / k_year, p0 = -omega * 196.0 * 86400.0;
  const double integral = 0.015 / omega * (std::sin(p0 + omega * 100.0 * 86400.0) - std::sin(p0));
  EXPECT_NEAR(jp["modulation"]["expected_muons"].get<double>(), rate * (100.0 * 86400.0 + alpha * integral),
              1e-9 * rate * 100.0 * 86400.0);
  // --events N: the exposure whose expected count is N.
  PrimariesRequest events = modulated("events.csv", 0.015, 0.0);
  events.events = 1000;
  ASSERT_EQ(test::primaries(events).status, 0);
  const Json je = Json::parse(test::slurp(events.output + ".json"));
  EXPECT_NEAR(je["modulation"]["expected_muons"].get<double>(), 1000.0, 1e-9 * 1000.0);
  EXPECT_EQ(je["muons"].get<long long>(), 1000);
}

TEST_F(SeasonalPrimaries, WithoutAmplitudeTheTimesAreAHomogeneousPoissonProcess) {
  const PrimariesRequest req = modulated("flat.csv", 0.0, 2.0 * k_year);
  ASSERT_EQ(test::primaries(req).status, 0);
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  const double expected = j["modulation"]["expected_muons"].get<double>();
  std::vector<double> t = csv_times(req.output);
  EXPECT_LT(std::fabs(static_cast<double>(t.size()) - expected), 3.0 * std::sqrt(expected));
  // Kolmogorov distance of t/T from the uniform distribution.
  double d = 0.0;
  const double n = static_cast<double>(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double u = t[i] / (2.0 * k_year);
    d = std::max({d, u - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - u});
  }
  EXPECT_LT(std::sqrt(n) * d, 1.95);  // p = 0.001
  EXPECT_LT(fit(t).amplitude, 3.0 * fit(t).sigma);
}

TEST_F(SeasonalPrimaries, TeffFileOfTheSinusoidGivesTheSame) {
  // Daily T_eff = 220 K (1 + A cos(2 pi (t - 196 d)/365.25 d)) over 2027 and 2028.
  const std::string file = tmp_.file("teff.txt");
  {
    std::ofstream o(file);
    o << "# T_eff at the site, daily\ndate_utc T_eff_K\n";
    for (int d = 0; d <= 731; ++d) {
      const double k = 220.0 * (1.0 + 0.015 * std::cos(2.0 * k_pi * (d - 196.0) / 365.25));
      o << utc_text(k_start + d * 86400.0) << " " << std::to_string(k) << "\n";
    }
  }
  PrimariesRequest req = modulated("file.csv", 0.0, 2.0 * k_year);
  req.teff_sinusoid = req.teff_phase_given = false;
  req.teff_file = file;
  const test::Captured c = test::primaries(req);
  ASSERT_EQ(c.status, 0) << c.err;
  const Json j = Json::parse(test::slurp(req.output + ".json"));
  EXPECT_NEAR(j["modulation"]["mean_teff_K"].get<double>(), 220.0, 0.01);
  const double rate = j["rate"]["value"].get<double>(), alpha = j["alpha_T"]["value"].get<double>();
  const double expected = j["modulation"]["expected_muons"].get<double>();
  EXPECT_NEAR(expected, rate * 2.0 * k_year, 1e-4 * expected);
  const std::vector<double> t = csv_times(req.output);
  EXPECT_LT(std::fabs(static_cast<double>(t.size()) - expected), 3.0 * std::sqrt(expected));
  const Harmonic h = fit(t);
  EXPECT_NEAR(h.amplitude, 0.015 * alpha, 3.0 * h.sigma);
  EXPECT_NEAR(h.day, 196.0, 3.0 * h.sigma / h.amplitude * 365.25 / (2.0 * k_pi));

  // A file that ends before the exposure does is refused, naming its last line.
  req.seconds = 3.0 * k_year;
  req.output = tmp_.file("long.csv");
  const test::Captured longer = test::primaries(req);
  EXPECT_EQ(longer.status, 1);
  EXPECT_NE(longer.err.find(file + " line 734: the T_eff series ends at 2029-01-01T00:00:00Z, before the exposure's "
                                   "end (2029-12-31T18:00:00Z)"),
            std::string::npos)
      << longer.err;
  EXPECT_FALSE(std::filesystem::exists(req.output));
  // And one that starts after the exposure.
  req.seconds = k_year;
  req.start = "2026-12-31T00:00:00Z";
  const test::Captured early = test::primaries(req);
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find(file + " line 3: the T_eff series starts at 2027-01-01T00:00:00Z, after the exposure's "
                                  "start 2026-12-31T00:00:00Z"),
            std::string::npos)
      << early.err;
  // A fault inside the file names its line and value.
  {
    std::ofstream o(file, std::ios::app);
    o << "2029-01-03T00:00:00Z 351\n";
  }
  const test::Captured bad = test::primaries(req);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(file + " line 735: T_eff 351 K is outside 150 to 350 K"), std::string::npos) << bad.err;
}

// Without --seed a T_eff file enters the seed by its content: one file
// under two spellings of its path gives one seed (and the same muons), the
// same name with other weather in it another.
TEST_F(SeasonalPrimaries, TheDerivedSeedTakesTheTeffFileByItsContent) {
  const auto write = [](const std::string& path, double kelvin) {
    std::ofstream o(path);
    o << "date_utc T_eff_K\n2027-01-01 220\n2027-03-01 " << kelvin << "\n";
  };
  const std::string file = tmp_.file("w.teff");
  write(file, 230.0);
  PrimariesRequest req = modulated("a.csv", 0.0, 0.0);
  req.seed.reset();
  req.events = 50;
  req.teff_sinusoid = req.teff_phase_given = false;
  req.teff_file = file;
  const auto seed_of = [&](const std::string& teff, const std::string& name) {
    PrimariesRequest r = req;
    r.teff_file = teff;
    r.output = tmp_.file(name);
    const test::Captured c = test::primaries(r);
    EXPECT_EQ(c.status, 0) << c.err;
    return Json::parse(test::slurp(r.output + ".json"))["seed"].get<std::uint64_t>();
  };
  const std::uint64_t plain = seed_of(file, "a.csv");
  EXPECT_EQ(Json::parse(test::slurp(tmp_.file("a.csv.json")))["modulation"]["sha256"],
            "sha256:" + sha256_file(file).value());
  const std::string dir = std::filesystem::path(file).parent_path().string();
  EXPECT_EQ(seed_of(dir + "/./w.teff", "b.csv"), plain);
  EXPECT_EQ(seed_of(dir + "/../" + std::filesystem::path(dir).filename().string() + "/w.teff", "c.csv"), plain);
  EXPECT_EQ(test::read_csv(tmp_.file("b.csv")).size(), test::read_csv(tmp_.file("a.csv")).size());
  EXPECT_EQ(test::slurp(tmp_.file("b.csv")).substr(test::slurp(tmp_.file("b.csv")).find("event,")),
            test::slurp(tmp_.file("a.csv")).substr(test::slurp(tmp_.file("a.csv")).find("event,")));
  write(file, 231.0);
  EXPECT_NE(seed_of(file, "d.csv"), plain);
  // The library's seed takes the checksum it is given, not the name.
  const std::vector<std::string> inputs = {std::string(64, 'a')};
  PrimariesRequest other = req;
  other.teff_file = "elsewhere.teff";
  EXPECT_EQ(derived_seed(inputs, req, std::string(64, 'b')), derived_seed(inputs, other, std::string(64, 'b')));
  EXPECT_NE(derived_seed(inputs, req, std::string(64, 'b')), derived_seed(inputs, req, std::string(64, 'c')));
}

// Thinning at an amplitude near 1, and under a T_eff file whose warm spike
// makes |delta| exceed 1 (150 K throughout, 350 K for one second): the
// candidates come in bounded batches, so the program writes its muons within
// a memory limit far below what one batch for the worst acceptance would
// take, and the rate stays positive.
TEST_F(SeasonalPrimaries, AmplitudesNearOneAndPastItDrawInBoundedBatches) {
  const std::string spike = tmp_.file("spike.teff");
  {
    std::ofstream o(spike);
    o << "date_utc T_eff_K\n2027-01-01T00:00:00Z 150\n2027-06-01T00:00:00Z 150\n2027-06-01T00:00:01Z 350\n"
         "2027-06-01T00:00:02Z 150\n2029-01-01T00:00:00Z 150\n";
  }
  struct Case {
    const char* modulation;
    int events;
  } cases[] = {
      {"--teff-amplitude 0.999999 --teff-phase 196", 1000},
      {"--teff-amplitude 0.9999 --teff-phase 10", 10000},
      {"--teff-amplitude 0.5 --teff-phase 100", 2000},
      {"--teff FILE", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulation);
    std::string modulation = c.modulation;
    if (const auto at = modulation.find("FILE"); at != std::string::npos) modulation.replace(at, 4, spike);
    const std::string out = tmp_.file("near1.csv"), log = tmp_.file("near1.log");
    std::filesystem::remove(out);
    char sphere[64];
    std::snprintf(sphere, sizeof sphere, "%.17g", radius_);
    // 400 MB of address space: a worst-case batch of 2 * 10^9 candidates
    // (0.999999) or one of negative size (the spike) cannot be drawn.
    const std::string cmd = std::string(test::k_address_sanitizer ? "" : "ulimit -v 400000; ") + "'" +
                            LODEX_PRIMARIES_EXE + "' " + run_ + " --sphere " + sphere + " --events " +
                            std::to_string(c.events) + " --seed 3 --start 2027-01-01T00:00:00Z " + modulation +
                            " --output " + out + " 2>" + log;
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0) << test::slurp(log);
    const Json j = Json::parse(test::slurp(out + ".json"));
    EXPECT_EQ(j["muons"].get<int>(), c.events);
    EXPECT_NEAR(j["modulation"]["expected_muons"].get<double>(), c.events, 1e-6 * c.events);
    const std::vector<double> t = csv_times(out);
    ASSERT_EQ(static_cast<int>(t.size()), c.events);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_GE(t.front(), 0.0);
    EXPECT_LT(t.back(), j["exposure_seconds"].get<double>());
  }
  // The batch for the muons still missing never passes twice their number
  // and the slack, yet holds enough for them at the mean acceptance.
  for (const double bound : {0.0, 0.015, 0.3, 0.5, 0.9999, 0.999999, 1.0, 4.0 / 3.0}) {
    for (const std::int64_t need : {1LL, 100LL, 10000000LL}) {
      SCOPED_TRACE(std::to_string(bound) + " " + std::to_string(need));
      const std::int64_t m = thinning_batch(need, bound);
      EXPECT_LE(m, 2 * need + k_thinning_slack);
      EXPECT_GE(static_cast<double>(m), static_cast<double>(need) * std::min(2.0, 1.0 + bound));
    }
  }
}

// The HepMC3 file records the start, the modulation and alpha_T in its run
// information, and its times are those of the CSV of the same request.
TEST_F(SeasonalPrimaries, HepMC3FileRecordsTheModulation) {
  PrimariesRequest req = modulated("m.hepmc3", 0.015, 0.0);
  req.events = 300;
  ASSERT_EQ(test::primaries(req).status, 0);
  req.output = tmp_.file("m.csv");
  ASSERT_EQ(test::primaries(req).status, 0);
  const std::vector<double> csv = csv_times(req.output);
  HepMC3::ReaderAscii reader(tmp_.file("m.hepmc3"));
  std::vector<double> hepmc;
  for (;;) {
    HepMC3::GenEvent event;
    reader.read_event(event);
    if (reader.failed()) break;
    const auto t_s = event.attribute<HepMC3::DoubleAttribute>("t_s");
    ASSERT_TRUE(t_s);
    hepmc.push_back(t_s->value());
  }
  ASSERT_NE(reader.run_info(), nullptr);
  EXPECT_EQ(reader.run_info()->attribute_as_string("start"), "2027-01-01T00:00:00Z");
  EXPECT_NE(reader.run_info()->attribute_as_string("modulation").find("A 0.015, DAY 196"), std::string::npos);
  EXPECT_NE(reader.run_info()->attribute_as_string("alpha_T"), "");
  EXPECT_EQ(hepmc, csv);
}

// The options: bounds and combinations are usage errors naming the value.
TEST_F(SeasonalPrimaries, BadOptionsAreUsageErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"--start 2027-01-01T00:00:00Z --teff-amplitude 1 --teff-phase 10", "--teff-amplitude: '1' is not from 0"},
      {"--start 2027-01-01T00:00:00Z --teff-amplitude -0.1 --teff-phase 10", "--teff-amplitude: '-0.1'"},
      {"--start 2027-01-01T00:00:00Z --teff-amplitude 0.01 --teff-phase 366", "--teff-phase: '366' is not a day"},
      {"--start 2027-01-01T00:00:00Z --teff-amplitude 0.01", "--teff-amplitude and --teff-phase go together"},
      {"--start 2027-13-01T00:00:00Z --teff-amplitude 0.01 --teff-phase 1", "--start: '2027-13-01T00:00:00Z'"},
      {"--teff-amplitude 0.01 --teff-phase 1", "needs --start"},
      {"--start 2027-01-01T00:00:00Z", "--start needs --teff-amplitude A --teff-phase DAY or --teff FILE"},
      {"--start 2027-01-01T00:00:00Z --teff f --teff-amplitude 0.01 --teff-phase 1", "not both"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options);
    const std::string log = tmp_.file("log");
    const std::string cmd = std::string("'") + LODEX_PRIMARIES_EXE + "' " + run_ + " --sphere 100 " + options +
                            " --output " + tmp_.file("opt.csv") + " 2>" + log;
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_NE(test::slurp(log).find(message), std::string::npos) << test::slurp(log);
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("opt.csv")));
  }
}

}  // namespace
}  // namespace lodex
