// Reader of the event ntuple file for users without CERNLIB.
//
// Reads column-wise ntuple 1 with the block "parent" (columns id, emu0, emu,
// pos(3), dir(3), time, weight, nwt, ne) from an HBOOK/RZ file with 4096-byte
// records, whether CERNLIB or our writer made it.  Every structure the rows
// depend on is checked before a row is returned (directory, keys, cycles,
// object and bank headers, the column layout, the value counts of every
// buffer); a truncated or corrupted file raises NtupleError naming the file
// and what is wrong, never garbage rows.
//
//   lodex::NtupleReader reader("events.hbook");
//   lodex::Parent row;
//   while (reader.next(row)) { ... }
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/ntcw.hpp"

namespace lodex {

class NtupleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NtupleReader {
 public:
  // Opens the file and validates the directory and the ntuple header.
  explicit NtupleReader(const std::string& path);
  NtupleReader(const NtupleReader&) = delete;
  NtupleReader& operator=(const NtupleReader&) = delete;

  // Number of rows the ntuple holds.
  std::int64_t rows() const { return rows_; }

  // Reads the next row into `row`; false after the last row.  Throws
  // NtupleError when a column buffer is missing or damaged.
  bool next(Parent& row);

  const std::string& path() const { return path_; }

  // Column names of the CSV form, one per value of a row.
  static const std::array<const char*, 13>& value_names();

 private:
  struct Cycle {
    int first_record = 0;
    int offset = 0;
    int continuation = 0;
    int length = 0;
  };

  [[noreturn]] void fail(const std::string& what) const;
  void read_record(int record, std::uint32_t* words) const;
  void read_object(const Cycle& cycle, std::vector<std::uint32_t>& out, const std::string& what) const;
  void read_directory();
  void read_header();
  void load_buffer(int column, int buffer);
  Cycle cycle_of(int key_index, const std::string& what) const;
  void check_extents() const;

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  std::string path_;
  // Owned here so that a constructor which throws still closes the file.
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::int64_t records_ = 0;  // records in the file
  std::vector<std::uint32_t> dir_;
  int lk_ = 0;
  int nkeys_ = 0;
  int header_key_ = 0;
  std::vector<int> buffer_keys_;  // [column * nbuffers + buffer-1] -> key index
  int max_buffers_ = 0;
  std::int64_t rows_ = 0;
  std::int64_t next_row_ = 0;

  static constexpr int k_columns = 9;
  std::array<int, k_columns> dims_{};
  std::array<int, k_columns> last_buffer_{};   // from the header
  std::array<int, k_columns> last_count_{};    // values in the last buffer
  std::array<int, k_columns> loaded_{};        // buffer number held, 0 = none
  std::vector<std::uint32_t> values_;          // 1008 per column
  std::vector<std::uint32_t> object_;
};

}  // namespace lodex
