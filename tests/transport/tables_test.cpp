// initialize_lodex: the Ew.d field reader, the file layouts, the derived
// grids and cs1, and every load failure with its message.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/errors.hpp"
#include "table_fixture.hpp"
#include "transport/tables.hpp"

namespace lodex {
namespace {

using test::TempDir;

// ---- Field reader ----------------------------------------------------------

struct FieldCase {
  const char* text;
  // Implied decimals, which apply when the text has no point: with d = 1, 15 means 1.5. A written
  // point overrides them.
  int d;
  float expected;
};

TEST(ReadEwField, ReadsTheFortranInputForms) {
  const FieldCase cases[] = {
      {"  1.23456E+00", 5, 1.23456f},
      {"-1.23456E+00", 5, -1.23456f},      // a full field: no blank before it
      {"123456", 5, 1.23456f},             // no point: last d digits are the fraction
      {"  -12345", 5, -0.12345f},
      {"123456E2", 5, 123.456f},           // implied decimals, then the exponent
      {"1.5E+02", 5, 150.0f},
      {"1.5E2", 5, 150.0f},
      {"1.5e-2", 5, 0.015f},
      {"1.5D+02", 5, 150.0f},
      {"1.5d2", 5, 150.0f},
      {"1.5+2", 5, 150.0f},                // exponent as a bare signed integer
      {"1.5-2", 5, 0.015f},
      {"15+1", 1, 15.0f},                  // 1.5 with implied decimal, times 10
      {"            ", 5, 0.0f},           // all blank reads 0
      {"", 5, 0.0f},
      {" 1 2 3.4 5 ", 5, 123.45f},         // blanks ignored anywhere
      {"1.5E 0 2", 5, 150.0f},
      {"+.5", 5, 0.5f},
      {"7.", 5, 7.0f},
      {"0.1", 5, 0.1f},                    // correctly rounded to single
      {"16777217.", 5, 16777216.0f},       // halfway: ties to even
      {"1.0E-60", 5, 0.0f},                // below the single range reads 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field '") + c.text + "'");
    // A start value that no case expects, so a reader that returned true without storing anything
    // would fail.
    float v = -99.0f;
    ASSERT_TRUE(read_ew_field(c.text, c.d, v));
    // Comparing bit patterns demands the exactly rounded float and tells +0 from -0, which ==
    // would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(c.expected));
  }
}

TEST(ReadEwField, RejectsWhatIsNotANumber) {
  // 1e99 is refused because it exceeds the single range, whereas the underflowing 1.0E-60 of the
  // previous test is accepted as 0.
  const char* bad[] = {"abc", "1.2.3", "1.0E", "1.0E+", "1.0E+5x", "+", ".", "-.", "E5",
                       "1,5", "1.0EE5", "1.0E5.0", "1.0E+-5", "1e99", "--1", "NaN"};
  for (const char* text : bad) {
    SCOPED_TRACE(std::string("field '") + text + "'");
    float v = 42.0f;
    EXPECT_FALSE(read_ew_field(text, 5, v));
    EXPECT_EQ(v, 42.0f);  // untouched
  }
}

TEST(ReadEwField, NegativeZeroKeepsItsSign) {
  float v = 1.0f;
  ASSERT_TRUE(read_ew_field("-0.0", 5, v));
  EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(std::signbit(v));
}

// ---- Layouts and derived grids ---------------------------------------------

class TableLoad : public ::testing::Test {
 protected:
  void SetUp() override { tables_ = test::make_indexed_tables(); }
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }
  // Writes the table files from the current tables_, so a test that changes tables_ must call it
  // again before loading.
  void write(const TableWriteOptions& o = {}) {
    write_table_files(dir_.path(), tables_->sig, tables_->coenlo, tables_->ang, o);
  }
  // Loads and expects every read value back exactly.
  void expect_loaded_exactly() {
    // The load fills the globals sig, coenlo and ang, which outlive a test; comparing whole data
    // arrays with == demands that the trip through text changes no value.
    initialize_lodex_from(dir_.path());
    EXPECT_EQ(coenlo.emulo.data, tables_->coenlo.emulo.data);
    EXPECT_EQ(ang.ema.data, tables_->ang.ema.data);
    EXPECT_EQ(ang.va.data, tables_->ang.va.data);
    EXPECT_EQ(ang.anga.data, tables_->ang.anga.data);
    EXPECT_EQ(ang.dang.data, tables_->ang.dang.data);
    EXPECT_EQ(sig.cs2.data, tables_->sig.cs2.data);
  }

