// alpha_T in the run summary: its three sums come back exactly, a summary
// written before they were kept is read and says alpha_T is not available,
// one that gives only some of them is refused naming the key; the remarks
// under the printed value follow the site and the spectrum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/command_file.hpp"
#include "results/alpha_t_remarks.hpp"
#include "results/run_summary.hpp"

namespace fs = std::filesystem;

namespace lodex {
namespace {

RunSummary sample() {
  RunSummary s;
  s.program = "lodex_cosmic";
  s.version = "v1";
  s.status = k_status_complete;
  s.status_detail = "all 10 events processed";
  s.requested = s.processed = 10;
  s.rows = 2;
  s.has_seed = true;
  s.seed = 7;
  s.seeds = {7};
  s.parameters = parameters_json(parse_command_text("N_RHO 2.65\nDEPTH 792.45\nEVENTS 10\n", "t"));
  s.sums.flux_per_weight = 3.4873470664024355;
  s.sums.events = 10;
  s.sums.add_stored(1e-6, 0.9, 300.0);
  s.sums.add_alpha(1e-6, 0.1 + 0.7);
  s.sums.add_stored(3e-6, 0.7, 30.0);
  s.sums.add_alpha(3e-6, 1.0 / 3.0);
  s.start = s.end = "2026-12-19T00:00:00Z";
  return s;
}

TEST(AlphaTSummary, SumsComeBackExactlyAndOlderSummariesAreRead) {
  const RunSummary s = sample();
  const Json j = summary_json(s);
  ASSERT_TRUE(j.at("estimates").at("alpha_T").is_object());
  EXPECT_EQ(j.at("estimates").at("alpha_T").at("value").get<double>(), run_estimates(s.sums).alpha_t.value);
  const RunSummary r = summary_from_json(Json::parse(j.dump()), "run.hbook.json");
  EXPECT_TRUE(r.sums.has_alpha);
  for (auto m : {&RunSums::swa, &RunSums::sw2a, &RunSums::sw2a2}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.sums.*m), std::bit_cast<std::uint64_t>(s.sums.*m));
  }

  // As an earlier version wrote it: no sums of a, no alpha_T.
  Json older = j;
  for (const char* key : {"sum_w_a", "sum_w2_a", "sum_w2_a2"}) older["sums"].erase(key);
  older["estimates"].erase("alpha_T");
  older["estimates"].erase("alpha_T_remarks");
  const RunSummary o = summary_from_json(older, "old.hbook.json");
  EXPECT_FALSE(o.sums.has_alpha);
  EXPECT_EQ(o.sums.sw, s.sums.sw);
  const Json again = summary_json(o);  // a merge of it writes no made-up alpha_T
  EXPECT_FALSE(again.at("sums").contains("sum_w_a"));
  EXPECT_TRUE(again.at("estimates").at("alpha_T").is_null());

  Json partial = j;
  partial["sums"].erase("sum_w2_a2");
  try {
    summary_from_json(partial, "partial.hbook.json");
    FAIL() << "a summary with only some of the sums of a was read";
  } catch (const SummaryError& e) {
    EXPECT_NE(std::string(e.what()).find("partial.hbook.json: key 'sums.sum_w_a'"), std::string::npos) << e.what();
  }
  Json negative = j;
  negative["sums"]["sum_w2_a2"] = -1.0;
  EXPECT_THROW(summary_from_json(negative, "negative.hbook.json"), SummaryError);

  // The sums of the horizontal-surface weighting of the energy likewise:
  // kept exactly, absent from an older summary, refused when partial.
  EXPECT_TRUE(r.sums.has_horizontal_energy);
  for (auto m : {&RunSums::swce, &RunSums::swc2e, &RunSums::swc2e2}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.sums.*m), std::bit_cast<std::uint64_t>(s.sums.*m));
  }
  EXPECT_EQ(j.at("estimates").at("mean_energy_horizontal").at("value").get<double>(),
            run_estimates(s.sums).mean_energy_horizontal.value);
  Json before = j;
  for (const char* key : {"sum_w_cz_E", "sum_w_cz_2_E", "sum_w_cz_2_E2"}) before["sums"].erase(key);
  const RunSummary b = summary_from_json(before, "before.hbook.json");
  EXPECT_FALSE(b.sums.has_horizontal_energy);
  EXPECT_TRUE(summary_json(b).at("estimates").at("mean_energy_horizontal").is_null());
  before["sums"]["sum_w_cz_E"] = 1.0;
  EXPECT_THROW(summary_from_json(before, "partial.hbook.json"), SummaryError);
}

TEST(AlphaTSummary, RemarksFollowTheSiteAndTheSpectrum) {
  struct Case {
    const char* commands;
    bool valid;
    std::vector<std::string> contains;
  } cases[] = {
      {"N_RHO 2.65\nDEPTH 792.45\nMODEL 0\n", true, {}},
      {"N_RHO 2.65\nDEPTH 30\nMODEL 0\n", false, {"NOT VALID at 79.5 m.w.e."}},
      {"N_RHO 2.65\nDEPTH 792.45\nMODEL 1\n", true, {"MODEL 1: each muon's coefficient is that of Gaisser's"}},
      {"N_RHO 2.65\nDEPTH 792.45\nMODEL 1\nSURFACE_MODEL gccly15\n", true, {}},
      {"N_RHO 2.65\nDEPTH 10\nSURFACE_TABLE 'sky.txt'\n", false, {"NOT VALID", "SURFACE_TABLE: each muon's"}},
      {"N_RHO 2.65\nDEPTH 10\nSLANT_MAP 'map.txt'\n", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    const Json p = parameters_json(parse_command_text(c.commands, "t"));
    EXPECT_EQ(alpha_t_valid(p), c.valid);
    const std::vector<std::string> remarks = alpha_t_remarks(p);
    EXPECT_EQ(remarks.size(), c.contains.size());
    std::string all;
    for (const auto& r : remarks) all += r + "|";
    for (const std::string& want : c.contains) EXPECT_NE(all.find(want), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace lodex
