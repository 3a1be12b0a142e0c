// The facts a slant-depth map's comment lines record: read as
// lodex_overburden writes them, absent where a line is missing or does not
// read as written, and only from the comments before the header.
#include "transport/slant_map_facts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lodex {
namespace {

// The comment lines in the form lodex_overburden writes.
const std::string k_header =
    "# Slant-depth map made by lodex_overburden v1.2-3-gabc from a digital elevation model\n"
    "# model file: tiles/n46 e007.hgt sha256 00ff\n"
    "# model file: tiles/n46e008.hgt sha256 11ee\n"
    "# reference system: WGS 84 / UTM zone 32N (EPSG:32632); to WGS 84 by Inverse of UTM zone 32N, exact\n"
    "# laboratory: latitude 46.50000000 deg, longitude -7.25000000 deg (WGS 84); x 1.0, y 2.0 in the model's system\n"
    "# altitude 990.000 m in the model's vertical datum (--altitude 990), the surface there at 2490.500 m\n"
    "# density 2.65 g/cm3; thickness = rock length x density\n"
    "# frame: +x towards compass bearing 60 deg, +y towards 330 deg (clockwise from true north); azimuth ... "
    "mod 360; x-bearing 60\n"
    "# max thickness 25000 m.w.e.: 17 directions hold that cap, their rock is thicker\n";

// Both passes put a UTF-8 byte order mark before the first comment line, so made_by is found only
// if the mark is skipped. In the CRLF pass a carriage return left on a line would show up in the
// text fields, such as a sha256 of "00ff\r".
TEST(SlantMapFacts, ReadAsLodexOverburdenWritesThem) {
  for (const char* eol : {"", "\r"}) {
    SCOPED_TRACE(eol[0] ? "CRLF" : "LF");
    std::string text = "\xEF\xBB\xBF";
    // Cuts k_header at each newline and joins it again with the ending under test. k_header must
    // end in a newline: without one, find returns npos, next + 1 wraps to 0 and the loop starts
    // over without end.
    for (std::size_t at = 0, next; at < k_header.size(); at = next + 1) {
      next = k_header.find('\n', at);
      text += k_header.substr(at, next - at) + eol + "\n";
    }
    text += "zenith_deg azimuth_deg thickness_mwe\n0 0 4000\n# density 9 g/cm3\n";
    const SlantMapFacts f = slant_map_facts(text);
    EXPECT_EQ(f.made_by, "lodex_overburden v1.2-3-gabc");
    // Fatal on a wrong count, since the lines below index both elements.
    ASSERT_EQ(f.model_files.size(), 2u);
    // The path holds a blank, so it has to run up to the sha256 word and not stop at the first
    // space.
    EXPECT_EQ(f.model_files[0].path, "tiles/n46 e007.hgt");
    EXPECT_EQ(f.model_files[0].sha256, "00ff");
    EXPECT_EQ(f.model_files[1].sha256, "11ee");
    EXPECT_EQ(f.reference_system.substr(0, 30), "WGS 84 / UTM zone 32N (EPSG:32");
    EXPECT_EQ(f.latitude, 46.5);
    EXPECT_EQ(f.longitude, -7.25);
    EXPECT_EQ(f.altitude, 990.0);
    EXPECT_EQ(f.surface_altitude, 2490.5);
    EXPECT_EQ(f.density, 2.65);  // a comment after the header is no fact of it
    EXPECT_EQ(f.x_bearing, 60.0);
    EXPECT_EQ(f.max_thickness, 25000.0);
    EXPECT_EQ(f.capped, 17);
  }
}

// In the third case the lines open as the written ones do but their values fail: "heavy" and
// "north" are no numbers, and 1e999 overflows a double.
TEST(SlantMapFacts, AbsentWhereNotRecorded) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a map made by hand", "# Laboratory X, 2019 survey\ncos_zenith azimuth_deg thickness_mwe\n1 0 100\n"},
      {"facts after the header", "cos_zenith azimuth_deg thickness_mwe\n" + k_header},
      {"numbers that do not read",
       "# density heavy g/cm3\n# laboratory: latitude north deg\n"
       "# max thickness 1e999 m.w.e.: many directions\n# frame: no bearing\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SlantMapFacts f = slant_map_facts(c.text);
    EXPECT_TRUE(f.made_by.empty());
    EXPECT_TRUE(f.model_files.empty());
    // One check for the numeric facts together: a failure names the case through the trace, not
    // the fact that was set.
    EXPECT_FALSE(f.latitude || f.longitude || f.altitude || f.density || f.x_bearing || f.max_thickness || f.capped);
  }
}

}  // namespace
}  // namespace lodex
