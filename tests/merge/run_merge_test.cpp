// lodex_merge: runs of the same physics merge into one ntuple with every row
// in input order and a summary whose sums are the sums of the runs; runs
// that differ in physics, share a seed or did not complete are refused with
// the files named, and nothing is written then.
#include "merge/run_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "../output/hbook_test_support.hpp"
#include "results/ntuple_reader.hpp"
#include "results/run_summary.hpp"

namespace lodex {
namespace {

using test::TempDir;

// A run: an ntuple of generated rows and its summary, with sums made from
// the rows as the driver makes them; its MS_SEED is its seed, as a batch
// sets it, unless with_ms_seed is false.
RunSummary make_run(const std::string& path, std::uint32_t first_row, std::uint32_t nrows, std::int64_t seed,
                    std::int64_t events, bool with_ms_seed = true) {
  // Rows are a fixed function of their number, so runs made from separate number ranges share no
  // row, and a test can work out which row belongs at any place of a merge.
  std::vector<Parent> rows;
  for (std::uint32_t i = 0; i < nrows; ++i) rows.push_back(test::generated_row(first_row + i));
  EXPECT_GE(test::write_rows(path, rows), 0);
  RunSummary s;
  s.program = "lodex_cosmic";
  s.version = "test";
  s.status = k_status_complete;
  s.status_detail = "all events processed";
  // A summary marked complete is only readable when processed equals requested, so both get the
  // same count here.
  s.requested = s.processed = events;
  s.rows = nrows;
  s.has_seed = true;
  s.seed = seed;
  s.seeds = {seed};
  // Going through the command parser also fills in the keywords the text leaves out. VERTICAL, for
  // example, is not in this text but is recorded as 0.0, so the merge can compare it.
  s.parameters = parameters_json(parse_command_text(
      "N_Z 11\nN_RHO 2.65\nDEPTH 1132.08\nEVENTS " + std::to_string(events) + "\nISEED " + std::to_string(seed) +
          "\nOUTPUT x.hbook\n" + (with_ms_seed ? "MS_SEED " + std::to_string(seed) + "\n" : ""),
      "t"));
  // The Gaussian seed is recorded twice, in the parameters and in ms_seeds, and the two have to be
  // kept in step. Without with_ms_seed the list stays empty and the keyword is left out of the
  // command text.
  if (with_ms_seed) s.ms_seeds = {seed};
  // Every run made here records the same tables, so two runs differ in physics only where a test
  // changes one of them.
  s.tables = Json{{"lodex-eloss-zel.dat", "sha256:aa"}, {"rock_stamp", "N_Z 11\n"}};
  s.sums.flux_per_weight = 3.4873470664024353;
  s.sums.events = events;
  // The merge holds a summary's sums against the rows of its ntuple, so they are added up from the
  // very values that were written: weight, third direction component and energy.
  for (const Parent& p : rows) {
    s.sums.add_stored(static_cast<double>(p.nt_weight), static_cast<double>(p.nt_dir[2]),
                      static_cast<double>(p.nt_emu));
  }
  s.start = "2026-12-16T03:00:00Z";
  s.end = "2026-12-16T03:10:00Z";
  s.cpu_seconds = s.wall_seconds = 600.0;
  // The checksum is of the finished file, so it can only be taken after write_rows and before the
  // summary that records it is written. A test that rewrites the ntuple has to take it again.
  s.ntuple_sha256 = ntuple_checksum(path);
  write_summary_file(summary_path_of(path), s);
  return s;
}

// Reads the rows of the one file named, in file order. Rows that went on in a numbered file need a
// reader of their own.
std::vector<Parent> read_all(const std::string& path) {
  NtupleReader reader(path);
  std::vector<Parent> rows;
  Parent row;
  while (reader.next(row)) rows.push_back(row);
  return rows;
}

// Compares the rows byte for byte, so a change in the last bit of a float or in the sign of a zero
// counts as a difference. The sizes are compared first because the loop indexes b by the length of
// a.
bool same_rows(const std::vector<Parent>& a, const std::vector<Parent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(Parent)) != 0) return false;
  }
  return true;
}

using test::Captured;

// Runs the merge inside the test process with its two streams captured, and its return value
// becomes status. State set by a test, such as a stop request, therefore acts on the merge
// directly.
Captured merge(const MergeRequest& req) {
  return test::capture_streams([&req](std::FILE* out, std::FILE* err) { return run_merge(req, out, err); });
}