  TempDir dir_;
  std::unique_ptr<test::TableSet> tables_;
};

TEST_F(TableLoad, LinesSitWhereTheLayoutPutsThem) {
  write();
  const auto eloss = test::read_lines(file(k_eloss_file));
  // Six groups of 18 lines: 81 values at five per line take 17 lines, the last holding one value,
  // and an ignored line follows.
  ASSERT_EQ(eloss.size(), 108u);
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE(c);
    const auto& first = eloss[static_cast<std::size_t>(18 * (c - 1))];   // line 18(c-1)+1
    float v = 0;
    ASSERT_TRUE(read_ew_field(first.substr(0, 12), 5, v));
    EXPECT_EQ(v, tables_->coenlo.emulo(1, c));
    EXPECT_EQ(eloss[static_cast<std::size_t>(18 * (c - 1) + 16)].size(), 12u);  // emulo(81,c) alone
  }
  const auto angles = test::read_lines(file(k_angle_file));
  // The angle arrays run on without a break between them: 61 + 30 + 50 + 50 * 30 * 61 = 91641
  // values at five per line make 18328 full lines and a last one with a single value.
  ASSERT_EQ(angles.size(), 18329u);
  const auto& line13 = angles[12];
  const float line13_expected[] = {tables_->ang.ema(61), tables_->ang.va(1), tables_->ang.va(2),
                                   tables_->ang.va(3), tables_->ang.va(4)};
  for (int f = 0; f < 5; ++f) {
    float v = 0;
    ASSERT_TRUE(read_ew_field(line13.substr(static_cast<std::size_t>(15 * f), 15), 7, v));
    EXPECT_EQ(v, line13_expected[f]);
  }
  EXPECT_EQ(angles.back().size(), 15u);  // dang(50,30,61) alone
  const auto cross = test::read_lines(file(k_cross_section_file));
  // A block of 100 values takes 20 lines plus an ignored one, 21 in all; 71 blocks and one more
  // ignored line make 1492 lines per k, and four k make 5968.
  ASSERT_EQ(cross.size(), 5968u);
  const std::pair<int, int> blocks[] = {{1, 1}, {71, 1}, {1, 2}, {36, 3}, {71, 4}};
  for (const auto& [j, k] : blocks) {
    SCOPED_TRACE(testing::Message() << "block j=" << j << " k=" << k);
    const auto line = static_cast<std::size_t>(1492 * (k - 1) + 21 * (j - 1));  // 0-based
    float v = 0;
    ASSERT_TRUE(read_ew_field(cross[line].substr(0, 14), 6, v));
    EXPECT_EQ(v, tables_->sig.cs2(1, j, k));
  }
}

TEST_F(TableLoad, ReadsEveryValueAndSkipsIgnoredLinesWhateverTheyHold) {
  // Ignored lines holding numbers (in every field position) must be skipped.
  write({.ignored_line = "  9.99999E+02  9.99999E+02  9.99999E+02  9.99999E+02  9.99999E+02"});
  expect_loaded_exactly();
}

TEST_F(TableLoad, TrailingIgnoredLinesMayBeAbsent) {
  write({.ignored_line = "", .trailing_ignored_lines = false});
  // The last group loses its ignored line, 108 - 1; the cross-section file loses two, one closing
  // the last block and one closing k = 4.
  EXPECT_EQ(test::read_lines(file(k_eloss_file)).size(), 107u);
  EXPECT_EQ(test::read_lines(file(k_cross_section_file)).size(), 5966u);
  expect_loaded_exactly();
}

