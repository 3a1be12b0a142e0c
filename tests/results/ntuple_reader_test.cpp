// The ntuple reader on CERNLIB's reference files, and on truncated and
// corrupted copies of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../output/hbook_test_support.hpp"
#include "results/ntuple_reader.hpp"

namespace lodex {
namespace {

using test::data_path;
using test::TempDir;

std::vector<Parent> read_all(const std::string& path) {
  NtupleReader reader(path);
  std::vector<Parent> rows;
  Parent row;
  while (reader.next(row)) rows.push_back(row);
  EXPECT_EQ(static_cast<std::int64_t>(rows.size()), reader.rows());
  return rows;
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
}

struct Reference {
  const char* name;
  std::vector<Parent> (*rows)();
};

std::vector<Parent> rows_of(const char* name) { return test::read_rows_file(data_path(name)); }

class CernlibFile : public ::testing::TestWithParam<Reference> {};

TEST_P(CernlibFile, ReadsBackExactlyTheRowsItWasWrittenFrom) {
  const auto expected = GetParam().rows();
  const auto got = read_all(data_path(std::string(GetParam().name) + ".hbook"));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(Parent)), 0) << "row " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, CernlibFile,
    ::testing::Values(Reference{"empty", [] { return rows_of("empty.rows"); }},
                      Reference{"three", [] { return rows_of("three.rows"); }},
                      Reference{"many", [] { return rows_of("many.rows"); }},
                      Reference{"big", [] { return test::generated_rows(100000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, MissingFileNamesTheFile) {
  try {
    NtupleReader reader("/nonexistent/events.hbook");
    FAIL() << "opened a missing file";
  } catch (const NtupleError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/events.hbook"), std::string::npos);
  }
}

// Every cut of a file, at a record boundary or inside a record, is rejected
// with the file's name in the message.
TEST(Reader, TruncatedCopiesAreRejected) {
  TempDir tmp;
  for (const char* name : {"empty", "three", "many"}) {
    const auto bytes = test::file_bytes(data_path(std::string(name) + ".hbook"));
    const std::string path = tmp.file(std::string("cut-") + name);
    std::vector<std::size_t> sizes = {0, 1, 4095, 4097};
    for (std::size_t r = 1; r * 4096 < bytes.size(); ++r) sizes.push_back(r * 4096);
    sizes.push_back(bytes.size() - 1);
    for (std::size_t n : sizes) {
      write_bytes(path, bytes, n);
      try {
        NtupleReader reader(path);
        Parent row;
        while (reader.next(row)) {
        }
        ADD_FAILURE() << name << " cut to " << n << " bytes was accepted";
      } catch (const NtupleError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
      }
    }
  }
}

// Files this process holds open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A file rejected while the reader is being built is closed again: each
// kind of early rejection, repeated, leaves no descriptor behind.
TEST(Reader, RejectedFilesAreClosed) {
  TempDir tmp;
  const auto bytes = test::file_bytes(data_path("three.hbook"));
  std::vector<unsigned char> no_directory = bytes;
  no_directory[4096 + 4 * 8 + 2] ^= 0x08;  // exchange-mode bit of the directory's name word
  const struct {
    const char* name;
    std::vector<unsigned char> content;
  } cases[] = {{"empty", {}},
               {"not-whole-records", std::vector<unsigned char>(bytes.begin(), bytes.end() - 1)},
               {"too-few-records", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 3 * 4096)},
               {"no-directory", no_directory}};
  for (const auto& c : cases) {
    const std::string path = tmp.file(c.name);
    write_bytes(path, c.content, c.content.size());
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
      EXPECT_THROW(NtupleReader reader(path), NtupleError) << c.name;
    }
    EXPECT_EQ(open_descriptors(), before) << c.name;
  }
}

// A record count in the directory so large that it wraps round when added
// to its index is rejected as a bad count, not taken for a huge directory.
TEST(Reader, DirectoryRecordCountThatWrapsIsRejected) {
  TempDir tmp;
  const auto bytes = test::file_bytes(data_path("three.hbook"));
  auto word_at = [](const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
           std::uint32_t{b[at + 3]};
  };
  const std::uint32_t ld = word_at(bytes, 4096 + 4 * 23);  // record 2, word 24
  ASSERT_LT(ld, 1000u);
  for (const std::uint32_t nrd : {0xFFFFFFFFu, 0xFFFFFFFFu - ld + 1, 1024u - ld}) {
    auto damaged = bytes;
    const std::size_t at = 4096 + 4 * (ld - 1);
    for (int k = 0; k < 4; ++k) damaged[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(nrd >> (24 - 8 * k));
    const std::string path = tmp.file("nrd-" + std::to_string(nrd));
    write_bytes(path, damaged, damaged.size());
    try {
      NtupleReader reader(path);
      ADD_FAILURE() << "directory record count " << nrd << " was accepted";
    } catch (const NtupleError& e) {
      EXPECT_NE(std::string(e.what()).find("bad number of directory records"), std::string::npos)
          << e.what();
    }
  }
}

// One bit flipped anywhere: the reader either rejects the file, or every row
// it gives is the original except, at most, the one value holding the bit.
TEST(Reader, BitFlippedCopiesAreRejectedOrDifferOnlyInTheFlippedValue) {
  TempDir tmp;
  struct Source {
    const char* name;
    std::vector<Parent> rows;
    std::size_t stride;  // bytes between flipped positions
  };
  std::vector<Source> sources = {{"three", rows_of("three.rows"), 5},
                                 {"many", rows_of("many.rows"), 149}};
  for (const Source& src : sources) {
    const auto original = test::file_bytes(data_path(std::string(src.name) + ".hbook"));
    const std::string path = tmp.file(std::string("flip-") + src.name);
    write_bytes(path, original, original.size());
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    auto put = [&](std::size_t at, unsigned char value) {
      file.seekp(static_cast<std::streamoff>(at));
      file.put(static_cast<char>(value));
      file.flush();
    };
    int rejected = 0, accepted = 0;
    for (std::size_t byte = 0; byte < original.size(); byte += src.stride) {
      if (byte >= src.stride) put(byte - src.stride, original[byte - src.stride]);  // undo
      const int bit = static_cast<int>((byte / src.stride) % 8);
      put(byte, static_cast<unsigned char>(original[byte] ^ (1u << bit)));
      std::vector<Parent> got;
      try {
        got = read_all(path);
      } catch (const NtupleError& e) {
        ++rejected;
        EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        continue;
      }
      ++accepted;
      ASSERT_EQ(got.size(), src.rows.size()) << "byte " << byte;
      int changed_words = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        std::uint32_t a[13], b[13];
        std::memcpy(a, &got[i], sizeof a);
        std::memcpy(b, &src.rows[i], sizeof b);
        for (int k = 0; k < 13; ++k) {
          if (a[k] == b[k]) continue;
          ++changed_words;
          EXPECT_EQ(__builtin_popcount(a[k] ^ b[k]), 1) << "byte " << byte;
        }
      }
      EXPECT_LE(changed_words, 1) << src.name << ": flipping byte " << byte << " bit " << bit;
    }
    // Both outcomes occur: structure words are checked, data words are data.
    EXPECT_GT(rejected, 0) << src.name;
    EXPECT_GT(accepted, 0) << src.name;
  }
}

TEST(Reader, FileOfAnotherLayoutIsRejected) {
  // Our writer with a different block: same format, not the event layout.
  TempDir tmp;
  const std::string path = tmp.file("other.hbook");
  std::vector<std::int32_t> memory(200000);
  float record[13] = {};
  hlimit(memory);
  hmdir("//PAWC/EVTNT", "S");
  int istat = 1;
  hropen(99, "EVTNT", path, "N", 1024, istat);
  ASSERT_EQ(istat, 0);
  hbnt(1, "Other", "D");
  hbname(1, "parent", record, "a:R,b:R,c:R,d(10):R");
  hfnt(1);
  int icycle = 0;
  hrout(1, icycle, "T");
  hrend("EVTNT");
  try {
    NtupleReader reader(path);
    FAIL() << "accepted another layout";
  } catch (const NtupleError& e) {
    EXPECT_NE(std::string(e.what()).find("event layout"), std::string::npos) << e.what();
  }
}

TEST(Reader, FileNeverClosedIsRejected) {
  // Buffers went to disk while filling, but HROUT and HREND never ran, so
  // the directory records were never written.
  TempDir tmp;
  const std::string path = tmp.file("open.hbook");
  std::vector<std::int32_t> memory(200000);
  Parent record{};
  hlimit(memory);
  hmdir("//PAWC/EVTNT", "S");
  int istat = 1;
  hropen(99, "EVTNT", path, "N", 1024, istat);
  ASSERT_EQ(istat, 0);
  hbnt(1, "Event ntuple", "D");
  hbname(1, "parent", &record, test::k_form);
  for (int i = 1; i <= 2000; ++i) {
    record = test::generated_row(static_cast<std::uint32_t>(i));
    hfnt(1);
  }
  EXPECT_THROW(NtupleReader{path}, NtupleError);
  int icycle = 0;
  hrout(1, icycle, "T");
  hrend("EVTNT");
  EXPECT_EQ(NtupleReader(path).rows(), 2000);
}

}  // namespace
}  // namespace lodex