// Each test works in its own scratch folder with reference_clock set as the HBOOK clock. TearDown
// takes the clock off again, so that it does not stay set for tests outside this fixture.
class Merge : public ::testing::Test {
 protected:
  void SetUp() override { hbook_set_clock(test::reference_clock); }
  void TearDown() override { hbook_set_clock(nullptr); }
  TempDir tmp;
};

TEST_F(Merge, RowsInInputOrderAndEstimatesOfTheSummedSums) {
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook"), m = tmp.file("m.hbook");
  const RunSummary ra = make_run(a, 1, 1500, 11, 4000);  // more than one column buffer
  const RunSummary rb = make_run(b, 5001, 700, 12, 3000);
  // The members of the request are the output, the inputs in the order their rows are to appear,
  // and whether partial runs are allowed.
  const Captured c = merge({m, {a, b}, false});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");

  std::vector<Parent> want = read_all(a);
  const std::vector<Parent> rows_b = read_all(b);
  want.insert(want.end(), rows_b.begin(), rows_b.end());
  EXPECT_TRUE(same_rows(read_all(m), want));

  // The expected sums combine the two runs' totals. Adding all 2200 rows again one by one can
  // round differently, and the comparison of bits below would then fail.
  RunSums sums = ra.sums;
  ASSERT_TRUE(merge_run_sums(sums, rb.sums));
  const RunSummary got = read_summary_file(summary_path_of(m));
  const double RunSums::*members[] = {&RunSums::sw, &RunSums::sw2, &RunSums::swc, &RunSums::swc2,
                                      &RunSums::swe, &RunSums::swe2, &RunSums::sw2e, &RunSums::sw2e2};
  // Comparing the bits also shows that the doubles come through the JSON summary unchanged, which
  // a comparison within a tolerance would not.
  for (auto p : members) EXPECT_EQ(std::bit_cast<std::uint64_t>(got.sums.*p), std::bit_cast<std::uint64_t>(sums.*p));
  // Counts are totals over the runs: 4000 + 3000 events and 1500 + 700 rows. The EVENTS parameter
  // follows the same total, while DEPTH, alike in both runs, is kept as it was.
  EXPECT_EQ(got.sums.events, 7000);
  EXPECT_EQ(got.rows, 2200);
  EXPECT_EQ(got.status, "complete");
  EXPECT_EQ(got.program, "lodex_merge");
  EXPECT_EQ(got.seeds, (std::vector<std::int64_t>{11, 12}));
  // A merge has no single seed of its own. Only the list in seeds tells which random sequences it
  // holds.
  EXPECT_FALSE(got.has_seed);
  EXPECT_EQ(got.parameters["EVENTS"], 7000);
  EXPECT_EQ(got.parameters["DEPTH"], ra.parameters["DEPTH"]);
  ASSERT_EQ(got.inputs.size(), 2u);
  EXPECT_EQ(got.inputs[1].file, b);
  EXPECT_EQ(got.cpu_seconds, 1200.0);

  // The estimates of the file and of the printed block are those of the sums.
  const RunEstimates e = run_estimates(sums);
  const Json j = summary_json(got);
  EXPECT_EQ(j["estimates"]["flux_horizontal"]["value"].get<double>(), e.flux_horizontal.value);
  EXPECT_EQ(j["estimates"]["flux_horizontal"]["error"].get<double>(), e.flux_horizontal.error);
  EXPECT_EQ(j["estimates"]["mean_energy"]["value"].get<double>(), e.mean_energy.value);
  EXPECT_NE(c.out.find(estimate_block(e)), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("Merged 2 runs into " + m + ": 2200 rows"), std::string::npos) << c.out;

  // A merged run merges again, its seeds kept.
  const std::string d = tmp.file("d.hbook");
  RunSummary sd = make_run(d, 9001, 10, 13, 100);
  sd.version = "other";  // noted, not refused
  sd.parameters["SAMPLING"] = 1;  // the other surface draw: weights of the same meaning
  write_summary_file(summary_path_of(d), sd);
  const Captured again = merge({tmp.file("all.hbook"), {m, d}, false});
  ASSERT_EQ(again.status, 0) << again.err;
  // The merge m carries the version of the program that merged it, not the "test" of its two
  // inputs, so the warning lists lodex_version() and "other".
  EXPECT_NE(again.err.find("were made by different versions (" + std::string(lodex_version()) + ", other)"),
            std::string::npos)
      << again.err;
  // The list is flat: the 11 and 12 of the first merge stand beside the 13 of d, so a repeated
  // seed can still be found after several rounds of merging.
  EXPECT_EQ(read_summary_file(tmp.file("all.hbook.json")).seeds, (std::vector<std::int64_t>{11, 12, 13}));
}

