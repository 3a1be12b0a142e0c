// The part of a run its ntuple holds whole: for a file that kept the first
// rows only, the events before the first row it lacks and the sums of the
// rows it kept, whatever the events between that stored nothing.
#include "run/run_prefix.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lodex {
namespace {

// A run of `events` events in which every third event stores a row; the
// file takes rows up to `file_limit` (as it reports them after each row:
// the quota refuses later rows) and keeps `kept` of them in the end.
struct Outcome {
  std::optional<RowMark> lost;
  std::vector<std::int64_t> row_events;  // event of each row offered
  std::vector<RunSums> sums_before;      // sums before each row
};

Outcome simulate(std::int64_t events, std::int64_t file_limit, std::int64_t kept) {
  RunPrefix prefix(events);
  Outcome o;
  RunSums sums;
  double wt = 0.0;
  for (std::int64_t n = 1; n <= events; ++n) {
    if (n % 3 != 0) continue;
    o.row_events.push_back(n);
    o.sums_before.push_back(sums);
    const auto offered = static_cast<std::int64_t>(o.row_events.size());
    prefix.row_offered(n, sums, wt, 2.0 * wt, offered <= file_limit ? offered : file_limit);
    const double w = 1.0 + static_cast<double>(n % 7);
    sums.add_stored(w, 0.5, 10.0);
    wt += w;
  }
  o.lost = prefix.first_lost(kept);
  return o;
}

TEST(RunPrefix, EndsJustBeforeTheFirstRowTheFileLacks) {
  struct Case {
    const char* what;
    std::int64_t events, file_limit, kept;
    bool whole;
  } cases[] = {
      {"every row kept", 9000, 1 << 30, 3000, true},
      {"write failure, two buffers kept", 9000, 1 << 30, 2016, false},
      {"write failure, nothing kept", 9000, 1 << 30, 0, false},
      {"quota refuses from row 2500", 9000, 2500, 2500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = simulate(c.events, c.file_limit, c.kept);
    ASSERT_EQ(o.lost.has_value(), !c.whole);
    if (c.whole) continue;
    const auto k = static_cast<std::size_t>(c.kept);
    // The prefix ends with the event before the first lost row's event.
    EXPECT_EQ(o.lost->event, o.row_events[k]);
    EXPECT_EQ(o.lost->sums.stored, c.kept);
    EXPECT_EQ(o.lost->sums.sw, o.sums_before[k].sw);
    EXPECT_EQ(o.lost->sums.swe2, o.sums_before[k].swe2);
    EXPECT_EQ(o.lost->wt_e_sum, 2.0 * o.lost->wt_sum);
  }
  // A count of kept rows that no mark records (not a whole buffer) is not
  // guessed at.
  EXPECT_FALSE(simulate(9000, 1 << 30, 2000).lost.has_value());
}

}  // namespace
}  // namespace lodex
