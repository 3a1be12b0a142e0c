// ntcw: the action codes, the lines it prints, the rows it stores, and the
// failure query the driver uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cern/hbook/hbook.hpp"
#include "hbook_test_support.hpp"
#include "output/ntcw.hpp"
#include "results/ntuple_reader.hpp"
#include "common/free_format.hpp"
#include "common/parameters.hpp"

namespace lodex {
namespace {

using test::TempDir;

void set_outfile(const std::string& name) {
  outinfo.outfile = Outinfo::blank_name();
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 80), outinfo.outfile.begin());
}

std::string outfile_field() { return std::string(outinfo.outfile.data(), 80); }

// Output of one call of ntcw.
std::string run_action(int code) {
  ::testing::internal::CaptureStdout();
  ntcw(code);
  return ::testing::internal::GetCapturedStdout();
}

void fill_parent(int i) {
  parent = test::generated_row(static_cast<std::uint32_t>(i));
  parent.nt_id = 1;
}

std::vector<Parent> read_back(const std::string& path) {
  NtupleReader reader(path);
  std::vector<Parent> rows;
  Parent row;
  while (reader.next(row)) rows.push_back(row);
  return rows;
}

class Ntcw : public ::testing::Test {
 protected:
  void SetUp() override {
    ntcw_restart();
    hbook_set_clock(test::reference_clock);
  }
  void TearDown() override {
    hbook_set_clock(nullptr);
    ntcw_restart();
  }
  TempDir tmp;
};

TEST_F(Ntcw, OpenPrintsTheNameFieldOnItsOwnLine) {
  set_outfile(tmp.file("events.hbook"));
  const std::string out = run_action(0);
  EXPECT_EQ(out, free_format_line({ff::text("NTUPLE FILE NAME: "), ff::text(outfile_field())}));
  EXPECT_EQ(out, " NTUPLE FILE NAME: \n " + outfile_field() + "\n");
  run_action(2);
  EXPECT_FALSE(ntuple_failed()) << ntuple_failure();
  EXPECT_EQ(ntuple_failure(), "");
}

TEST_F(Ntcw, StoresOneRowPerActionOneAndIgnoresOtherCodes) {
  const std::string path = tmp.file("rows.hbook");
  set_outfile(path);
  run_action(0);
  std::vector<Parent> stored;
  for (int i = 1; i <= 1500; ++i) {
    fill_parent(i);
    EXPECT_EQ(run_action(1), "");
    stored.push_back(parent);
    // A second open and unknown codes print nothing and store nothing.
    for (int code : {0, -1, 3, 7, 99}) EXPECT_EQ(run_action(code), "") << code;
  }
  EXPECT_EQ(run_action(2), "");
  EXPECT_FALSE(ntuple_failed()) << ntuple_failure();
  const auto rows = read_back(path);
  ASSERT_EQ(rows.size(), stored.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].nt_id, 1);
    ASSERT_EQ(std::memcmp(&rows[i], &stored[i], sizeof(Parent)), 0) << "row " << i + 1;
  }
}

TEST_F(Ntcw, RunWithoutStoredEventsLeavesAnEmptyNtuple) {
  const std::string path = tmp.file("none.hbook");
  set_outfile(path);
  run_action(0);
  run_action(2);
  EXPECT_FALSE(ntuple_failed());
  EXPECT_EQ(NtupleReader(path).rows(), 0);
  // Byte for byte what CERNLIB writes for no rows, up to the end of the
  // header object at word 641 of record 4.
  const auto ours = test::file_bytes(path);
  const auto theirs = test::file_bytes(test::data_path("empty.hbook"));
  ASSERT_EQ(ours.size(), theirs.size());
  const std::size_t defined = 4 * (3 * 1024 + 641);
  EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + defined, theirs.begin()));
}

TEST_F(Ntcw, FailedOpenIsReportedAndTheRunGoesOn) {
  struct Case {
    std::string name;
    const char* reason;
  };
  for (const Case& c : {Case{tmp.file("missing/dir/x.hbook"), "No such file or directory"},
                        Case{"", "empty file name"}}) {
    ntcw_restart();
    set_outfile(c.name);
    const std::string out = run_action(0);
    EXPECT_EQ(out, " NTUPLE FILE NAME: \n " + outfile_field() + "\n" +
                       free_format_line({ff::text(" Could not make event ntuple! ")}));
    EXPECT_TRUE(ntuple_failed());
    EXPECT_NE(ntuple_failure().find(c.reason), std::string::npos) << ntuple_failure();
    EXPECT_NE(ntuple_failure().find("'" + c.name + "'"), std::string::npos) << ntuple_failure();
    // Rows and the final write find no ntuple; nothing is printed on stdout.
    fill_parent(1);
    EXPECT_EQ(run_action(1), "");
    EXPECT_EQ(run_action(2), "");
    EXPECT_TRUE(ntuple_failed());
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.file("missing")));
}

