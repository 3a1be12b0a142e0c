// The rock stamp beside a table set and the run's check against it.
#include "transport/table_rock.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

class TableRock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("lodex_table_rock_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    origin_.file = "lodex.cmd";
    origin_.line = {{"N_Z", 1}, {"N_A", 2}, {"N_RHO", 3}, {"N_LAMBDA", 4}};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static lodex::Rock2 rock(float z, float a, float rho, float lambda) {
    lodex::Rock2 r;
    r.n_z = z;
    r.n_a = a;
    r.n_rho = rho;
    r.n_lambda = lambda;
    return r;
  }
  // A two-element stamp as lodex_tables writes it.
  static lodex::TableRockStamp granite() {
    lodex::TableRockStamp s;
    s.description = "granite";
    s.n_z = 10.317511f;
    s.n_a = 20.796944f;
    s.n_rho = 2.7f;
    s.n_lambda = 26.044643f;
    // The length behind n_lambda in double precision; the read-back test compares it with ==, so
    // the writer has to emit enough digits to restore it.
    s.radiation_length = 26.04464261873474;
    s.elements = {{8, 15.999, 0.55}, {14, 28.086, 0.45}};
    s.density = 2.7;
    s.excitation_energy = 135.7;
    s.sternheimer = std::array<double, 6>{3.8, 0.2, 3, 0.13, 3, 0};
    return s;
  }
  lodex::TableRockCheck check(const lodex::Rock2& r) { return lodex::check_table_rock(dir_, r, origin_); }
  std::filesystem::path dir_;
  lodex::ValueOrigin origin_;
};

TEST_F(TableRock, StampReadsBackWhatWasWritten) {
  lodex::write_table_rock(dir_, granite());
  std::ifstream in(dir_ / lodex::k_table_rock_file);
  std::stringstream text;
  text << in.rdbuf();
  const lodex::TableRockStamp s = lodex::parse_table_rock(text.str(), "stamp");
  EXPECT_EQ(s.description, "granite");
  EXPECT_EQ(s.n_z, 10.317511f);
  EXPECT_EQ(s.n_rho, 2.7f);
  EXPECT_EQ(s.radiation_length, 26.04464261873474);
  ASSERT_EQ(s.elements.size(), 2u);
  EXPECT_EQ(s.elements[1].z, 14);
  EXPECT_EQ(s.elements[1].a, 28.086);
  EXPECT_EQ(s.excitation_energy, 135.7);
  ASSERT_TRUE(s.sternheimer);
  EXPECT_EQ((*s.sternheimer)[3], 0.13);
}

TEST_F(TableRock, ComparesInSinglePrecisionAndTheRadiationLengthWithinOnePercent) {
  lodex::write_table_rock(dir_, granite());
  struct Case {
    lodex::Rock2 rock;
    const char* expected;  // a line of the refusal, or nullptr: accepted
  };
  // Against the stamp's 26.0446, 26.0 * 1.009 = 26.234 is 0.7 % off and passes, while 26.54 is 1.9
  // % off and is refused. The refused cases put one value out of bounds at a time, so the quoted
  // line can come from that value alone.
  const Case cases[] = {
      {rock(10.317511f, 20.796944f, 2.7f, 26.04f), nullptr},
      {rock(10.317511f, 20.796944f, 2.7f, 26.0f * 1.009f), nullptr},  // within 1 %
      {rock(10.317511f, 20.796944f, 2.7f, 0.0f), nullptr},            // unset: not compared
      {rock(11, 20.796944f, 2.7f, 26.04f), "lodex.cmd line 1: N_Z 11, but "},
      {rock(10.317511f, 22, 2.7f, 26.04f), "lodex.cmd line 2: N_A 22, but "},
      {rock(10.317511f, 20.796944f, 2.65f, 26.04f), "lodex.cmd line 3: N_RHO 2.65, but "},
      {rock(10.317511f, 20.796944f, 2.7f, 26.54f), "lodex.cmd line 4: N_LAMBDA 26.54 g/cm2, but "},
  };
  for (const Case& c : cases) {
    const lodex::TableRockCheck r = check(c.rock);
    // The streamed text is evaluated only when the expectation fails, so front() here and
    // *r.refusal below are not reached on an empty object.
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.refusal) << *r.refusal;
      continue;
    }
    ASSERT_TRUE(r.refusal) << c.expected;
    EXPECT_NE(r.refusal->find(c.expected), std::string::npos) << *r.refusal;
    EXPECT_NE(r.refusal->find("lodex_tables --element"), std::string::npos) << *r.refusal;
  }
  // All four values differ here; the percentage expected below is (13.84 - 26.0446) / 26.0446 =
  // -46.9 %.
  const auto iron = check(rock(26, 55.85f, 7.87f, 13.84f));
  ASSERT_TRUE(iron.refusal);
  EXPECT_NE(iron.refusal->find("says N_Z 10.317511"), std::string::npos) << *iron.refusal;
  EXPECT_NE(iron.refusal->find("\n  N_RHO 2.7"), std::string::npos) << *iron.refusal;  // the line to paste
  EXPECT_NE(iron.refusal->find("radiation length of 26.044643 g/cm2 (-46.9 %"), std::string::npos) << *iron.refusal;
}

TEST_F(TableRock, OlderStampsAreCheckedForWhatTheyRecordAndTheRestIsNamed) {
  // The density of a mixture only, with 2.6500001 written for 2.65.
  std::ofstream(dir_ / lodex::k_table_rock_file) << "* Rock of the tables\n* mixture\nN_RHO 2.6500001\nEND\n";
  // 2.6500001 and 2.65 round to the same float, so the density matches; compared as doubles they
  // would differ. The other three values have nothing to be compared with and end up in the note.
  const auto same = check(rock(11, 22, 2.65f, 26.54f));
  EXPECT_FALSE(same.refusal) << *same.refusal;
  ASSERT_EQ(same.notes.size(), 1u);
  EXPECT_NE(same.notes[0].find("records no N_Z, N_A, N_LAMBDA"), std::string::npos) << same.notes[0];
  // A recorded density that differs, 2.5 against 2.65, is enough for a refusal although the other
  // values are absent.
  EXPECT_TRUE(check(rock(11, 22, 2.5f, 26.54f)).refusal);
}

TEST_F(TableRock, NoStampIsSaidAndAnUnreadableOneRefused) {
  // Runs before any stamp is written. The two writes below truncate the same file, and each
  // temporary stream closes at the end of its statement, so the check reads complete text.
  const auto none = check(rock(14, 28, 2.3f, 20));
  EXPECT_FALSE(none.refusal);
  ASSERT_EQ(none.notes.size(), 1u);
  EXPECT_NE(none.notes[0].find("no lodex-tables.rock beside the physics tables"), std::string::npos);
  EXPECT_EQ(none.tables_rock, "no stamp");
  std::ofstream(dir_ / lodex::k_table_rock_file) << "N_Z eleven\n";
  const auto bad = check(rock(11, 22, 2.65f, 26.54f));
  ASSERT_TRUE(bad.refusal);
  EXPECT_NE(bad.refusal->find("cannot read the rock of the physics tables"), std::string::npos) << *bad.refusal;
  std::ofstream(dir_ / lodex::k_table_rock_file) << "N_Z 11\nEND\nSTAMP 2\nRADIATION_LENGTH x\n";
  const auto record = check(rock(11, 22, 2.65f, 26.54f));
  ASSERT_TRUE(record.refusal);
  EXPECT_NE(record.refusal->find("line 4: RADIATION_LENGTH: 'x' is not a number"), std::string::npos)
      << *record.refusal;
}

}  // namespace