TEST_F(Merge, RefusalsNameTheFilesAndWriteNothing) {
  // Only the summary of the second run is changed and its ntuple stays as written. Cases such as
  // the row count or a doubled sum are therefore found only by holding the summary against the
  // rows.
  struct Case {
    const char* what;
    std::function<void(RunSummary&)> spoil;  // applied to the second run
    const char* message;                      // after "lodex_merge: "
  } cases[] = {
      {"depth", [](RunSummary& s) { s.parameters["DEPTH"] = 2000.0; }, "{A} and {B} differ in physics (DEPTH 1132.08 vs 2000.0)"},
      {"cone", [](RunSummary& s) { s.parameters["VERTICAL"] = 0.5; }, "{A} and {B} differ in physics (VERTICAL 0.0 vs 0.5)"},
      {"tables", [](RunSummary& s) { s.tables["lodex-eloss-zel.dat"] = "sha256:bb"; },
       "{A} and {B} differ in physics (table lodex-eloss-zel.dat)"},
      {"missing keyword", [](RunSummary& s) { s.parameters.erase("MODEL"); }, "{A} and {B} differ in physics (MODEL missing)"},
      {"seed", [](RunSummary& s) { s.seed = 11; s.seeds = {11}; }, "{A} and {B} share the seed 11"},
      {"Gaussian seed", [](RunSummary& s) { s.ms_seeds = {11}; s.parameters["MS_SEED"] = 11; },
       "{A} and {B} share the MS_SEED 11 (their multiple scattering draws the same Gaussian numbers)"},
      {"interrupted", [](RunSummary& s) { s.status = k_status_interrupted; s.status_detail = "interrupted after 5 of 9"; },
       "{B} is not complete (interrupted: interrupted after 5 of 9); --allow-partial merges it"},
      {"rows", [](RunSummary& s) { s.rows = 99; }, "{B} holds 20 rows but its summary records 99"},
      {"doubled sum", [](RunSummary& s) { s.sums.swc *= 2.0; },
       "{B}: its summary's sums are not those of its rows (sum_w_cz "},
      {"sum off by 1e-5", [](RunSummary& s) { s.sums.swe2 *= 1.00001; },
       "{B}: its summary's sums are not those of its rows (sum_w_E2 "},
      {"muon count", [](RunSummary& s) { s.sums.stored = 19; },
       "{B}: its summary's sums are not those of its rows (stored 19 in the summary, 20 rows)"},
      {"negative sum of squares", [](RunSummary& s) { s.sums.sw2 = -s.sums.sw2; },
       "{B}: no usable run summary: {B}.json: key 'sums.sum_w2' is negative"},
      {"complete short of its events", [](RunSummary& s) { s.requested = 20000; },
       "{B}: no usable run summary: {B}.json: key 'events.processed' is 100 but the run is 'complete' with 20000"},
      {"another ntuple", [](RunSummary& s) { s.ntuple_sha256 = "sha256:" + std::string(64, '0'); },
       "{B} is not the ntuple its summary was written for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string a = dir.file("A"), b = dir.file("B"), m = dir.file("m.hbook");
    make_run(a, 1, 10, 11, 100);
    // Rows 101 to 120 and seed 12 share nothing with rows 1 to 10 and seed 11 of the first run, so
    // the change made by spoil is the only reason left for a refusal.
    RunSummary sb = make_run(b, 101, 20, 12, 100);
    c.spoil(sb);
    write_summary_file(summary_path_of(b), sb);
    const Captured r = merge({m, {a, b}, false});
    EXPECT_EQ(r.status, 1);
    std::string want = c.message;  // {A} and {B} stand for the files
    // Each mark is three characters long and the search starts from the beginning after every
    // replacement. It ends because the paths do not themselves contain a mark.
    for (auto [mark, path] : {std::pair{"{A}", a}, {"{B}", b}}) {
      for (auto p = want.find(mark); p != std::string::npos; p = want.find(mark)) want.replace(p, 3, path);
    }
    // Many messages stop in the middle of the text, such as "(sum_w_cz ", so that the numbers
    // printed after it need not be fixed here.
    EXPECT_NE(r.err.find("lodex_merge: " + want), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(m));
    EXPECT_FALSE(std::filesystem::exists(m + ".json"));
    // A refusal may come after the merge has begun to write, so the folder must not keep a file
    // with .tmp. in its name either.
    for (const auto& e : std::filesystem::directory_iterator(dir.file(""))) {
      EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
    }
  }
}

TEST_F(Merge, PartialRunsOnlyWhenAllowedAndSaidSo) {
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook"), m = tmp.file("m.hbook");
  make_run(a, 1, 10, 11, 100);
  RunSummary sb = make_run(b, 101, 4, 12, 100);
  sb.status = k_status_interrupted;
  sb.status_detail = "interrupted after 40 of 100 events";
  // The count in the sums has to follow the processed count. The four rows and their weight sums
  // stay valid, since events that store no muon add only to the number of events.
  sb.processed = sb.sums.events = 40;
  write_summary_file(summary_path_of(b), sb);
  // The refused merge leaves no output behind, which is why the next one can use the same name m.
  // An existing output would be refused.
  EXPECT_EQ(merge({m, {a, b}, false}).status, 1);
  const Captured c = merge({m, {a, b}, true});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("merging interrupted run " + b + ": interrupted after 40 of 100 events (40 of 100 events)"),
            std::string::npos)
      << c.err;
  const RunSummary got = read_summary_file(m + ".json");
  // One partial run makes the whole merge interrupted. It keeps both counts: 100 + 40 events
  // processed of 100 + 100 requested.
  EXPECT_EQ(got.status, "interrupted");
  EXPECT_EQ(got.processed, 140);
  EXPECT_EQ(got.requested, 200);
  EXPECT_EQ(got.sums.events, 140);
}

