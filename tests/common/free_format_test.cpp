// Free-format output items and line wrapping.
#include "common/free_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using lodex::ff::integer;
using lodex::ff::real;
using lodex::ff::text;

struct RealCase {
  double value;
  const char* expected;
};

TEST(FreeFormat, RealItems) {
  const RealCase cases[] = {
      {0.0, "  0."},
      {-0.0, " -0."},
      {1.0, "  1."},
      {-2.5, " -2.5"},
      {1000.0, "  1000."},
      {123456789.0, "  123456789."},
      {1234567890.0, "  1.23456789E+09"},
      {1e10, "  1.E+10"},
      {2.7e-4, "  0.00027"},
      {1.5e-5, "  1.5E-05"},
      {0.1f, "  0.100000001"},
      {static_cast<double>(1.1f), "  1.10000002"},
      {1.0 / 3.0, "  0.333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "  NaN"},
      {std::numeric_limits<double>::infinity(), "  Infinity"},
      {-std::numeric_limits<double>::infinity(), " -Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(lodex::free_real_text(c.value), c.expected);
  }
}

struct LineCase {
  const char* name;
  std::string produced;
  std::string expected;
};

TEST(FreeFormat, Lines) {
  const std::string name80 = "run1.hbook" + std::string(70, ' ');
  const LineCase cases[] = {
      {"progress", lodex::free_format_line({text("PROCESSED "), integer(2000), text(" EVENTS.")}),
       " PROCESSED  2000 EVENTS.\n"},
      {"negative integer", lodex::free_format_line({text("N"), integer(-7)}), " N -7\n"},
      {"text after number has no blank",
       lodex::free_format_line({text("COSMIC FLUX = "), real(0.0125), text("/cm-sq/s")}),
       " COSMIC FLUX =   0.0125/cm-sq/s\n"},
      {"label then double",
       lodex::free_format_line({text("Estimated FLUX (g/cm-sq/s):"), real(3.25e-8)}),
       " Estimated FLUX (g/cm-sq/s):  3.25E-08\n"},
      {"quotient 0/0", lodex::free_format_line({text("Estimated mean energy:"), real(0.0 / 0.0)}),
       " Estimated mean energy:  NaN\n"},
      {"80-column name goes to its own line, written whole",
       lodex::free_format_line({text("NTUPLE FILE NAME: "), text(name80)}),
       " NTUPLE FILE NAME: \n " + name80 + "\n"},
      {"number that would reach column 80 starts a new line",
       lodex::free_format_line({text(std::string(66, 'a')), real(1.0 / 3.0)}),
       " " + std::string(66, 'a') + "\n  0.333333333\n"},
      {"number that ends in column 79 stays",
       lodex::free_format_line({text(std::string(65, 'a')), real(1.0 / 3.0)}),
       " " + std::string(65, 'a') + "  0.333333333\n"},
      {"text only line keeps trailing blanks", lodex::free_format_line({text(" Could not make event ntuple! ")}),
       "  Could not make event ntuple! \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.produced, c.expected);
  }
}

}  // namespace
