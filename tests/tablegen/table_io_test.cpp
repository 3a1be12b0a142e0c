// The fixed-width table files: field format, file layout, a round trip
// through our own reader, and loading through the transport's loader.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "standard_tables.hpp"
#include "tablegen/table_io.hpp"
#include "transport/tables.hpp"

namespace lodex::tablegen {
namespace {

using testing::fresh_directory;
using testing::standard_rock_tables;

// Fields follow one another in a line with no separator, so each text must fill its width exactly:
// 12 characters with 5 decimals for the losses, 15 with 7 for the angles, 14 with 6 for the
// cross-sections.
TEST(FieldFormat, WritesExponentFormRightAligned) {
  struct Case {
    double x;
    FieldFormat f;
    const char* text;
  };
  const Case cases[] = {
      {1.52101e-3, k_eloss_format, " 1.52101E-03"},
      {0.0, k_eloss_format, " 0.00000E+00"},
      {1.0, k_angular_format, "  1.0000000E+00"},
      {-4.95, k_angular_format, " -4.9500000E+00"},
      {3.99234567e-4, k_cross_section_format, "  3.992346E-04"},
      {1e-120, k_cross_section_format, "  0.000000E+00"},  // below 1e-99: zero
  };
  for (const auto& c : cases) EXPECT_EQ(format_field(c.x, c.f), c.text);
  EXPECT_THROW(format_field(std::nan(""), k_eloss_format), std::invalid_argument);
  // Refusing the value matters more than losing it: one character too many would shift every later
  // field of the line, and a reader that cuts by column would take wrong numbers from them.
  EXPECT_THROW(format_field(-1.5e100, k_eloss_format), std::invalid_argument);  // 13 characters
}

TEST(FieldFormat, ReadsFixedWidthNumericFields) {
  struct Case {
    const char* field;
    int decimals;
    double value;
  };
  // These are the input rules of Fortran formatted reading. Without a decimal point the last
  // `decimals` digits are the fraction, so 12345 with 5 gives 0.12345, and 150E1 with 2 gives 1.50
  // * 10 = 15. A written point overrides that count. Blanks inside a field are skipped, a blank
  // field is zero, and the exponent may start with D or with its sign alone.
  const Case cases[] = {
      {" 1.52101E-03", 5, 1.52101e-3}, {"            ", 5, 0.0},      {"  -4.95", 7, -4.95},
      {"   12345", 5, 0.12345},        {" 1.5D+02", 5, 150.0},        {" 1.5-02", 5, 0.015},
      {" 1 . 5 E 2", 5, 150.0},        {"+2.5e0", 5, 2.5},            {"    150E1", 2, 15.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_DOUBLE_EQ(parse_field(c.field, c.decimals), c.value);
  }
  // In turn: no number, an exponent letter without digits, trailing junk, a point without digits,
  // and two signs.
  for (const char* bad : {"  abc", " 1.5E", "1.5E+0x", " . ", "--1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_field(bad, 5), std::invalid_argument);
  }
}

// getline drops the line ends and gives no extra entry after a final newline, so an empty last
// element means that the file really ends in a blank line. The line counts below rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A table set whose every value tells where it stands.
TableSet labelled_tables() {
  TableSet t;
  for (int c = 1; c <= k_loss_columns; ++c)
    for (int i = 1; i <= k_loss_nodes; ++i) t.emulo(i, c) = c + 1e-3 * i;
  // The index steps do not overlap: i adds at most 100 * 1e-5 = 0.001, less than one step of j.
  // cs2(100, 2, 3) is 3.021, and six decimals keep neighbouring nodes apart in the file.
  for (int k = 1; k <= k_n_processes; ++k)
    for (int j = 1; j <= k_energy_nodes; ++j)
      for (int i = 1; i <= k_v_nodes; ++i) t.cs2(i, j, k) = k + 1e-2 * j + 1e-5 * i;
  // The three axes take separate hundreds, so a value from the wrong axis shows at once in the
  // angular stream.
  for (int k = 1; k <= k_angle_energy_nodes; ++k) t.ema[k - 1] = 100 + k;
  for (int m = 1; m <= k_angle_v_nodes; ++m) t.va[m - 1] = 200 + m;
  for (int a = 1; a <= k_angle_nodes; ++a) t.anga[a - 1] = 300 + a;
  for (int k = 1; k <= k_angle_energy_nodes; ++k)
    for (int m = 1; m <= k_angle_v_nodes; ++m)
      for (int a = 1; a <= k_angle_nodes; ++a) t.dang(a, m, k) = 1e-2 * k + 1e-4 * m + 1e-7 * a;
  return t;
}

std::string field(double x, FieldFormat f) { return format_field(x, f); }

TEST(FileLayout, LossFileGroupsOfEighteenLines) {
  const TableSet t = labelled_tables();
  std::ostringstream out;
  write_eloss(out, t);
  const auto lines = lines_of(out.str());
  // 81 nodes at five a line fill 16 lines and leave one value on a 17th; a blank line makes 18,
  // times 6 columns is 108. Node 80 is the fifth field of the 16th line, at column 4 * 12 = 48.
  ASSERT_EQ(lines.size(), 108u);
  for (int c = 1; c <= k_loss_columns; ++c) {
    const std::size_t first = static_cast<std::size_t>(18 * (c - 1));
    EXPECT_EQ(lines[first].substr(0, 12), field(t.emulo(1, c), k_eloss_format));
    EXPECT_EQ(lines[first + 15].substr(48, 12), field(t.emulo(80, c), k_eloss_format));
    EXPECT_EQ(lines[first + 16], field(t.emulo(81, c), k_eloss_format));
    EXPECT_EQ(lines[first + 17], "");
  }
}

TEST(FileLayout, AngularFileIsOneStreamOfFiveFieldLines) {
  const TableSet t = labelled_tables();
  std::ostringstream out;
  write_angular(out, t);
  const auto lines = lines_of(out.str());
  // 61 + 30 + 50 axis values and 61 * 30 * 50 = 91500 angles make 91641 fields, hence 18328 full
  // lines and a last one with a single field.
  ASSERT_EQ(lines.size(), 18329u);
  const auto f = [](double x) { return field(x, k_angular_format); };
  // No line break separates the arrays. Line index 12 starts at field 60, which is the last
  // energy, and goes straight on into the v axis; index 18 and index 28 cross the next two borders
  // in the same way. Within dang the angle index runs fastest.
  EXPECT_EQ(lines[12], f(t.ema[60]) + f(t.va[0]) + f(t.va[1]) + f(t.va[2]) + f(t.va[3]));
  EXPECT_EQ(lines[18], f(t.va[29]) + f(t.anga[0]) + f(t.anga[1]) + f(t.anga[2]) + f(t.anga[3]));
  EXPECT_EQ(lines[28], f(t.anga[49]) + f(t.dang(1, 1, 1)) + f(t.dang(2, 1, 1)) +
                           f(t.dang(3, 1, 1)) + f(t.dang(4, 1, 1)));
  EXPECT_EQ(lines.back(), f(t.dang(50, 30, 61)));
}

TEST(FileLayout, CrossSectionBlocksStartWhereExpected) {
  const TableSet t = labelled_tables();
  std::ostringstream out;
  write_cross_sections(out, t);
  const auto lines = lines_of(out.str());
  // 100 nodes fill 20 lines, and a blank one makes 21 per energy. 71 energies take 1491 lines and
  // a second blank line closes the process: 1492, times 4 is 5968.
  ASSERT_EQ(lines.size(), 5968u);
  for (int k = 1; k <= k_n_processes; ++k) {
    for (int j : {1, 2, 71}) {
      const std::size_t first = static_cast<std::size_t>(1492 * (k - 1) + 21 * (j - 1));
      SCOPED_TRACE("k " + std::to_string(k) + " j " + std::to_string(j));
      EXPECT_EQ(lines[first].substr(0, 14), field(t.cs2(1, j, k), k_cross_section_format));
      EXPECT_EQ(lines[first + 19].substr(56, 14), field(t.cs2(100, j, k), k_cross_section_format));
      EXPECT_EQ(lines[first + 20], "");
    }
    EXPECT_EQ(lines[static_cast<std::size_t>(1492 * k - 1)], "");
  }
}

// |read - written| within half a unit of the last written digit, plus the
// rounding to single precision when a loader stores floats.
void expect_written_precision(double read, double computed, FieldFormat f, double extra) {
  // The mantissa is at least 1, so half a unit of its last digit is at most 0.5 * 10^-d of the
  // value. For 1.52101E-03 the rounding is up to 5e-9 and the bound 7.6e-9. A computed zero has
  // bound zero and must be read back as exactly zero.
  const double bound = (0.5 * std::pow(10.0, -f.d) + extra) * std::abs(computed);
  ASSERT_NEAR(read, computed, bound) << "computed " << computed;
}

TEST(RoundTrip, OwnReaderGivesBackTheComputedValues) {
  const TableSet& t = standard_rock_tables();
  const auto dir = fresh_directory("round_trip");
  write_tables(t, dir);
  const TableSet back = read_tables(dir);
  for (std::size_t n = 0; n < t.emulo_data.size(); ++n)
    expect_written_precision(back.emulo_data[n], t.emulo_data[n], k_eloss_format, 1e-15);
  for (std::size_t n = 0; n < t.cs2_data.size(); ++n)
    expect_written_precision(back.cs2_data[n], t.cs2_data[n], k_cross_section_format, 1e-15);
  // Each pair holds pointers, the values read first and the computed ones second, so the arrays
  // are not copied.
  for (auto [a, b] : {std::pair{&back.ema, &t.ema}, {&back.va, &t.va}, {&back.anga, &t.anga},
                      {&back.dang_data, &t.dang_data}})
    for (std::size_t n = 0; n < a->size(); ++n)
      expect_written_precision((*a)[n], (*b)[n], k_angular_format, 1e-15);
  std::filesystem::remove_all(dir);
}

TEST(RoundTrip, ReaderReportsTruncatedAndMalformedFiles) {
  std::ostringstream out;
  write_eloss(out, labelled_tables());
  const std::string text = out.str();
  TableSet t;
  std::istringstream truncated(text.substr(0, text.size() / 2));
  EXPECT_THROW(read_eloss(truncated, t), InputError);
  std::string broken = text;
  // Three characters replace three, so the line keeps its length and only this field is malformed.
  broken.replace(12 * 2, 3, "x.y");  // line 1, field 3
  std::istringstream malformed(broken);
  // A plain EXPECT_THROW could not look at the message, which must name the line. An exception of
  // another type is not caught here and fails the test.
  try {
    read_eloss(malformed, t);
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
  }
}

// The transport's loader reads the files and reproduces every computed value
// to the written precision; its normalised cross-section columns end in 1.
TEST(TransportLoader, LoadsTheWrittenFiles) {
  const TableSet& t = standard_rock_tables();
  const auto dir = fresh_directory("loader");
  write_tables(t, dir);
  auto s = std::make_unique<Sig>();
  auto c = std::make_unique<Coenlo>();
  auto a = std::make_unique<Ang>();
  load_tables(dir, *s, *c, *a);
  // Half a unit in the last place of a float is 2^-24 = 5.96e-8 relative. It hardly counts beside
  // the 5e-6 of the loss format, but exceeds the 5e-8 of the angular one, so without it correct
  // angles could fail.
  constexpr double k_float = 6e-8;  // rounding to single precision
  for (int col = 1; col <= k_loss_columns; ++col)
    for (int i = 1; i <= k_loss_nodes; ++i)
      expect_written_precision(c->emulo(i, col), t.emulo(i, col), k_eloss_format, k_float);
  for (int k = 1; k <= k_n_processes; ++k) {
    for (int j = 1; j <= k_energy_nodes; ++j) {
      for (int i = 1; i <= k_v_nodes; ++i)
        expect_written_precision(s->cs2(i, j, k), t.cs2(i, j, k), k_cross_section_format, k_float);
      // Node 1 is v = 1 and the sum runs down in v to the cut, so the normalised column rises with
      // i and must be exactly 1 at the cut. Equal neighbours are allowed: knock-on at 10 GeV, for
      // one, has no cross-section above v = 0.5.
      ASSERT_EQ(s->cs1(k_v_node_cut, j, k), 1.0f) << "k " << k << " j " << j;
      for (int i = 2; i <= k_v_node_cut; ++i) ASSERT_GE(s->cs1(i, j, k), s->cs1(i - 1, j, k));
    }
  }
  for (int k = 1; k <= k_angle_energy_nodes; ++k) {
    EXPECT_NEAR(a->ema(k), t.ema[k - 1], 1e-6);
    for (int m = 1; m <= k_angle_v_nodes; ++m)
      for (int g = 1; g <= k_angle_nodes; ++g)
        expect_written_precision(a->dang(g, m, k), t.dang(g, m, k), k_angular_format, k_float);
  }
  for (int g = 1; g <= k_angle_nodes; ++g) EXPECT_NEAR(a->anga(g), t.anga[g - 1], 1e-6);
  // The loader's energy and v grids are the generator's.
  for (int i = 1; i <= k_loss_nodes; ++i)
    EXPECT_NEAR(c->emc(i), std::log10(loss_node_energy(i)), 1e-6);
  // The loader keeps log10 v, with 20 nodes to a decade: -1 at node 21, -2 at node 41. The
  // tolerance is absolute because the logarithm is zero at node 1, where a relative one would
  // vanish.
  for (int i = 1; i <= k_v_nodes; ++i) EXPECT_NEAR(s->v2(i), std::log10(v_node(i)), 1e-6);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lodex::tablegen