TEST_F(Merge, RunsWithoutAGaussianSeedAreMergedWithAWarning) {
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook"), c = tmp.file("c.hbook");
  const std::string m = tmp.file("m.hbook"), old = tmp.file("old.hbook");
  make_run(a, 1, 10, 11, 100);
  make_run(b, 101, 10, 12, 100, false);
  make_run(c, 201, 10, 13, 100, false);
  const Captured r = merge({m, {a, b, c}, false});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning counts the runs without a Gaussian seed and names the first of them in input
  // order, here b, not c.
  EXPECT_NE(r.err.find("lodex_merge: warning: 2 of 3 runs (the first " + b + ") hold events without an MS_SEED"),
            std::string::npos)
      << r.err;
  const RunSummary got = read_summary_file(m + ".json");
  EXPECT_EQ(got.ms_seeds, (std::vector<std::int64_t>{11}));
  // The keyword is kept as null because one of the runs had an MS_SEED and the others had none.
  // When no run has one, as in the next merge, the key is left out altogether.
  EXPECT_TRUE(got.parameters["MS_SEED"].is_null());
  // Older runs alone: no Gaussian seed anywhere, no MS_SEED in the merge.
  ASSERT_EQ(merge({old, {b, c}, false}).status, 0);
  const Json j = summary_json(read_summary_file(old + ".json"));
  EXPECT_FALSE(j.contains("ms_seeds"));
  EXPECT_FALSE(j["parameters"].contains("MS_SEED"));
  // A merge of merges still sees every run's seed.
  const std::string d = tmp.file("d.hbook"), mm = tmp.file("mm.hbook");
  make_run(d, 301, 10, 14, 100);
  const Captured again = merge({mm, {m, d}, false});
  ASSERT_EQ(again.status, 0) << again.err;
  // The earlier merge m counts as one run, although two of its three inputs had no MS_SEED. Its
  // summary has to carry that fact on for the warning to appear again.
  EXPECT_NE(again.err.find("warning: 1 of 2 runs (the first " + m + ")"), std::string::npos) << again.err;
  EXPECT_EQ(read_summary_file(mm + ".json").ms_seeds, (std::vector<std::int64_t>{11, 14}));
}

TEST_F(Merge, MissingSummaryOrExistingOutputIsRefused) {
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook"), m = tmp.file("m.hbook");
  make_run(a, 1, 10, 11, 100);
  make_run(b, 101, 10, 12, 100);
  std::filesystem::remove(b + ".json");
  Captured c = merge({m, {a, b}, false});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find(b + ": no usable run summary: cannot open run summary " + b + ".json"), std::string::npos)
      << c.err;
  // Makes b whole again, summary included, so that the existing output is the only reason left for
  // the second refusal.
  make_run(b, 101, 10, 12, 100);
  // An empty file is enough: the output is refused because the name is taken, whatever the file
  // holds.
  std::FILE* f = std::fopen(m.c_str(), "w");
  std::fclose(f);
  c = merge({m, {a, b}, false});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find(m + " exists"), std::string::npos) << c.err;
}

