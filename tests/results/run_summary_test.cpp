// Run summary file: the sums survive the trip through the file bit for bit,
// the file is written whole, and a damaged summary is refused with the file
// and key named.
#include "results/run_summary.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/command_file.hpp"

namespace fs = std::filesystem;

namespace lodex {
namespace {

// A run whose fields all agree: 1000 events requested, processed and summed, EVENTS 1000 in the
// parameters, 3 rows and 3 stored muons, and one seed repeated in seed, seeds and ISEED. The
// refusal tests spoil a copy of it and expect one particular message, so a count changed here has
// to be changed in each of these places.
RunSummary sample() {
  RunSummary s;
  s.program = "lodex_cosmic";
  s.version = "v1-2-gabc";
  s.status = k_status_complete;
  s.status_detail = "all 1000 events processed";
  s.requested = s.processed = 1000;
  s.rows = 3;
  s.has_seed = true;
  s.seed = 12345;
  s.seeds = {12345};
  // The command text goes through the real parser, so EVENTS and ISEED stand in the parameters as
  // a run would have them. The reader compares EVENTS with the requested events.
  s.parameters = parameters_json(parse_command_text("N_RHO 2.65\nDEPTH 1132.08\nEVENTS 1000\nISEED 12345\n", "t"));
  // The null entry has to survive the trip too: the tables are compared as a whole after reading.
  s.tables = Json{{"lodex-eloss-zel.dat", "sha256:00"}, {"rock_stamp", nullptr}};
  s.sums.flux_per_weight = 6.974694132804871 / 2.0;
  s.sums.events = 1000;
  s.sums.stored = 3;
  // Values whose shortest decimal has 17 digits, and extremes.
  s.sums.sw = 0.1 + 0.2;
  s.sums.sw2 = 1.0 / 3.0;
  // The smallest positive double and, on the next line, the largest finite one. Dropped digits
  // could turn the first into zero and push the second to infinity.
  s.sums.swc = 4.9406564584124654e-324;
  s.sums.swc2 = 1.7976931348623157e308;
  s.sums.swe = 2.0 / 7.0;
  s.sums.swe2 = 123456.789;
  s.sums.sw2e = 1e-30;
  s.sums.sw2e2 = 5e-22;
  s.start = "2026-12-16T03:00:00Z";
  s.end = "2026-12-16T03:01:00Z";
  s.cpu_seconds = 59.5;
  s.wall_seconds = 60.0;
  return s;
}

// Gives each test an empty directory of its own and removes it afterwards. Tests here count the
// directory's entries, so nothing may be left over from an earlier test.
class SummaryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("lodex_summary_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SummaryFile, SumsAndRunDescriptionComeBackExactly) {
  const RunSummary s = sample();
  const std::string path = (dir_ / "run.hbook.json").string();
  write_summary_file(path, s);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);  // no temporary left
  const RunSummary r = read_summary_file(path);
  const double RunSums::*members[] = {&RunSums::flux_per_weight, &RunSums::sw, &RunSums::sw2, &RunSums::swc,
                                      &RunSums::swc2, &RunSums::swe, &RunSums::swe2, &RunSums::sw2e,
                                      &RunSums::sw2e2};
  // Bit patterns are compared instead of values: a difference in the last digit fails, and so
  // would a zero that came back with the other sign, which == would let pass.
  for (auto m : members) EXPECT_EQ(std::bit_cast<std::uint64_t>(r.sums.*m), std::bit_cast<std::uint64_t>(s.sums.*m));
  EXPECT_EQ(r.sums.events, 1000);
  EXPECT_EQ(r.sums.stored, 3);
  EXPECT_EQ(r.seed, 12345);
  EXPECT_TRUE(r.has_seed);
  EXPECT_EQ(r.status, "complete");
  EXPECT_EQ(r.parameters, s.parameters);
  EXPECT_EQ(r.tables, s.tables);
  EXPECT_EQ(r.version, "v1-2-gabc");
}

TEST(SummaryJson, ParametersFollowTheKeywordTableWithReadableReals) {
  const Json p = parameters_json(parse_command_text("N_RHO 2.65\nDEPTH 1132.08\nVERTICAL 0.1\nOUTPUT a.hbook\n", "t"));
  std::string keys;
  for (const auto& [k, v] : p.items()) keys += k + " ";
  // The order is that of the keyword table, not of the text: OUTPUT was given last but stands
  // before SAMPLING. Keywords the text leaves out are listed too, while MS_SEED is absent because
  // it was not set.
  EXPECT_EQ(keys, "CS_A CS_GAMMA CS_RC N_RHO N_A N_Z N_LAMBDA MODEL VERTICAL DEPTH EVENTS OUTPUT SAMPLING SLANT_MAP SURFACE_TABLE ISEED ");
  EXPECT_EQ(p["N_RHO"].dump(), "2.65");  // not 2.6500000953674316
  // The short decimal loses nothing: narrowed to float it is the same number as the literal
  // 1132.08f.
  EXPECT_EQ(static_cast<float>(p["DEPTH"].get<double>()), 1132.08f);
  EXPECT_EQ(p["VERTICAL"].dump(), "0.1");
  EXPECT_EQ(p["OUTPUT"], "a.hbook");
  EXPECT_EQ(p["ISEED"], k_default_iseed);  // the seed in effect
  // EVENTS is not in the text, so its value of 0 is recorded rather than the key being left out.
  EXPECT_EQ(p["EVENTS"], 0);
}

TEST_F(SummaryFile, GaussianSeedIsRecordedOnlyWhenSet) {
  const std::string path = (dir_ / "run.hbook.json").string();
  RunSummary s = sample();
  write_summary_file(path, s);
  // An empty ms_seeds writes no key at all, so summaries of runs without MS_SEED do not change.
  EXPECT_FALSE(summary_json(read_summary_file(path)).contains("ms_seeds"));
  s.parameters = parameters_json(parse_command_text("EVENTS 1000\nISEED 12345\nMS_SEED 12345\n", "t"));
  EXPECT_EQ(s.parameters.back(), 12345);  // after ISEED, the last keyword
  s.ms_seeds = {12345};
  write_summary_file(path, s);
  const RunSummary r = read_summary_file(path);
  EXPECT_EQ(r.ms_seeds, (std::vector<std::int64_t>{12345}));
  EXPECT_EQ(r.parameters["MS_SEED"], 12345);
  Json j = summary_json(s);
  // The right number in the wrong shape: a bare 12345 where a list is expected must be refused,
  // not taken as a list of one.
  j["ms_seeds"] = 12345;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(path) << j.dump();
  EXPECT_THROW(read_summary_file(path), SummaryError);
}

TEST(SummaryJson, EstimatesAreThoseOfTheSums) {
  const RunSummary s = sample();
  const Json j = summary_json(s);
  const RunEstimates e = run_estimates(s.sums);
  // Exact equality is fair here: the document is compared in memory without passing through text,
  // so it must hold the very doubles that run_estimates gives for the same sums.
  EXPECT_EQ(j["estimates"]["flux_sphere"]["value"].get<double>(), e.flux_sphere.value);
  EXPECT_EQ(j["estimates"]["flux_horizontal"]["error"].get<double>(), e.flux_horizontal.error);
  EXPECT_EQ(j["estimates"]["mean_energy"]["unit"], "GeV");
  EXPECT_EQ(j["events"]["processed"], 1000);
}

// Writes j to path and expects the reader to refuse it with "PATH: message".
void expect_refused(const std::string& path, const Json& j, const std::string& message) {
  std::ofstream(path) << j.dump();
  try {
    read_summary_file(path);
    // Reached only if the reader did not throw. An exception of another type is not caught below
    // and fails the test as well.
    ADD_FAILURE() << "accepted";
  } catch (const SummaryError& e) {
    // The message is searched for, not compared whole, so the cases may give just its beginning,
    // as with "key 'status' is 'done'".
    EXPECT_NE(std::string(e.what()).find(path + ": " + message), std::string::npos) << e.what();
  }
}

TEST_F(SummaryFile, DamagedSummariesAreRefusedNamingFileAndKey) {
  const std::string path = (dir_ / "bad.json").string();
  // Each case spoils one entry. Text and null in a sum get different messages: "1" is not a
  // number, while null is not a finite number. The last case sets N to 999 against 1000 processed
  // events.
  struct Case {
    const char* what;
    void (*spoil)(Json&);
    const char* message;
  } cases[] = {
      {"missing sums", [](Json& j) { j.erase("sums"); }, "key 'sums' is missing"},
      {"text sum", [](Json& j) { j["sums"]["sum_w"] = "1"; }, "key 'sums.sum_w' is not a number"},
      {"null sum", [](Json& j) { j["sums"]["sum_w2"] = nullptr; }, "key 'sums.sum_w2' is not a finite number"},
      {"negative count", [](Json& j) { j["events"]["processed"] = -1; }, "key 'events.processed' is not a count"},
      {"unknown status", [](Json& j) { j["status"] = "done"; }, "key 'status' is 'done'"},
      {"N not processed", [](Json& j) { j["sums"]["N"] = 999; }, "key 'sums.N' differs from events.processed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built afresh for each case, so that one case's damage does not carry over into the next.
    Json j = summary_json(sample());
    c.spoil(j);
    expect_refused(path, j, c.message);
  }
  // Text cut off in the middle is not valid JSON. The failure must still arrive as a SummaryError,
  // not as the parser's own exception.
  std::ofstream(path) << "{\"status\": ";
  EXPECT_THROW(read_summary_file(path), SummaryError);
}

// Hand edits that keep every key's type but make the counts disagree:
// the events halved in three places while EVENTS still says 1000, seeds
// that do not name the run's seed, a merge whose inputs hold other counts.
TEST_F(SummaryFile, CountsAndSeedsThatDisagreeAreRefused) {
  const std::string path = (dir_ / "edited.json").string();
  // Changes the three counts together so that they agree with one another. What is left to find is
  // EVENTS, still 1000 against 500 requested.
  const auto halved = [](Json& j) {
    j["events"]["requested"] = 500;
    j["events"]["processed"] = 500;
    j["sums"]["N"] = 500;
  };
  // A consistent merge: the inputs hold 600 + 400 = 1000 events and 2 + 1 = 3 rows, as sample()
  // does, and seed is null because two seeds were used. The cases below break one total each: 600
  // + 100 = 700 events, or 2 + 5 = 7 rows.
  const auto merged = [](Json& j) {
    j["program"] = "lodex_merge";
    j["seed"] = nullptr;
    j["seeds"] = {12345, 12346};
    j["inputs"] = Json::array({Json{{"file", "a.hbook"}, {"status", "complete"}, {"events", 600}, {"rows", 2}},
                               Json{{"file", "b.hbook"}, {"status", "complete"}, {"events", 400}, {"rows", 1}}});
  };
  struct Case {
    const char* what;
    // A std::function rather than a plain function pointer, because some cases capture halved or
    // merged.
    std::function<void(Json&)> spoil;
    const char* message;  // empty: accepted
  } cases[] = {
      {"events halved, EVENTS kept", halved, "key 'events.requested' is 500 but parameters.EVENTS is 1000"},
      {"and EVENTS halved too", [&](Json& j) { halved(j); j["parameters"]["EVENTS"] = 500; }, ""},
      {"EVENTS not an integer", [](Json& j) { j["parameters"]["EVENTS"] = "1000"; },
       "key 'parameters.EVENTS' is not an integer"},
      {"no EVENTS", [](Json& j) { j["parameters"].erase("EVENTS"); }, "key 'parameters.EVENTS' is missing"},
      {"negative EVENTS asks for none",
       [](Json& j) {
         // A negative EVENTS counts as a request for 0 events, so it agrees with requested 0 and
         // the file is accepted.
         j["parameters"]["EVENTS"] = -5;
         j["events"] = Json{{"requested", 0}, {"processed", 0}};
         j["sums"]["N"] = 0;
       },
       ""},
      {"more processed than requested",
       [](Json& j) {
         j["status"] = "interrupted";
         // N follows processed to 1200, so the two still agree and the check against the 1000
         // requested events is the one that answers.
         j["events"]["processed"] = 1200;
         j["sums"]["N"] = 1200;
       },
       "key 'events.processed' is 1200, more than the 1000 events requested"},
      {"no seeds", [](Json& j) { j["seeds"] = Json::array(); }, "key 'seeds' is empty"},
      {"seeds without the seed", [](Json& j) { j["seeds"] = {777}; }, "key 'seeds' does not hold the run's seed 12345"},
      {"seed of the all-zero state", [](Json& j) { j["seed"] = 2147483563; j["seeds"] = {2147483563}; },
       "key 'seed' holds 2147483563, which starts RANLUX from an all-zero state"},
      {"seed beyond 32 bits", [](Json& j) { j["seeds"] = {12345, 4294967296LL}; },
       "key 'seeds' holds 4294967296, which is not a RANLUX seed"},
      {"more MS_SEEDs than seeds", [](Json& j) { j["ms_seeds"] = {1, 2}; }, "key 'ms_seeds' holds more MS_SEEDs than there are seeds"},
      {"merge", merged, ""},
      {"merge whose inputs hold fewer events", [&](Json& j) { merged(j); j["inputs"][1]["events"] = 100; },
       "key 'inputs' holds 700 events in all, but events.processed is 1000"},
      {"merge whose inputs hold more rows", [&](Json& j) { merged(j); j["inputs"][1]["rows"] = 5; },
       "key 'inputs' holds 7 rows in all, but rows is 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json j = summary_json(sample());
    c.spoil(j);
    // The accepted cases are the counterpart of the refusals: they show that the checks let
    // consistent edits through.
    if (*c.message == '\0') {
      std::ofstream(path) << j.dump();
      EXPECT_NO_THROW(read_summary_file(path));
    } else {
      expect_refused(path, j, c.message);
    }
  }
}

// Older summaries recorded ISEED as written; they are read with the seed
// RANLUX started from, the one today's runs record.
TEST_F(SummaryFile, SeedsAreReadInTheirCanonicalForm) {
  const std::string path = (dir_ / "old.json").string();
  // Zero and negative seeds become 314159265. Seeds above 2147483563 are reduced by that number:
  // 2147483564 gives 1 and 2147483647 gives 84. Seeds already in range, such as 99, stay as they
  // are.
  const struct {
    std::int64_t written, read;
  } cases[] = {{0, 314159265}, {-7, 314159265}, {314159265, 314159265}, {2147483564, 1}, {2147483647, 84}, {99, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Json j = summary_json(sample());
    // The old value goes into both places, because a summary whose seeds do not hold its seed is
    // refused. Both must come back converted.
    j["seed"] = c.written;
    j["seeds"] = {c.written};
    std::ofstream(path) << j.dump();
    const RunSummary r = read_summary_file(path);
    EXPECT_EQ(r.seed, c.read);
    EXPECT_EQ(r.seeds, std::vector<std::int64_t>{c.read});
  }
}

// sample() with two surface variants whose sums are those of three muons.
RunSummary sample_with_variants() {
  RunSummary s = sample();
  // Replaces the tiny extreme of sample(): a variant's sum divided by it would overflow to
  // infinity.
  s.sums.swc = 1.6e-6;  // nominal sums the ratios can be taken against
  s.sums.swc2 = 1.3e-12;
  for (const char* name : {"gamma+0.03", "model1"}) {
    VariantSums v;
    v.name = name;
    // Made from the name, so that the two variants differ here and a mix-up between them would
    // show.
    v.checksum = std::string("sha256:") + name;
    // Set before the muons are added, since the sums are accumulated about this reference ratio.
    v.reference = 1.0 / 3.0;
    v.sums.flux_per_weight = s.sums.flux_per_weight;
    v.sums.events = s.sums.events;
    // Three muons, to match the 3 stored in sample(): the reader refuses a variant whose N or
    // stored count differs from the run's. The values 0.1 + 0.2 and 2.0 / 7.0 have no short
    // decimal, so the cross sums need all their digits.
    v.add_stored(1e-6, 1.1e-6, 0.3, 120.0);
    v.add_stored(2e-6, 0.1 + 0.2, 0.9, 2.0 / 7.0);
    v.add_stored(3e-7, 1.7e-7, 1.0, 5e3);
    s.variants.push_back(v);
  }
  return s;
}

TEST_F(SummaryFile, SurfaceVariantsComeBackExactlyAndOnlyWhenTheRunHasThem) {
  EXPECT_FALSE(summary_json(sample()).contains("surface_variants"));
  const RunSummary s = sample_with_variants();
  const std::string path = (dir_ / "run.hbook.json").string();
  write_summary_file(path, s);
  const RunSummary r = read_summary_file(path);
  ASSERT_EQ(r.variants.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const VariantSums &a = s.variants[k], &b = r.variants[k];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.checksum, a.checksum);
    // The sums a variant keeps beyond those of RunSums: the reference ratio, the cross sums with
    // the nominal weight, and su2.
    const double VariantSums::*extra[] = {&VariantSums::reference, &VariantSums::sw_wk_c2, &VariantSums::su2,
                                          &VariantSums::sw_wk,     &VariantSums::sw_wk_e,  &VariantSums::sw_wk_e2};
    for (auto m : extra) EXPECT_EQ(std::bit_cast<std::uint64_t>(b.*m), std::bit_cast<std::uint64_t>(a.*m));
    const double RunSums::*members[] = {&RunSums::sw, &RunSums::sw2, &RunSums::swc, &RunSums::swc2,
                                        &RunSums::swe, &RunSums::swe2, &RunSums::sw2e, &RunSums::sw2e2};
    for (auto m : members) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(b.sums.*m), std::bit_cast<std::uint64_t>(a.sums.*m));
    }
  }
  const Json j = summary_json(s);
  EXPECT_EQ(j["surface_variants"]["variants"][1]["estimates"]["ratio"]["value"].get<double>(),
            variant_ratio(s.sums, s.variants[1]).value);
  EXPECT_EQ(j["surface_variants"]["spread"].get<double>(), variant_spread(s.sums, s.variants));

  // The key path in the messages has only [] for the list index, so the mismatch of N names the
  // variant as well.
  struct Case {
    const char* what;
    void (*spoil)(Json&);
    const char* message;
  } cases[] = {
      {"other N", [](Json& j) { j["surface_variants"]["variants"][0]["sums"]["N"] = 7; },
       "key 'surface_variants.variants[].sums.N' or stored differs from the run's sums (variant gamma+0.03)"},
      {"no cross sum", [](Json& j) { j["surface_variants"]["variants"][1]["sums"].erase("sum_w_wk_cz2"); },
       "key 'surface_variants.variants[].sums.sum_w_wk_cz2' is missing"},
      {"empty list", [](Json& j) { j["surface_variants"]["variants"] = Json::array(); },
       "key 'surface_variants.variants' is not a list of variants"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json bad = summary_json(s);
    c.spoil(bad);
    expect_refused(path, bad, c.message);
  }

  // A summary written before the cross sums of the mean energy's
  // difference were kept is read, with the difference's error unknown, and
  // written back without them; one with only some of them is refused.
  Json old = summary_json(s);
  // All three cross sums are removed from every variant, which is how an older summary looks.
  // Removing just some of them is the damaged case further down.
  for (Json& v : old["surface_variants"]["variants"]) {
    for (const char* key : {"sum_w_wk", "sum_w_wk_E", "sum_w_wk_E2"}) v["sums"].erase(key);
  }
  {
    // The inner braces end the stream's life, so the file is complete before it is read.
    std::ofstream o(path);
    o << old.dump(2);
  }
  const RunSummary before = read_summary_file(path);
  ASSERT_EQ(before.variants.size(), 2u);
  // NaN stands for a sum that was not kept. It carries through to the error of the energy
  // difference, and the writer then leaves the key out.
  EXPECT_TRUE(std::isnan(before.variants[0].sw_wk));
  EXPECT_TRUE(std::isnan(variant_energy_difference(before.sums, before.variants[0]).error));
  EXPECT_FALSE(summary_json(before)["surface_variants"]["variants"][0]["sums"].contains("sum_w_wk"));
  Json partial = summary_json(s);
  // One of the three is gone and two remain, so the file cannot pass for an older one, and the
  // missing key is named.
  partial["surface_variants"]["variants"][0]["sums"].erase("sum_w_wk_E");
  expect_refused(path, partial, "key 'surface_variants.variants[].sums.sum_w_wk_E' is missing");
}

TEST_F(SummaryFile, UnwritableDirectoryIsReportedAndLeavesNothing) {
  // The parent directories do not exist, and the writer is expected to fail rather than create
  // them.
  const std::string path = (dir_ / "no" / "such" / "run.hbook.json").string();
  try {
    write_summary_file(path, sample());
    ADD_FAILURE() << "written";
  } catch (const SummaryError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // Neither a temporary file nor a newly made directory may remain after the failure.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace lodex
