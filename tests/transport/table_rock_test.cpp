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
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static lodex::Rock2 rock(float z, float a, float rho) {
    lodex::Rock2 r;
    r.n_z = z;
    r.n_a = a;
    r.n_rho = rho;
    return r;
  }
  std::filesystem::path dir_;
};

TEST_F(TableRock, ComparesTheValuesBothSidesGive) {
  EXPECT_FALSE(lodex::table_rock_mismatch(dir_, rock(14, 28, 2.3f)));  // no stamp: nothing to say
  lodex::write_table_rock(dir_, "standard rock", 11.0f, 22.0f, 2.65f);
  EXPECT_FALSE(lodex::table_rock_mismatch(dir_, rock(11, 22, 2.65f)));
  EXPECT_FALSE(lodex::table_rock_mismatch(dir_, rock(11, 0, 0)));  // unset values are not compared
  const auto m = lodex::table_rock_mismatch(dir_, rock(14, 22, 2.65f));
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("N_Z 14 in lodex.cmd but 11 in the tables"), std::string::npos) << *m;
  EXPECT_NE(m->find("run lodex_tables"), std::string::npos);
  const auto d = lodex::table_rock_mismatch(dir_, rock(11, 22, 2.7f));
  ASSERT_TRUE(d);
  EXPECT_NE(d->find("N_RHO 2.70000005 in lodex.cmd but 2.6500001 in the tables"), std::string::npos) << *d;
}

TEST_F(TableRock, MixtureStampsOnlyItsDensity) {
  lodex::write_table_rock(dir_, "mixture", std::nullopt, std::nullopt, 2.3f);
  EXPECT_FALSE(lodex::table_rock_mismatch(dir_, rock(14, 28, 2.3f)));
  EXPECT_TRUE(lodex::table_rock_mismatch(dir_, rock(14, 28, 2.5f)));
}

TEST_F(TableRock, UnreadableStampIsReported) {
  std::ofstream(dir_ / lodex::k_table_rock_file) << "N_Z eleven\n";
  const auto m = lodex::table_rock_mismatch(dir_, rock(11, 22, 2.65f));
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("cannot read the rock of the tables"), std::string::npos) << *m;
}

}  // namespace