// Rows past the RZ quota of one file go on in a numbered file, none lost or
// repeated.  (About 2.6 million rows, 300 MB of scratch files.)
TEST_F(Merge, RowsBeyondTheFileQuotaGoOnInNumberedFiles) {
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook"), m = tmp.file("m.hbook");
  constexpr std::uint32_t k_rows = 1300000;
  std::vector<std::string> inputs;
  for (auto [path, first, seed] : {std::tuple{a, 1u, 1}, {b, k_rows + 1, 2}}) {
    // The events argument is k_rows although only one row is written. Requested and processed thus
    // already agree with the count put into the sums below.
    RunSummary s = make_run(path, first, 1, seed, k_rows);  // summary fields; rows rewritten below
    RunSums sums;
    sums.flux_per_weight = s.sums.flux_per_weight;
    sums.events = k_rows;
    // The sums are built while the rows are written, so 1.3 million rows need not be held in
    // memory. File a gets rows 1 to 1300000 and file b goes on from 1300001, so row n of the
    // merge, counted from 1, is generated_row(n).
    ASSERT_GE(test::write_ntuple(path, k_rows,
                                 [&, first = first](std::int64_t i, Parent& r) {
                                   r = test::generated_row(first + static_cast<std::uint32_t>(i));
                                   sums.add_stored(static_cast<double>(r.nt_weight), static_cast<double>(r.nt_dir[2]),
                                                   static_cast<double>(r.nt_emu));
                                 }),
              0);
    s.rows = k_rows;
    s.sums = sums;
    // The checksum from make_run belongs to the one-row file that was just replaced. Kept, it
    // would have the run refused as not the ntuple of its summary.
    s.ntuple_sha256 = ntuple_checksum(path);
    write_summary_file(summary_path_of(path), s);
  }
  const Captured c = merge({m, {a, b}, false});
  ASSERT_EQ(c.status, 0) << c.err;
  const std::string second = merged_part_name(m, 2);
  EXPECT_NE(c.err.find("the rows go on in " + second), std::string::npos) << c.err;
  // The count in the message leaves out the file named as output, so two files in all are reported
  // as 1 numbered file.
  EXPECT_NE(c.out.find("and 1 numbered files after it"), std::string::npos) << c.out;
  NtupleReader first_part(m), second_part(second);
  // The totals show that no row is lost or doubled overall, and the rows on both sides of the
  // break show that the order holds there. Were the first file to end at row 2000000, its last row
  // would have to be generated_row(2000000) and the second file would begin with
  // generated_row(2000001).
  EXPECT_EQ(first_part.rows() + second_part.rows(), 2 * k_rows);
  EXPECT_GT(second_part.rows(), 0);
  // The first row of the second file is the row after the last of the first.
  Parent row, last{};
  while (first_part.next(row)) last = row;
  const Parent want_last = test::generated_row(static_cast<std::uint32_t>(first_part.rows()));
  EXPECT_EQ(std::memcmp(&last, &want_last, sizeof(Parent)), 0);
  ASSERT_TRUE(second_part.next(row));
  const Parent want_next = test::generated_row(static_cast<std::uint32_t>(first_part.rows()) + 1);
  EXPECT_EQ(std::memcmp(&row, &want_next, sizeof(Parent)), 0);
  const RunSummary got = read_summary_file(m + ".json");
  EXPECT_EQ(got.rows, 2 * k_rows);
  EXPECT_EQ(got.ntuple_files, (std::vector<std::string>{m, second}));
}

