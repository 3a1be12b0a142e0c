// Progress lines of a long run: their content, and when they are written.
#include "run/progress.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace lodex {
namespace {

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

TEST(Progress, LineGivesRateElapsedAndTimeLeft) {
  EXPECT_EQ(progress_text(2500, 10000, 5.0),
            "lodex_cosmic: 2500 of 10000 events (25.0 %), 500 events/s, elapsed 0:00:05, left about 0:00:15");
  EXPECT_EQ(progress_text(1000, 1000000, 3725.0),
            "lodex_cosmic: 1000 of 1000000 events (0.1 %), 0.27 events/s, elapsed 1:02:05, left about 1033:41:15");
  EXPECT_EQ(progress_text(0, 10, 0.0), "lodex_cosmic: 0 of 10 events (0.0 %), 0.00 events/s, elapsed 0:00:00, left about unknown");
}

TEST(Progress, WrittenOnlyWhenEnabledAndDue) {
  std::FILE* f = std::tmpfile();
  ProgressMeter due(1024, true, f, std::chrono::seconds(0));
  due.update(100);  // the clock is read every 256 events only
  EXPECT_EQ(contents(f), "");
  due.update(256);
  EXPECT_NE(contents(f).find("lodex_cosmic: 256 of 1024 events (25.0 %)"), std::string::npos) << contents(f);
  ProgressMeter later(1024, true, f, std::chrono::hours(1));
  ProgressMeter off(1024, false, f, std::chrono::seconds(0));
  const std::string before = contents(f);
  later.update(512);
  off.update(512);
  EXPECT_EQ(contents(f), before);
  std::fclose(f);
}

}  // namespace
}  // namespace lodex