TEST_F(TableLoad, TextAfterTheLastFieldAndTouchingFieldsAreRead) {
  write();
  // Negative values fill their fields: adjacent fields touch.
  for (int i = 1; i <= 81; ++i) tables_->coenlo.emulo(i, 2) = -static_cast<float>(200 + i);
  write();
  auto lines = test::read_lines(file(k_eloss_file));
  ASSERT_EQ(lines[18].substr(0, 24), "-2.01000E+02-2.02000E+02");
  // The line with emulo(81,c) alone gets this text from column 13 on, where fuller lines have
  // their second field; the reader must take just the fields the layout gives that line.
  for (auto& l : lines) l += "  trailing text 1.0E+00";
  test::write_lines(file(k_eloss_file), lines);
  expect_loaded_exactly();
}

TEST_F(TableLoad, MissingIgnoredLinesShiftTheGroups) {
  write();
  auto lines = test::read_lines(file(k_eloss_file));
  lines.erase(lines.begin() + 17);  // ignored line of group 1
  test::write_lines(file(k_eloss_file), lines);
  // Group 2's first line is now taken as the ignored line: the values are
  // misread and the file ends one line early.
  EXPECT_THROW(initialize_lodex_from(dir_.path()), InputError);
}

TEST_F(TableLoad, DerivedGridsAndNormalisedColumns) {
  // One column with no coefficient at all and one with a zero whole
  // coefficient stay zero in cs1.
  for (int i = 1; i <= 100; ++i) tables_->sig.cs2(i, 5, 2) = 0.0f;
  // The entry at k_j0 is the divisor for its cs1 column, so a zero there must leave the column at
  // 0 instead of dividing, even though the other entries keep their values.
  tables_->sig.cs2(k_j0, 7, 3) = 0.0f;
  write();
  initialize_lodex_from(dir_.path());

  EXPECT_EQ(sig.j0, 61);
  EXPECT_EQ(sig.v2(1), 0.0f);
  EXPECT_EQ(sig.v2(61), -3.0f);
  EXPECT_EQ(static_cast<double>(sig.v2(2)), -0.05000000074505806);
  for (int i = 1; i <= 100; ++i) {
    EXPECT_EQ(sig.v2(i), static_cast<float>(-(static_cast<double>(i - 1) * static_cast<double>(0.05f))));
  }
  // These values agree with (i - 1) * 0.1f - 1 taken in double and then rounded: 0.1f lies
  // slightly above 0.1, so node 11 is 2^-26 rather than 0, while node 81 rounds to exactly 7.
  EXPECT_EQ(coenlo.emc(1), -1.0f);
  EXPECT_EQ(coenlo.emc(2), -0.9f);
  EXPECT_EQ(static_cast<double>(coenlo.emc(10)), -0.09999998658895493);
  EXPECT_EQ(coenlo.emc(11), std::ldexp(1.0f, -26));
  EXPECT_EQ(coenlo.emc(81), 7.0f);

  for (int k = 1; k <= 4; ++k) {
    for (int j = 1; j <= 71; ++j) {
      const bool zero = (k == 2 && j == 5) || (k == 3 && j == 7);
      SCOPED_TRACE(testing::Message() << "j=" << j << " k=" << k);
      if (!zero) {
        ASSERT_EQ(sig.cs1(k_j0, j, k), 1.0f);
      }
      for (int i = 1; i <= 100; ++i) {
        // Entries past k_j0 are 0 in cs1 whatever cs2 holds there; testing zero first also keeps
        // the expectation from dividing by 0.
        const float expected = zero || i > k_j0 ? 0.0f : sig.cs2(i, j, k) / sig.cs2(k_j0, j, k);
        ASSERT_EQ(sig.cs1(i, j, k), expected) << "i=" << i;
      }
    }
  }
}