// Values the physics of both runs leaves unused may differ; the merged
// summary lists the values merged where they differ.
TEST_F(Merge, ValuesThePhysicsDoesNotUseMayDiffer) {
  // Each case sets shared_key alike in both runs and gives key two values; merges says whether the
  // shared setting makes key irrelevant. DEPTH 1000 and 2000 merge under a SLANT_MAP, which takes
  // the place of the depth, but are refused when SLANT_MAP is empty.
  struct Case {
    const char* what;
    const char* shared_key;  // set alike in both runs
    Json shared;
    const char* key;         // differs between them
    Json a, b;
    bool merges;
  } cases[] = {
      {"depth under a slant map", "SLANT_MAP", "site.map", "DEPTH", 1000.0, 2000.0, true},
      {"gamma under a surface table", "SURFACE_TABLE", "site.tab", "CS_GAMMA", 2.7, 2.5, true},
      {"model under a surface table", "SURFACE_TABLE", "site.tab", "MODEL", 0, 1, true},
      {"rc under model 1", "MODEL", 1, "CS_RC", 0.0, 0.5, true},
      {"rc under model 0", "MODEL", 0, "CS_RC", 0.0, 0.5, false},
      {"gamma without a table", "SURFACE_TABLE", "", "CS_GAMMA", 2.7, 2.5, false},
      {"depth without a map", "SLANT_MAP", "", "DEPTH", 1000.0, 2000.0, false},
      {"the surface draw", "MODEL", 0, "SAMPLING", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string a = dir.file("a.hbook"), b = dir.file("b.hbook"), m = dir.file("m.hbook");
    for (auto [path, first, seed, value] : {std::tuple{a, 1u, 11, c.a}, {b, 101u, 12, c.b}}) {
      RunSummary s = make_run(path, first, 10, seed, 100);
      s.parameters[c.shared_key] = c.shared;
      // The same site file under another name in the second run.
      if (c.shared.is_string() && !c.shared.get<std::string>().empty() && path == b) {
        // "site.map" in the first run becomes "copy/site.map" in the second, and the merge is
        // still expected to succeed, so the name of a site file does not count as physics.
        s.parameters[c.shared_key] = "copy/" + c.shared.get<std::string>();
      }
      s.parameters[c.key] = value;
      write_summary_file(summary_path_of(path), s);
    }
    const Captured r = merge({m, {a, b}, false});
    EXPECT_EQ(r.status, c.merges ? 0 : 1) << r.err;
    if (!c.merges) {
      // The space after the key ends the match at the whole keyword, so a longer keyword that
      // begins the same way does not pass.
      EXPECT_NE(r.err.find("differ in physics (" + std::string(c.key) + " "), std::string::npos) << r.err;
      continue;
    }
    const RunSummary got = read_summary_file(m + ".json");
    // Where the inputs differ in an unused value the merged parameter becomes a list in input
    // order, for example [1000.0, 2000.0] for DEPTH.
    EXPECT_EQ(got.parameters[c.key], Json::array({c.a, c.b}));
    // The merge merges again with a run of either value.
    const std::string d = dir.file("d.hbook");
    RunSummary sd = make_run(d, 201, 5, 13, 100);
    // d takes over all parameters of b, the MS_SEED 12 among them, while its own seeds and
    // ms_seeds stay at 13. The merge below has to succeed, so it relies on seeds being compared
    // through those lists.
    sd.parameters = read_summary_file(b + ".json").parameters;
    write_summary_file(summary_path_of(d), sd);
    const Captured again = merge({dir.file("all.hbook"), {m, d}, false});
    EXPECT_EQ(again.status, 0) << again.err;
    // The value of d is already in the list of m, so it is not added a second time and the list
    // keeps its two entries.
    EXPECT_EQ(read_summary_file(dir.file("all.hbook.json")).parameters[c.key], Json::array({c.a, c.b}));
  }
}

TEST_F(Merge, SummaryWithoutNtupleChecksumIsMergedWithANote) {
  const std::string a = tmp.file("a.hbook"), b = tmp.file("b.hbook"), m = tmp.file("m.hbook");
  make_run(a, 1, 10, 11, 100);
  RunSummary sb = make_run(b, 101, 10, 12, 100);
  sb.ntuple_sha256.clear();  // as earlier versions wrote it
  write_summary_file(summary_path_of(b), sb);
  EXPECT_FALSE(read_summary_file(b + ".json").ntuple_sha256.size());
  const Captured c = merge({m, {a, b}, false});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("note: the summary of " + b + " records no checksum of its ntuple"), std::string::npos)
      << c.err;
  // The merged summary records the checksum of the merged ntuple.
  const RunSummary got = read_summary_file(m + ".json");
  // One file holds all 20 rows, so its checksum stands in ntuple_sha256 and the list for several
  // files stays empty.
  EXPECT_EQ(got.ntuple_sha256, ntuple_checksum(m));
  EXPECT_TRUE(got.ntuple_files_sha256.empty());
}