TEST_F(Ntcw, OpenIsRetriedWhileItHasNotSucceeded) {
  set_outfile(tmp.file("missing/x.hbook"));
  run_action(0);
  const std::string path = tmp.file("second.hbook");
  set_outfile(path);
  EXPECT_EQ(run_action(0), " NTUPLE FILE NAME: \n " + outfile_field() + "\n");
  fill_parent(5);
  run_action(1);
  run_action(2);
  EXPECT_EQ(read_back(path).size(), 1u);
  // The first failure still counts against the run.
  EXPECT_TRUE(ntuple_failed());
}

// Files of the folder whose names start with a dot (lock, temporary).
std::vector<std::string> hidden_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n[0] == '.') names.push_back(n);
  }
  return names;
}

TEST_F(Ntcw, WriteErrorKeepsWhatReachedTheDiskOrTheEarlierFileAndSaysWhich) {
  // A file-size limit makes the writes fail part way (EFBIG, as the run
  // ignores SIGXFSZ); a disk that fills up takes the same road (ENOSPC).
  const std::string path = tmp.file("small.hbook");
  const std::vector<char> earlier = {'o', 'l', 'd'};
  struct Case {
    int records;  // the limit, in 4096-byte records
    bool had_file;
  };
  for (const Case c : {Case{40, false}, Case{40, true}, Case{5, false}, Case{5, true}}) {
    SCOPED_TRACE(std::to_string(c.records) + (c.had_file ? " records, over an earlier file" : " records"));
    ntcw_restart();
    std::filesystem::remove(path);
    if (c.had_file) std::ofstream(path, std::ios::binary).write(earlier.data(), 3);
    set_outfile(path);
    test::FileSizeLimit limit(c.records);
    ASSERT_TRUE(limit.set());
    run_action(0);
    std::vector<Parent> stored;
    for (int i = 1; i <= 5000; ++i) {
      fill_parent(i);
      run_action(1);
      if (!ntuple_write_failed()) stored.push_back(parent);
    }
    run_action(2);
    limit.lift();
    ASSERT_TRUE(ntuple_failed());
    ASSERT_TRUE(ntuple_write_failed());
    EXPECT_LT(stored.size(), 5000u);
    const std::string why = ntuple_failure();
    EXPECT_NE(why.find("'" + path + "'"), std::string::npos) << why;
    EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    EXPECT_EQ(why.find("rows were not stored"), std::string::npos) << why;
    if (c.records == 40) {
      // Whole buffers of rows reached the disk: the file holds them.
      const std::int64_t kept = ntuple_rows();
      EXPECT_GT(kept, 0);
      EXPECT_NE(why.find("it is readable and holds the first " + std::to_string(kept) + " of the " +
                         std::to_string(stored.size()) + " rows stored"),
                std::string::npos)
          << why;
      const auto rows = read_back(path);
      ASSERT_EQ(static_cast<std::int64_t>(rows.size()), kept);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(std::memcmp(&rows[i], &stored[i], sizeof(Parent)), 0) << "row " << i + 1;
      }
    } else {
      // Nothing whole reached the disk: no file replaces the earlier one.
      EXPECT_EQ(ntuple_rows(), 0);
      EXPECT_NE(why.find("none of the " + std::to_string(stored.size()) + " rows"),
                std::string::npos)
          << why;
      if (c.had_file) {
        EXPECT_NE(why.find("the earlier '" + path + "' is left as it was"), std::string::npos) << why;
        EXPECT_EQ(test::file_bytes(path), std::vector<std::uint8_t>(earlier.begin(), earlier.end()));
      } else {
        EXPECT_NE(why.find("no file '" + path + "' was made"), std::string::npos) << why;
        EXPECT_FALSE(std::filesystem::exists(path));
      }
    }
    // Neither the partial file nor the lock is left behind.
    EXPECT_EQ(hidden_files(tmp.file("")), std::vector<std::string>{});
  }
}

TEST_F(Ntcw, FileTakesItsNameOnlyWhenClosed) {
  const std::string path = tmp.file("late.hbook");
  std::ofstream(path) << "earlier";
  set_outfile(path);
  run_action(0);
  for (int i = 1; i <= 3000; ++i) {
    fill_parent(i);
    run_action(1);
  }
  // Buffers went out, but under a hidden name: the earlier file is intact.
  const auto during = hidden_files(tmp.file(""));
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(test::file_bytes(path).size(), 7u);
  EXPECT_EQ(ntuple_rows(), 3000);
  run_action(2);
  EXPECT_FALSE(ntuple_failed()) << ntuple_failure();
  EXPECT_EQ(read_back(path).size(), 3000u);
  EXPECT_EQ(hidden_files(tmp.file("")), std::vector<std::string>{});
}

}  // namespace
}  // namespace lodex