TEST_F(TableLoad, InitializeLodexReadsTheWorkingDirectory) {
  write();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  // Emptied so that the comparison below cannot pass on values left by an earlier load.
  sig = {};
  // Catches a throw, so the next line restores the working directory even when the load fails.
  EXPECT_NO_THROW(initialize_lodex());
  std::filesystem::current_path(cwd);
  EXPECT_EQ(sig.cs2.data, tables_->sig.cs2.data);
}

// ---- Failures --------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* file;
  // Edits the written file's lines.
  void (*edit)(std::vector<std::string>& lines);
  std::vector<std::string> message_parts;
};

TEST_F(TableLoad, EachFaultStopsTheLoadWithItsLocation) {
  const FailureCase cases[] = {
      {"missing eloss file", k_eloss_file, nullptr,
       {"initialize_lodex", "cannot open", "lodex-eloss-zel.dat"}},
      {"missing angle file", k_angle_file, nullptr, {"cannot open", "lodex-double-diff-rock.dat"}},
      {"missing cross-section file", k_cross_section_file, nullptr,
       {"cannot open", "lodex-cross-sections-zel.dat"}},
      {"bad field", k_eloss_file,
       [](std::vector<std::string>& l) { l[6].replace(24, 12, "  1.2x3E+00 "); },
       {"lodex-eloss-zel.dat line 7, columns 25-36", "'  1.2x3E+00 ' is not a number",
        "emulo(33,1)"}},
      {"bad field in the run-on stream", k_angle_file,
       [](std::vector<std::string>& l) { l[12].replace(15, 15, "      va(1)    "); },
       {"lodex-double-diff-rock.dat line 13, columns 16-30", "'      va(1)    '", "va(1)"}},
      {"bad field in the last block", k_cross_section_file,
       [](std::vector<std::string>& l) { l[5965].replace(56, 14, "1.0E+0 1.0E+0 "); },
       {"lodex-cross-sections-zel.dat line 5966, columns 57-70", "cs2(100,71,4)"}},
      {"end of file before the last value", k_angle_file,
       [](std::vector<std::string>& l) { l.pop_back(); },
       {"lodex-double-diff-rock.dat", "end of file after line 18328", "line 18329",
        "dang(50,30,61)"}},
      {"end of file inside a group", k_eloss_file,
       [](std::vector<std::string>& l) { l.resize(40); },
       {"lodex-eloss-zel.dat", "end of file after line 40", "expected line 41", "emulo(21,3)"}},
      {"missing ignored line before the last block", k_cross_section_file,
       [](std::vector<std::string>& l) { l.resize(5945); },
       {"lodex-cross-sections-zel.dat", "end of file after line 5945", "ignored line",
        "cs2(1,71,4)"}},
      {"line shorter than its fields", k_eloss_file,
       [](std::vector<std::string>& l) { l[3].resize(50); },
       {"lodex-eloss-zel.dat line 4, columns 49-60", "ends at column 50", "emulo(20,1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts all the files back, undoing the edit or removal of the previous case.
    write();
    if (c.edit == nullptr) {
      std::filesystem::remove(file(c.file));
    } else {
      auto lines = test::read_lines(file(c.file));
      c.edit(lines);
      test::write_lines(file(c.file), lines);
    }
    // A failed load leaves the blocks as they were.
    sig = {};
    // A marker that a partly stored load would overwrite; the checks after the catch look for it
    // and for the j0 of 0 left by the reset.
    sig.cs2(1, 1, 1) = 7.0f;
    try {
      initialize_lodex_from(dir_.path());
      ADD_FAILURE() << "no InputError";
    } catch (const InputError& e) {
      const std::string what = e.what();
      for (const auto& part : c.message_parts) EXPECT_NE(what.find(part), std::string::npos) << what;
    }
    EXPECT_EQ(sig.cs2(1, 1, 1), 7.0f);
    EXPECT_EQ(sig.j0, 0);
  }
}

}  // namespace
}  // namespace lodex