TEST_F(Merge, ExistingNumberedFileStopRequestAndUnrecordableNamesLeaveNothing) {
  struct Case {
    const char* what;
    // Called once both runs exist and before the folder is listed, so a file it creates belongs to
    // the state that the merge must leave unchanged.
    std::function<MergeRequest(TempDir&, const std::string& a, const std::string& b)> setup;
    int status;
    const char* message;
  } cases[] = {
      {"numbered file of an earlier merge",
       [](TempDir& d, const std::string& a, const std::string& b) {
         // The 2010 rows of this merge fit into one file, yet an old m_2.hbook stops it. Left
         // beside a new m.hbook it would look like the continuation of its rows.
         std::FILE* f = std::fopen(d.file("m_2.hbook").c_str(), "w");
         std::fputs("earlier rows", f);
         std::fclose(f);
         return MergeRequest{d.file("m.hbook"), {a, b}, false};
       },
       1, "m_2.hbook exists; remove it or choose another --output"},
      {"stop requested",
       [](TempDir& d, const std::string& a, const std::string& b) {
         // The request is state of the whole process, and run_merge finds it set when it starts.
         // The expected status is 128 plus the signal number, 130 for SIGINT.
         request_stop(SIGINT);
         return MergeRequest{d.file("m.hbook"), {a, b}, false};
       },
       128 + SIGINT, "interrupted by SIGINT; nothing written"},
      {"output name not UTF-8",
       [](TempDir& d, const std::string& a, const std::string& b) {
         // The byte 0xE9 would open a three-byte UTF-8 sequence, but the '.' after it cannot
         // continue one. The same '.' ends the hexadecimal escape in the source.
         return MergeRequest{d.file("m\xE9.hbook"), {a, b}, false};
       },
       1, "is not valid UTF-8 (byte 0xE9 at position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string a = dir.file("a.hbook"), b = dir.file("b.hbook");
    make_run(a, 1, 10, 11, 100);
    make_run(b, 101, 2000, 12, 4000);
    const auto listing = [&] {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.file(""))) names.push_back(e.path().string());
      // The directory iterator gives names in no fixed order, so two listings can only be compared
      // once sorted.
      std::sort(names.begin(), names.end());
      return names;
    };
    const MergeRequest req = c.setup(dir, a, b);
    const std::vector<std::string> before = listing();
    const Captured r = merge(req);
    // Clears the stop request before the checks and for every case. Otherwise the next merge in
    // this process would also end as interrupted.
    request_stop(0);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(listing(), before);
  }
}

