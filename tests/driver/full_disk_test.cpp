// Runs whose OUTPUT lies on a genuinely small disk (a tmpfs the test mounts
// itself): the run takes its summary's room before the first event, so that
// whatever the room left, an ntuple on the disk has a summary that
// describes it, and a run that fills the disk exactly as it ends is complete.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/small_disk.hpp"
#include "driver_support.hpp"
#include "results/ntuple_reader.hpp"
#include "results/run_summary.hpp"

namespace fs = std::filesystem;

namespace {

using lodex::test::k_rock;

class FullDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_full_disk_tables_" + std::to_string(::getpid()));
    const lodex::test::Result r = lodex::test::make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }
  void SetUp() override { dir_ = lodex::test::test_folder("lodex_full_disk_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  lodex::test::Result run(const std::string& lines) {
    std::ofstream(dir_ / "lodex.cmd") << k_rock << lines;
    return lodex::test::run_in(dir_, std::string("'") + LODEX_COSMIC_EXE + "'");
  }

  // The files on the disk besides the run's lock file and a filler.
  static std::vector<std::string> on_disk(const lodex::test::SmallDisk& disk) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.path())) {
      const std::string n = e.path().filename().string();
      if (n != ".s.hbook.lock" && n != "filler") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The ntuple on the disk is described by its summary: same checksum, same
  // rows; and the summary is one the tools read.
  static lodex::RunSummary expect_described(const lodex::test::SmallDisk& disk) {
    const std::string ntuple = disk.file("s.hbook");
    lodex::RunSummary s;
    try {
      s = lodex::read_summary_file(lodex::summary_path_of(ntuple));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the ntuple on the full disk has no summary a tool reads: " << e.what();
      return s;
    }
    EXPECT_EQ(s.ntuple_sha256, lodex::ntuple_checksum(ntuple));
    EXPECT_EQ(s.rows, lodex::NtupleReader(ntuple).rows());
    return s;
  }

  static fs::path tables_;
  fs::path dir_;
};
fs::path FullDisk::tables_;

// A disk that fills in the middle of the run: the readable prefix the
// ntuple keeps comes with a "failed" summary of exactly its events, which
// the exports take.
TEST_F(FullDisk, ThePrefixKeptOnAFullDiskHasItsSummary) {
  lodex::test::SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const lodex::test::Result r = run("DEPTH 4\nEVENTS 200000\nISEED 5\nOUTPUT '" + disk.file("s.hbook") + "'\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  ASSERT_EQ(on_disk(disk), (std::vector<std::string>{"s.hbook", "s.hbook.json"})) << r.err;
  const lodex::RunSummary s = expect_described(disk);
  EXPECT_EQ(s.status, "failed");
  EXPECT_GT(s.rows, 0);
  EXPECT_GT(s.processed, 0);
  EXPECT_LT(s.processed, 200000);
  EXPECT_NE(s.status_detail.find("No space left on device"), std::string::npos) << s.status_detail;
  const lodex::test::Result h =
      lodex::test::run_in(dir_, std::string("'") + LODEX_NTUPLE_EXE + "' '" + disk.file("s.hbook") +
                                    "' --histograms '" + (dir_ / "h.json").string() + "'");
  EXPECT_EQ(h.status, 0) << h.err;
}

// The disk fills as the run ends: free room from exactly the ntuple's size
// (and its lock file) up to a few pages more.  Wherever the ntuple is left
// its summary describes it, and with the summary's room to spare the run is
// complete although the disk is then full.
TEST_F(FullDisk, DiskFillingAsTheRunEndsStillGetsTheSummary) {
  const std::string command = "DEPTH 4\nEVENTS 4000\nISEED 7\nOUTPUT 's.hbook'\n";
  const lodex::test::Result probe = run(command);
  ASSERT_EQ(probe.status, 0) << probe.err;
  const std::uintmax_t ntuple = fs::file_size(dir_ / "s.hbook");
  constexpr std::uintmax_t k_page = 4096;
  ASSERT_EQ(ntuple % k_page, 0u);
  constexpr std::uintmax_t k_spare_pages = 24;
  bool completed = false;
  for (std::uintmax_t extra = 0; extra <= 6; ++extra) {
    SCOPED_TRACE(std::to_string(extra) + " pages beyond the ntuple and its lock");
    lodex::test::SmallDisk disk(ntuple + k_spare_pages * k_page);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    {
      std::ofstream filler(disk.file("filler"), std::ios::binary);
      filler << std::string((k_spare_pages - 1 - extra) * k_page, 'f');
      ASSERT_TRUE(filler.flush());
    }
    const std::string on = command.substr(0, command.find("OUTPUT")) + "OUTPUT '" + disk.file("s.hbook") + "'\n";
    const lodex::test::Result r = run(on);
    const std::vector<std::string> left = on_disk(disk);
    if (fs::exists(disk.file("s.hbook"))) {
      ASSERT_EQ(left, (std::vector<std::string>{"s.hbook", "s.hbook.json"})) << r.err;
      const lodex::RunSummary s = expect_described(disk);
      if (r.status == 0) {
        EXPECT_EQ(s.status, "complete");
        EXPECT_EQ(s.rows, lodex::NtupleReader((dir_ / "s.hbook").string()).rows());
        completed = true;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(s.status, "failed") << r.err;
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(left, std::vector<std::string>{}) << r.err;
    }
  }
  EXPECT_TRUE(completed) << "no room tried let the run complete";
}

// Too little room for the ntuple's first records or the summary's room:
// the run stops before the first event, with status 1, and leaves nothing.
TEST_F(FullDisk, TooLittleRoomStopsBeforeTheFirstEventAndLeavesNothing) {
  constexpr std::uintmax_t k_page = 4096, k_pages = 24;
  bool reserved_refused = false;
  for (std::uintmax_t free = 1; free <= 5; ++free) {
    SCOPED_TRACE(std::to_string(free) + " pages free");
    lodex::test::SmallDisk disk(k_pages * k_page);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    {
      std::ofstream filler(disk.file("filler"), std::ios::binary);
      filler << std::string((k_pages - free) * k_page, 'f');
      ASSERT_TRUE(filler.flush());
    }
    const lodex::test::Result r = run("DEPTH 4\nEVENTS 4000\nISEED 7\nOUTPUT '" + disk.file("s.hbook") + "'\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the run stopped before the first event"), std::string::npos) << r.err;
    EXPECT_EQ(on_disk(disk), std::vector<std::string>{}) << r.err;
    if (r.err.find("cannot reserve the room of the run summary") != std::string::npos) reserved_refused = true;
  }
  EXPECT_TRUE(reserved_refused) << "no room tried let the ntuple open but not the summary's room";
}

}  // namespace
