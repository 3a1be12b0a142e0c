// Our HBOOK/RZ writer against the files CERNLIB wrote for the same rows and
// clock, plus the date words, the limits of the RZ format and I/O failures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cern/hbook/hbook.hpp"
#include "hbook_test_support.hpp"
#include "results/ntuple_reader.hpp"

namespace lodex {
namespace {

using test::data_path;
using test::file_bytes;
using test::TempDir;

std::uint32_t be_word(const std::vector<unsigned char>& b, std::size_t word) {
  const std::size_t i = 4 * word;
  return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) |
         (std::uint32_t{b[i + 2]} << 8) | std::uint32_t{b[i + 3]};
}

// Words of a file that the format defines: record 1, the directory records
// and every object cycle the directory lists.  Anything else is left over
// from RZ's output buffer in CERNLIB's files.
std::vector<bool> defined_words(const std::vector<unsigned char>& file) {
  const std::size_t nwords = file.size() / 4;
  std::vector<bool> defined(nwords, false);
  auto mark = [&](std::size_t record, std::size_t word, std::size_t n) {
    const std::size_t at = (record - 1) * 1024 + (word - 1);
    for (std::size_t i = 0; i < n; ++i) defined.at(at + i) = true;
  };
  mark(1, 1, 1024);
  auto head = [&](std::size_t i) { return be_word(file, 1024 + i - 1); };  // record 2
  const std::size_t ld = head(24), nrd = head(ld);
  std::vector<std::uint32_t> dir;
  for (std::size_t k = 0; k < nrd; ++k) {
    const std::size_t r = head(ld + 1 + k);
    mark(r, 1, 1024);
    for (std::size_t w = 0; w < 1024; ++w) dir.push_back(be_word(file, (r - 1) * 1024 + w));
  }
  auto d = [&](std::size_t i) { return dir.at(i - 1); };
  for (std::size_t k = 0; k < d(31); ++k) {
    for (std::size_t c = d(d(27) + 3 * k); c != 0; c = d(c) & 0xFFFFu) {
      const std::size_t rec1 = d(c + 2) >> 16, off = d(c + 2) & 0xFFFFu;
      const std::size_t rec2 = d(c) >> 16, len = d(c + 3) & 0xFFFFFu;
      const std::size_t here = std::min(len, 1024 - off + 1);
      mark(rec1, off, here);
      if (here < len) mark(rec2, 1, len - here);
    }
  }
  return defined;
}

struct Reference {
  const char* name;
  std::vector<Parent> (*rows)();
  int cycle;  // HROUT's cycle: 2 when a provisional header was written
};

std::vector<Parent> rows_empty() { return test::read_rows_file(data_path("empty.rows")); }
std::vector<Parent> rows_three() { return test::read_rows_file(data_path("three.rows")); }
std::vector<Parent> rows_many() { return test::read_rows_file(data_path("many.rows")); }
std::vector<Parent> rows_big() { return test::generated_rows(100000); }

class ReferenceFile : public ::testing::TestWithParam<Reference> {
 protected:
  void SetUp() override { hbook_set_clock(test::reference_clock); }
  void TearDown() override { hbook_set_clock(nullptr); }
};

TEST_P(ReferenceFile, SameBytesAsCernlibExceptLeftoverWords) {
  const Reference& ref = GetParam();
  TempDir tmp;
  const std::string ours_path = tmp.file(std::string(ref.name) + ".hbook");
  EXPECT_EQ(test::write_rows(ours_path, ref.rows()), ref.cycle);
  EXPECT_FALSE(hbook_failed()) << hbook_failure();

  const auto theirs = file_bytes(data_path(std::string(ref.name) + ".hbook"));
  const auto ours = file_bytes(ours_path);
  ASSERT_EQ(ours.size(), theirs.size());
  const auto defined = defined_words(theirs);

  // The leftover words may only be the tail of the last record written.
  const std::size_t last = be_word(theirs, 1024 + 18), free_word = be_word(theirs, 1024 + 19);
  int differences = 0;
  for (std::size_t w = 0; w < defined.size(); ++w) {
    if (!defined[w]) {
      EXPECT_EQ(w / 1024 + 1, last) << "undefined word outside the last record at " << w;
      EXPECT_GE(w % 1024 + 1, free_word);
      EXPECT_EQ(be_word(ours, w), 0u) << "we write zeros after the last object";
    } else if (be_word(ours, w) != be_word(theirs, w) && ++differences <= 20) {
      ADD_FAILURE() << ref.name << " record " << w / 1024 + 1 << " word " << w % 1024 + 1 << ": ours 0x"
                    << std::hex << be_word(ours, w) << ", CERNLIB 0x" << be_word(theirs, w);
    }
  }
  EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Hbook, ReferenceFile,
                         ::testing::Values(Reference{"empty", rows_empty, 1},
                                           Reference{"three", rows_three, 1},
                                           Reference{"many", rows_many, 2},
                                           Reference{"big", rows_big, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HbookRows, GeneratedRowsAreTheReferenceRows) {
  // big.hbook's rows come from the same formula as many.rows.
  const auto expected = rows_many();
  const auto generated = test::generated_rows(static_cast<std::uint32_t>(expected.size()));
  ASSERT_EQ(generated.size(), 5000u);
  EXPECT_EQ(std::memcmp(generated.data(), expected.data(), sizeof(Parent) * expected.size()), 0);
}

TEST(HbookDate, PackedMinuteCount) {
  struct Case {
    HbookTime time;
    std::uint32_t word;
  };
  // Values as RZ stores them (see FORMAT.md, date/time words).
  for (const Case& c : {Case{{2024, 1, 2, 3, 4}, 0x37555800u}, Case{{2025, 6, 30, 23, 59}, 0x438C1F00u}}) {
    EXPECT_EQ(rz_date_word(c.time), c.word) << c.time.year;
  }
  // One minute later adds one to the count; 1986 is year 0 of the count.
  EXPECT_EQ(rz_date_word({2024, 1, 2, 3, 5}) - rz_date_word({2024, 1, 2, 3, 4}), 0x100u);
  EXPECT_EQ(rz_date_word({1986, 1, 1, 0, 0}), static_cast<std::uint32_t>(60 * 24 * (1 + 31 * 1)) << 8);
}

HbookTime later_clock() { return {2025, 6, 30, 23, 59}; }

TEST(HbookDate, OnlyTheDateWordsFollowTheClock) {
  TempDir tmp;
  const auto rows = rows_many();
  hbook_set_clock(test::reference_clock);
  test::write_rows(tmp.file("a.hbook"), rows);
  hbook_set_clock(later_clock);
  test::write_rows(tmp.file("b.hbook"), rows);
  hbook_set_clock(nullptr);
  const auto a = file_bytes(tmp.file("a.hbook")), b = file_bytes(tmp.file("b.hbook"));
  ASSERT_EQ(a.size(), b.size());
  const std::uint32_t old_date = rz_date_word(test::reference_clock());
  const std::uint32_t new_date = rz_date_word(later_clock());
  int changed = 0;
  for (std::size_t w = 0; w < a.size() / 4; ++w) {
    if (be_word(a, w) == be_word(b, w)) continue;
    ++changed;
    EXPECT_EQ(be_word(a, w) & 0xFFFFFF00u, old_date) << "word " << w;
    EXPECT_EQ(be_word(b, w), new_date | (be_word(a, w) & 0xFFu)) << "word " << w;
  }
  // Directory creation and modification, file creation, and one per cycle
  // (66 keys, the header with two cycles).
  EXPECT_EQ(changed, 3 + 67);
}

// Rows around the buffer boundaries, read back bit for bit.
class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, ReaderGivesBackEveryBit) {
  const int n = GetParam();
  std::vector<Parent> rows;
  for (int i = 1; i <= n; ++i) {
    Parent p = test::generated_row(static_cast<std::uint32_t>(i));
    // Special values travel unchanged.
    if (i % 11 == 3) p.nt_emu = std::numeric_limits<float>::quiet_NaN();
    if (i % 13 == 5) p.nt_dir[2] = -0.0f;
    if (i % 17 == 7) p.nt_time = std::numeric_limits<float>::infinity();
    if (i % 19 == 9) p.nt_pos[1] = std::numeric_limits<float>::denorm_min();
    rows.push_back(p);
  }
  TempDir tmp;
  const std::string path = tmp.file("rt.hbook");
  const int cycle = test::write_rows(path, rows);
  EXPECT_EQ(cycle, n > 336 ? 2 : 1);
  EXPECT_FALSE(hbook_failed()) << hbook_failure();
  EXPECT_EQ(file_bytes(path).size() % 4096, 0u);
  NtupleReader reader(path);
  ASSERT_EQ(reader.rows(), n);
  Parent got;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(reader.next(got));
    ASSERT_EQ(std::memcmp(&got, &rows[static_cast<std::size_t>(i)], sizeof got), 0) << "row " << i + 1;
  }
  EXPECT_FALSE(reader.next(got));
}

INSTANTIATE_TEST_SUITE_P(Hbook, RoundTrip,
                         ::testing::Values(0, 1, 335, 336, 337, 1007, 1008, 1009, 2017, 20000));

TEST(HbookLimits, PastSixtyFourKDirectoryWordsTheFileStaysComplete) {
  // 800000 rows need a 65th directory record: the final header cannot be
  // chained to the provisional one, which is deleted; HROUT gives cycle 1.
  TempDir tmp;
  const std::string path = tmp.file("huge.hbook");
  ::testing::internal::CaptureStdout();
  const int cycle = test::write_ntuple(path, 800000, [](std::int64_t i, Parent& r) {
    r = test::generated_row(static_cast<std::uint32_t>(i + 1));
  });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(cycle, 1);
  EXPECT_NE(out.find("cannot support > 64K"), std::string::npos) << out;
  EXPECT_FALSE(hbook_failed()) << hbook_failure();
  NtupleReader reader(path);
  ASSERT_EQ(reader.rows(), 800000);
  Parent got;
  for (std::uint32_t i = 1; reader.next(got); ++i) {
    const Parent want = test::generated_row(i);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "row " << i;
  }
}

TEST(HbookLimits, RowsBeyondTheRecordQuotaAreRefusedAndReported) {
  TempDir tmp;
  const std::string path = tmp.file("full.hbook");
  const std::int64_t offered = 2500000;
  test::write_ntuple(path, offered, [](std::int64_t i, Parent& r) {
    r = test::generated_row(static_cast<std::uint32_t>(i + 1));
  });
  ASSERT_TRUE(hbook_failed());
  EXPECT_NE(hbook_failure().find("32000 records"), std::string::npos) << hbook_failure();
  EXPECT_NE(hbook_failure().find(path), std::string::npos);
  const std::int64_t refused = hbook_rows_refused();
  EXPECT_GT(refused, 0);
  EXPECT_LE(file_bytes(path).size(), 32000u * 4096u);
  // The rows stored are complete and in order.
  NtupleReader reader(path);
  EXPECT_EQ(reader.rows() + refused, offered);
  Parent got;
  for (std::uint32_t i = 1; reader.next(got); ++i) {
    const Parent want = test::generated_row(i);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "row " << i;
  }
}

TEST(HbookFailures, OpenIsRefusedWithAReason) {
  TempDir tmp;
  struct Case {
    std::string file;
    const char* option;
    int lrec;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {tmp.file("no/such/dir/x.hbook"), "N", 1024, "No such file or directory"},
      {tmp.file(""), "N", 1024, "Is a directory"},
      {"   ", "N", 1024, "empty file name"},
      {tmp.file("u.hbook"), "U", 1024, "option N"},
      {tmp.file("l.hbook"), "N", 8191, "1024 words"},
      {"/dev/full", "N", 1024, "No space left on device"},
  };
  std::vector<std::int32_t> memory(100000);
  for (const Case& c : cases) {
    hlimit(memory);
    int istat = 0;
    hropen(99, "EVTNT", c.file, c.option, c.lrec, istat);
    EXPECT_NE(istat, 0) << c.file;
    EXPECT_TRUE(hbook_failed()) << c.file;
    EXPECT_NE(hbook_failure().find(c.reason), std::string::npos) << hbook_failure();
    // The rest of the sequence finds no ntuple and does nothing.
    hbnt(1, "Event ntuple", "D");
    hfnt(1);
    int icycle = -1;
    hrout(1, icycle, "T");
    EXPECT_EQ(icycle, 0);
    hrend("EVTNT");
  }
}

TEST(HbookFailures, WriteErrorDuringFillKeepsTheWholeBuffersOnDisk) {
  // A file-size limit stands for a full disk: every record holds its disk
  // space from the moment it is allocated, so both end the same way.
  struct Case {
    int records;      // the limit, in 4096-byte records
    bool rows_kept;   // some rows can be kept
  };
  for (const Case c : {Case{64, true}, Case{700, true}, Case{5, false}, Case{3, false}}) {
    SCOPED_TRACE(c.records);
    TempDir tmp;
    const std::string path = tmp.file("limited.hbook");
    test::FileSizeLimit limit(c.records);
    ASSERT_TRUE(limit.set());
    test::write_ntuple(path, 100000, [](std::int64_t i, Parent& r) {
      r = test::generated_row(static_cast<std::uint32_t>(i + 1));
    });
    limit.lift();
    ASSERT_TRUE(hbook_failed());
    ASSERT_TRUE(hbook_io_failed());
    EXPECT_NE(hbook_failure().find(path), std::string::npos) << hbook_failure();
    EXPECT_NE(hbook_failure().find("File too large"), std::string::npos) << hbook_failure();
    EXPECT_GT(hbook_rows_refused(), 0);
    if (!c.rows_kept) {
      EXPECT_EQ(hbook_rows_kept(), 0);
      continue;
    }
    ASSERT_TRUE(hbook_salvaged());
    const std::int64_t kept = hbook_rows_kept();
    EXPECT_GT(kept, 0);
    EXPECT_EQ(kept % 1008, 0);
    EXPECT_LE(kept, 100000 - hbook_rows_refused());
    // The file reads back with exactly the first rows, as HROUT would have
    // written them.
    NtupleReader reader(path);
    ASSERT_EQ(reader.rows(), kept);
    Parent row;
    for (std::int64_t i = 0; i < kept; ++i) {
      ASSERT_TRUE(reader.next(row));
      const Parent want = test::generated_row(static_cast<std::uint32_t>(i + 1));
      ASSERT_EQ(std::memcmp(&row, &want, sizeof(Parent)), 0) << "row " << i + 1;
    }
    EXPECT_FALSE(reader.next(row));
  }
}

TEST(HbookFailures, RowsOfAnUnknownNtupleOrDirectoryAreNotStored) {
  TempDir tmp;
  const std::string path = tmp.file("wrong.hbook");
  const auto rows = rows_three();
  test::write_ntuple(path, 3, [&](std::int64_t i, Parent& r) {
    r = rows[static_cast<std::size_t>(i)];
    hfnt(2);                       // no such ntuple
    hcdir("//PAWC/OTHER", " ");    // no such directory: stays in EVTNT
    hfnt(1);                       // stored
    hcdir("//PAWC", " ");          // exists? no: still EVTNT
  });
  NtupleReader reader(path);
  EXPECT_EQ(reader.rows(), 6);
}

}  // namespace
}  // namespace lodex