// The same events reach the merge twice in forms the plain comparison of
// seeds does not see: seeds RANLUX takes alike, a copied ntuple under
// another seed, an MS_SEED that is RANMAR's default state; and an output
// that is one of the inputs.  Each is refused, naming both files; what
// merely looks alike (empty ntuples, other MS_SEEDs) merges.
TEST_F(Merge, SameEventsInOtherFormsAreRefused) {
  // Rewrites the summary of run `path` with its seed replaced.
  const auto reseed = [](const std::string& path, std::int64_t seed) {
    RunSummary s = read_summary_file(summary_path_of(path));
    // Both records of the seed are replaced together, while the parameters keep the ISEED the run
    // was made with.
    s.seed = seed;
    s.seeds = {seed};
    write_summary_file(summary_path_of(path), s);
  };
  // The seed cases rest on how RANLUX reads a seed: 0 and negative values count as its default
  // 314159265, and 2147483564 wraps round to 1 (2147483564 - 2147483563). 2147483562 stays as it
  // is, so it differs from 1 and those runs merge.
  struct Case {
    const char* what;
    // Makes runs A and B (A: 10 rows, seed 11, MS_SEED 11; B: 20 rows, seed
    // 12, MS_SEED 12 before the change) and returns the output name.
    std::function<std::string(const std::string& a, const std::string& b, const std::string& m)> setup;
    const char* message;  // empty: merged
  } cases[] = {
      {"ISEED 0 and -7", [&](auto& a, auto& b, auto& m) { reseed(a, 0); reseed(b, -7); return m; },
       "{A} and {B} share the seed 314159265"},
      {"no ISEED line and -1",
       [&](auto& a, auto& b, auto& m) { reseed(a, 314159265); reseed(b, -1); return m; },
       "{A} and {B} share the seed 314159265"},
      {"ISEED 1 and 2147483564", [&](auto& a, auto& b, auto& m) { reseed(a, 1); reseed(b, 2147483564); return m; },
       "{A} and {B} share the seed 1"},
      {"ISEED 2147483562 and 1, the largest and the least",
       [&](auto& a, auto& b, auto& m) { reseed(a, 2147483562); reseed(b, 1); return m; }, ""},
      {"a copy of the ntuple under another seed",
       [&](auto& a, auto& b, auto& m) {
         std::filesystem::copy_file(a, b, std::filesystem::copy_options::overwrite_existing);
         std::filesystem::copy_file(a + ".json", b + ".json", std::filesystem::copy_options::overwrite_existing);
         reseed(b, 12);
         RunSummary s = read_summary_file(b + ".json");
         // The copied summary still has the MS_SEED 11 of A. Without this change the runs would
         // also share a Gaussian seed, and the case would not show that the checksum alone gives
         // the copy away.
         s.ms_seeds = {12};
         write_summary_file(b + ".json", s);
         return m;
       },
       "{A} and {B} hold the same ntuple (SHA-256 sha256:"},
      {"empty ntuples told apart by their seeds",
       [&](auto& a, auto& b, auto& m) {
         make_run(a, 1, 0, 11, 100);
         make_run(b, 1, 0, 12, 100);
         // Makes sure the case tests what it claims: the two files do have the same checksum, and
         // still merge because without rows there are no events to count twice.
         EXPECT_EQ(ntuple_checksum(a), ntuple_checksum(b));
         return m;
       },
       ""},
      {"MS_SEED 54217137 and no MS_SEED",
       [&](auto& a, auto& b, auto& m) {
         make_run(a, 1, 10, 54217137, 100);
         make_run(b, 101, 20, 12, 100, false);
         return m;
       },
       "the MS_SEED 54217137 of {A} is RANMAR's default state, the state of the events without an MS_SEED in {B}"},
      {"no MS_SEED and MS_SEED 54217137",
       [&](auto& a, auto& b, auto& m) {
         // The previous case with the roles swapped: the run with the seed now comes second, and
         // the message must still name it first.
         make_run(a, 1, 10, 11, 100, false);
         make_run(b, 101, 20, 54217137, 100);
         return m;
       },
       "the MS_SEED 54217137 of {B} is RANMAR's default state, the state of the events without an MS_SEED in {A}"},
      {"MS_SEED 54217137 and another MS_SEED",
       [&](auto& a, auto&, auto& m) {
         // B keeps its own MS_SEED 12, so no run holds events drawn from the default state and the
         // seed 54217137 is as good as any other.
         make_run(a, 1, 10, 54217137, 100);
         return m;
       },
       ""},
      {"output is an input", [](auto& a, auto&, auto&) { return a; },
       "the output {A} is {A}, which the merge reads; choose another --output"},
      {"output is an input's summary", [](auto& a, auto&, auto&) { return a + ".json"; },
       "the output {A}.json is {A}.json, which the merge reads"},
      {"output beside an input through ..",
       [](auto&, auto& b, auto&) {
         // Spells the path of B by a detour, for example /t/x/../x/B for /t/x/B. The strings
         // differ but the file is the same, so comparing names as text would miss it.
         const std::filesystem::path p(b);
         return (p.parent_path() / ".." / p.parent_path().filename() / p.filename()).string();
       },
       " is {B}, which the merge reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string a = dir.file("A"), b = dir.file("B"), m = dir.file("m.hbook");
    make_run(a, 1, 10, 11, 100);
    make_run(b, 101, 20, 12, 100);
    const std::string output = c.setup(a, b, m);
    // Taken after setup, which may have written A again. The comparison at the end shows that
    // naming an input as the output did not overwrite it or its summary.
    const auto a_bytes = test::file_bytes(a), a_summary = test::file_bytes(a + ".json");
    const Captured r = merge({output, {a, b}, false});
    std::string want = c.message;  // {A} and {B} stand for the files
    for (auto [mark, path] : {std::pair{"{A}", a}, {"{B}", b}}) {
      for (auto p = want.find(mark); p != std::string::npos; p = want.find(mark)) want.replace(p, 3, path);
    }
    // An empty text would be found in any output, so the cases that merge have to be told apart
    // here and are checked by their status alone.
    if (want.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // A message that starts with a space is matched without the program's prefix, because the
    // output path printed before it is the long spelling made in setup.
    EXPECT_NE(r.err.find(want[0] == ' ' ? want : "lodex_merge: " + want), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(m));
    EXPECT_EQ(test::file_bytes(a), a_bytes);
    EXPECT_EQ(test::file_bytes(a + ".json"), a_summary);
  }
}

// The first part keeps the name as given and later ones get their number before the extension, or
// at the end of a name that has none.
TEST(MergedPartName, NumbersBeforeTheExtension) {
  EXPECT_EQ(merged_part_name("out/m.hbook", 1), "out/m.hbook");
  EXPECT_EQ(merged_part_name("out/m.hbook", 2), "out/m_2.hbook");
  EXPECT_EQ(merged_part_name("m", 3), "m_3");
}

}  // namespace
}  // namespace lodex
