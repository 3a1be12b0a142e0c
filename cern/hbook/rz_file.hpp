// ZEBRA RZ file writer, reduced to what the ntuple package needs: one top
// directory, two-integer keys, objects appended back to back into 1024-word
// records, big-endian ("exchange mode") words.
//
// Directory words are kept in a caller-provided array (part of the HBOOK
// working memory); the directory grows by whole records as keys are added.
// See tests/data/hbook/FORMAT.md for the meaning of every word.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lodex::rz {

inline constexpr int k_record_words = 1024;
inline constexpr int k_quota = 32000;          // records of the file, record 1 included

// The records a file may take before rows are refused: k_quota, or, for
// tests only, the value of the environment variable LODEX_TEST_RZ_QUOTA
// when it is a whole number from 16 to k_quota (so that a test can fill a
// file with a few thousand rows instead of 2.4 million).  The file's header
// records k_quota in either case.  Read once.
int record_quota();
inline constexpr int k_initial_dir_records = 2;
inline constexpr int k_first_key_index = 1044;  // LK of a fresh directory

// Outcome of writing one object.
struct CycleInfo {
  int cycle = 0;          // cycle number given to the object
  bool cycles_deleted = false;  // older cycles of the key were deleted
};

class Writer {
 public:
  // Creates the file (truncating an existing one) and prepares the
  // directory.  `dir` is the directory array, `record` and `bytes` are
  // 1024-word scratch areas.  On failure returns false and sets `error`.
  bool create(const std::string& path, std::string_view top, std::uint32_t date,
              std::span<std::uint32_t> dir, std::uint32_t* record, std::uint32_t* bytes,
              std::string& error);

  bool is_open() const { return fd_ >= 0; }

  // Appends one object of n words under key (k1, k2) with the given date
  // word (flags in its low 8 bits).  `new_key` promises that the key has
  // never been written (the key list is then not searched).  Returns false
  // on an I/O error or when the directory memory or the quota is exhausted
  // (`error` set).
  bool write_object(std::int32_t k1, std::int32_t k2, bool new_key, const std::uint32_t* words,
                    int n, std::uint32_t date_and_flags, CycleInfo& info, std::string& error);

  // Grows the directory now if the next object would need it (RZ does so
  // before placing an object).  False (error set) if it cannot grow.
  bool make_room(std::string& error);

  // Records the directory occupies (2 at first).
  int directory_records() const;

  // True when `objects` more objects of at most 1024 words each, each under
  // a new key, still fit in the quota and in the directory memory.
  bool can_append(int objects) const;

  // Writes the pending record and the directory records, syncs and closes.
  // Returns false (error set) if any of it failed; the file is closed anyway.
  bool close(std::string& error);

  // Closes the descriptor without writing anything more (after a failure).
  void abandon();

  // True when key (k1, k2) is in the directory.
  bool has_key(std::int32_t k1, std::int32_t k2) const;

  // After a failed write (disk full, file-size limit): keeps what is surely
  // on disk.  The directory records and every record but the one in the
  // output buffer were written (each holds its disk space from the moment
  // it is allocated), so the last data record on disk is given up: the
  // objects that touch it or anything later are dropped from the directory,
  // and the next object (at most one record) is written at its start, in
  // place.  close() then completes a readable file.  False (error set) when
  // no data record reached the disk.
  bool salvage(std::string& error);

  const std::string& path() const { return path_; }

 private:
  std::uint32_t& d(int i) { return dir_[static_cast<std::size_t>(i - 1)]; }
  std::uint32_t d(int i) const { return dir_[static_cast<std::size_t>(i - 1)]; }
  int allocate_record();
  bool grow_directory(std::string& error);
  bool flush_record(std::string& error);
  bool write_words(int record, const std::uint32_t* words, std::string& error);
  void add_used_words(std::uint32_t n);
  void delete_cycles_of_key(int key_index);

  int fd_ = -1;
  std::string path_;
  std::span<std::uint32_t> dir_;
  std::uint32_t* record_ = nullptr;  // current output record, native words
  std::uint32_t* bytes_ = nullptr;   // big-endian image being written
  int current_ = 0;                  // record in the output buffer (0 = none)
  int next_word_ = 1;                // first free word in it (1-based)
  int highest_ = 3;                  // highest record number in use
};

}  // namespace lodex::rz
