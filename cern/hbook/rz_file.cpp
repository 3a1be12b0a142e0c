// ZEBRA RZ file writer (see rz_file.hpp).
#include "cern/hbook/rz_file.hpp"
#include "cern/hbook/rz_layout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lodex::rz {

namespace {

// One bit per record: 1000 words of 32 bits cover 32000 records, which is k_quota, so the two
// values must change together.
constexpr int k_bitmap_words = 1000;
// A new object takes at most 7 directory words (3 for its key, 4 for its cycle), so starting from
// 19 free words at least 12 remain.
constexpr int k_grow_below = 19;  // the directory grows when fewer words are free
constexpr std::uint32_t k_mega = 1000000;

// ZEBRA's internal character code: A-Z 1-26, 0-9 27-36, blank 45, others.
int zebra_code(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 1;
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 1;
  if (ch >= '0' && ch <= '9') return ch - '0' + 27;
  static constexpr std::string_view others = "+-*/()$= ,.#'!:\"_]&@?[><\\^;";
  const auto pos = others.find(ch);
  // A blank sits at index 8 of the table and gives 45, the same code as a character the table
  // lacks; '/' at index 3 gives 40.
  return pos == std::string_view::npos ? 45 : 37 + static_cast<int>(pos);
}

// Four characters per word, c1 + 64 c2 + 4096 c3 + 262144 c4; a blank counts
// only in the first position of a word.
void zebra_words(std::string_view text, std::uint32_t* out, int nwords) {
  // Short text is padded with blanks and text beyond 4*nwords characters is dropped. For "HBOO"
  // the codes 8, 2, 15, 15 give 8 + 128 + 61440 + 3932160 = 3993736.
  for (int w = 0; w < nwords; ++w) {
    std::uint32_t value = 0;
    std::uint32_t scale = 1;
    for (int k = 0; k < 4; ++k) {
      const std::size_t i = static_cast<std::size_t>(4 * w + k);
      const char ch = i < text.size() ? text[i] : ' ';
      int code = zebra_code(ch);
      if (code == 45 && k > 0) code = 0;
      value += static_cast<std::uint32_t>(code) * scale;
      scale *= 64;
    }
    out[w] = value;
  }
}

std::uint32_t to_big_endian(std::uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
  return w;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

int record_quota() {
  static const int quota = [] {
    const char* v = std::getenv("LODEX_TEST_RZ_QUOTA");
    if (v == nullptr) return k_quota;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // The whole string must parse as a number in range; "20x", 15 or 32001 all fall back to
    // k_quota.
    return end != v && *end == '\0' && n >= 16 && n <= k_quota ? static_cast<int>(n) : k_quota;
  }();
  return quota;
}

bool Writer::create(const std::string& path, std::string_view top, std::uint32_t date,
                    std::span<std::uint32_t> dir, std::uint32_t* record, std::uint32_t* bytes,
                    std::string& error) {
  const int initial_words = k_initial_dir_records * k_record_words;
  // Both argument checks come before the open, because O_TRUNC would already have emptied an
  // existing file by the time they failed.
  if (dir.size() < static_cast<std::size_t>(initial_words)) {
    error = "working memory too small for the RZ directory of '" + path + "'";
    return false;
  }
  if (top.empty() || top.size() > 16) {
    error = "top directory name '" + std::string(top) + "' must have 1 to 16 characters";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot create file '" + path + "': " + errno_text(errno);
    return false;
  }
  fd_ = fd;
  path_ = path;
  dir_ = dir;
  record_ = record;
  bytes_ = bytes;
  current_ = 0;
  next_word_ = 1;

  // Only the first 2048 words are cleared here; grow_directory() clears each further 1024 as it
  // takes them into use.
  std::fill(dir_.begin(), dir_.begin() + initial_words, 0u);
  zebra_words(top, &d(kName), 4);
  d(kPassword) = 0x20202020;
  d(kPassword + 1) = 0x20202020;
  d(kNameLength) = k_exchange_flag | static_cast<std::uint32_t>(top.size());
  d(kDateCreated) = date;
  d(kDateModified) = date;
  d(kQuota) = k_quota;
  d(kRecordsUsed) = 0;
  d(kWordsUsed) = 0;
  d(kMegaWords) = 0;
  d(kVersion) = 0;
  d(kFree) = 0;
  d(kKeys) = 0;
  d(kKeyWords) = 2;
  d(kKeyTypes) = 2u | (2u << 3);  // both key words are integers
  zebra_words("HBOOK-IDVARIABLE", &d(kTags), 4);
  const int ld = kRecordList;
  // The list holds its count and then the record numbers, so the bitmap block starts 3 words after
  // ld. Its own 3 leading words and 1000 bitmap words put ls at ld + 1006.
  const int lb = ld + k_initial_dir_records + 1;
  const int ls = lb + 3 + k_bitmap_words;
  d(kLD) = ld;
  d(kLB) = static_cast<std::uint32_t>(lb);
  d(kLS) = static_cast<std::uint32_t>(ls);
  d(kLK) = static_cast<std::uint32_t>(ls);
  d(kLF) = static_cast<std::uint32_t>(ls);
  d(kLE) = static_cast<std::uint32_t>(initial_words);
  // Keys grow upward from LK, with LF the first word after them; cycles grow downward from LE,
  // with LC the first word of the lowest one. LC one past LE means there are no cycles yet.
  d(kLC) = static_cast<std::uint32_t>(initial_words + 1);
  d(ld) = k_initial_dir_records;
  d(ld + 1) = 2;
  d(ld + 2) = 3;
  d(lb) = k_bitmap_words;
  d(lb + 1) = k_record_words;
  d(lb + 2) = date;
  // Starting from 1 makes the two allocations return 2 and 3, the numbers already entered in the
  // list. They read LB and add to the used-record count, so those words must be set first. Record
  // 1 gets no bitmap bit and is not counted.
  highest_ = 1;
  allocate_record();  // 2 and 3: the directory
  allocate_record();
  add_used_words(static_cast<std::uint32_t>(initial_words));
  // The free count is derived from LC and LF and must be refreshed whenever either moves, since
  // make_room() relies on it. With LF at 1044 and LC at 2049 it is 1004.
  d(kFree) = d(kLC) - d(kLF) - 1;

  // Record 1 (the lock record) stays zero.  The directory records are
  // written now as well (as zeros; close() writes them), so that they hold
  // disk space: a file that fills the disk can still be closed with what
  // it holds (salvage()).
  std::fill(record_, record_ + k_record_words, 0u);
  for (int r = 1; r <= 1 + k_initial_dir_records; ++r) {
    if (!write_words(r, record_, error)) {
      abandon();
      return false;
    }
  }
  return true;
}

int Writer::allocate_record() {
  const int r = ++highest_;
  const int lb = static_cast<int>(d(kLB));
  // Record 2 sets bit 1 of the first bitmap word, record 33 bit 0 of the second. Nothing here
  // checks the quota: callers must do so first, or the bit would land beyond the bitmap.
  d(lb + 3 + (r - 1) / 32) |= 1u << ((r - 1) % 32);
  d(kRecordsUsed) += 1;
  return r;
}

void Writer::add_used_words(std::uint32_t n) {
  d(kWordsUsed) += n;
  // The total is split into millions and a remainder below one million: 999500 + 1024 becomes 524
  // with the millions count raised by one.
  while (d(kWordsUsed) >= k_mega) {
    d(kWordsUsed) -= k_mega;
    d(kMegaWords) += 1;
  }
}

bool Writer::can_append(int objects) const {
  // Objects run on across records, so room left in the buffered record counts. With next_word_ at
  // 1009, 16 words are free, and three full objects need 3072 - 16 = 3056 more words, hence 3 new
  // records.
  const int free_in_record = current_ == 0 ? 0 : std::max(0, k_record_words - next_word_ + 1);
  const long long words = static_cast<long long>(objects) * k_record_words;
  const long long data_records = (std::max(0LL, words - free_in_record) + k_record_words - 1) /
                                 k_record_words;
  // Each new key costs 7 words. A directory record brings 1024 words but spends one on its own
  // list entry, hence the division by 1023; one more record is added as margin. Three objects with
  // 30 words free need 40, so (10 + 1022) / 1023 + 1 = 2 records.
  const long long dir_need = 7LL * objects + k_grow_below;
  const long long free_now = static_cast<long long>(d(kLC)) - d(kLF) - 1;
  const long long dir_records =
      dir_need > free_now ? (dir_need - free_now + k_record_words - 2) / (k_record_words - 1) + 1
                          : 0;
  if (highest_ + data_records + dir_records > record_quota()) return false;
  const long long dir_words = static_cast<long long>(d(kLE)) + dir_records * k_record_words;
  return dir_words <= static_cast<long long>(dir_.size());
}

bool Writer::grow_directory(std::string& error) {
  const int le = static_cast<int>(d(kLE));
  if (static_cast<std::size_t>(le + k_record_words) > dir_.size()) {
    error = "RZ directory of '" + path_ + "' needs more working memory than HLIMIT gave";
    return false;
  }
  if (highest_ + 1 > record_quota()) {
    error = "file '" + path_ + "' reached the RZ quota of " + std::to_string(record_quota()) + " records";
    return false;
  }
  // Its disk space is taken now, before anything depends on it.
  {
    static constexpr std::uint32_t zeros[k_record_words] = {};
    // The number is written to before it is allocated, so a failure leaves the directory
    // unchanged. The zeros go out through bytes_, which leaves the pending data in record_
    // untouched.
    if (!write_words(highest_ + 1, zeros, error)) return false;
  }
  const int r = allocate_record();
  add_used_words(k_record_words);

  // Insert r at the end of the record list; everything after it moves up.
  const int ld = static_cast<int>(d(kLD));
  const int nrd = static_cast<int>(d(ld));
  const int at = ld + nrd + 1;
  const int lf = static_cast<int>(d(kLF));
  // The bitmap and the keys shift by one word, copied from the end because source and destination
  // overlap. This uses up one free word between LF and LC. The bit for r was set before the shift,
  // while LB still held the old position.
  std::copy_backward(&d(at), &d(lf), &d(lf) + 1);
  d(at) = static_cast<std::uint32_t>(r);
  d(ld) = static_cast<std::uint32_t>(nrd + 1);
  // LD stays, since the list still begins at the same word; the four areas behind it have moved by
  // one.
  for (int w : {kLB, kLS, kLK, kLF}) d(w) += 1;

  // The cycle area moves up by a whole record; so do all references to it.
  // The new words start as zeros; the words the cycles leave behind keep
  // their old contents (RZ does not clear them, and neither do we, so that
  // the directory records come out as RZ writes them).
  const int lc = static_cast<int>(d(kLC));
  // The fill must come before the copy, whose destination ends at the new LE and covers some or
  // all of these words.
  std::fill(&d(le) + 1, &d(le) + 1 + k_record_words, 0u);
  std::copy_backward(&d(lc), &d(le) + 1, &d(le) + 1 + k_record_words);
  d(kLC) += k_record_words;
  d(kLE) += k_record_words;
  // The first word of each 3-word key is the index of its newest cycle, which has just moved by
  // 1024.
  for (int k = static_cast<int>(d(kLK)); k < static_cast<int>(d(kLF)); k += 3) {
    d(k) += k_record_words;
  }
  for (int c = static_cast<int>(d(kLC)); c <= static_cast<int>(d(kLE)) - 3; c += 4) {
    // The low half is the index of the previous cycle and 0 ends the chain, so 0 must not be
    // shifted. The high half, the continuation record, is kept.
    const std::uint32_t prev = d(c) & 0xFFFFu;
    if (prev != 0) d(c) = (d(c) & 0xFFFF0000u) | ((prev + k_record_words) & 0xFFFFu);
  }
  d(kFree) = d(kLC) - d(kLF) - 1;
  return true;
}

void Writer::delete_cycles_of_key(int key) {
  // Only single-cycle chains are deleted here (the provisional ntuple
  // header); the cycles below it move up to close the gap.
  const int cycle = static_cast<int>(d(key));
  const int lc = static_cast<int>(d(kLC));
  // Cycles stored below the deleted one slide up by one 4-word entry. With LC at 100 and the
  // deleted cycle at 108, the entries at 100 and 104 end up at 104 and 108, and LC becomes 104.
  std::copy_backward(&d(lc), &d(cycle), &d(cycle) + 4);
  std::fill(&d(lc), &d(lc) + 4, 0u);
  d(kLC) += 4;
  for (int k = static_cast<int>(d(kLK)); k < static_cast<int>(d(kLF)); k += 3) {
    // Only keys pointing below the gap follow the move; cycles above it stayed where they were.
    if (static_cast<int>(d(k)) < cycle) d(k) += 4;
  }
  // The key itself remains with no cycle for the moment; write_object() stores the new index right
  // after.
  d(key) = 0;
  d(kFree) = d(kLC) - d(kLF) - 1;
}

bool Writer::make_room(std::string& error) {
  if (static_cast<int>(d(kFree)) >= k_grow_below) return true;
  return grow_directory(error);
}

// The word at LD is the length of the record list.
int Writer::directory_records() const { return static_cast<int>(d(static_cast<int>(d(kLD)))); }

bool Writer::write_words(int record, const std::uint32_t* words, std::string& error) {
  for (int i = 0; i < k_record_words; ++i) bytes_[i] = to_big_endian(words[i]);
  const auto* p = reinterpret_cast<const char*>(bytes_);
  std::size_t left = k_record_words * 4;
  // Records are numbered from 1, so record 3 starts at byte 8192.
  off_t where = static_cast<off_t>(record - 1) * k_record_words * 4;
  // pwrite may accept only part of the record or be interrupted by a signal; the loop carries on
  // from the first unwritten byte.
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, where);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "write of record " + std::to_string(record) + " to '" + path_ +
              "' failed: " + errno_text(errno);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    where += n;
  }
  return true;
}

bool Writer::flush_record(std::string& error) {
  // The buffer keeps its contents and its number after a flush, so a record that is still filling
  // can be written again later at the same place.
  if (current_ == 0) return true;
  return write_words(current_, record_, error);
}

bool Writer::write_object(std::int32_t k1, std::int32_t k2, bool new_key,
                          const std::uint32_t* words, int n, std::uint32_t date_and_flags,
                          CycleInfo& info, std::string& error) {
  if (fd_ < 0) {
    error = "no RZ file is open";
    return false;
  }
  // An object of at most one record touches at most two, which matters because a cycle has room
  // for just one continuation record number.
  if (n < 1 || n > k_record_words) {
    error = "object of " + std::to_string(n) + " words cannot be written";
    return false;
  }
  if (!make_room(error)) return false;

  // Place the words, spilling into a newly allocated record when needed.
  if (current_ == 0 || next_word_ > k_record_words) {
    if (highest_ + 1 > record_quota()) {
      error = "file '" + path_ + "' reached the RZ quota of " + std::to_string(record_quota()) + " records";
      return false;
    }
    // The flush writes to the record numbered current_, so it must come before current_ and the
    // buffer change.
    if (!flush_record(error)) return false;
    current_ = allocate_record();
    next_word_ = 1;
    std::fill(record_, record_ + k_record_words, 0u);
  }
  const int first_record = current_;
  const int offset = next_word_;
  int continuation = 0;
  // With 1008-word objects the first leaves next_word_ at 1009. The second puts 16 words there and
  // 992 in the next record, leaving next_word_ at 993.
  int done = std::min(n, k_record_words - next_word_ + 1);
  std::copy(words, words + done, record_ + next_word_ - 1);
  next_word_ += done;
  if (done < n) {
    if (highest_ + 1 > record_quota()) {
      error = "file '" + path_ + "' reached the RZ quota of " + std::to_string(record_quota()) + " records";
      return false;
    }
    if (!flush_record(error)) return false;
    current_ = allocate_record();
    continuation = current_;
    std::fill(record_, record_ + k_record_words, 0u);
    std::copy(words + done, words + n, record_);
    next_word_ = n - done + 1;
  }
  add_used_words(static_cast<std::uint32_t>(n));

  // Key and cycle.
  int key = 0;
  if (!new_key) {
    for (int k = static_cast<int>(d(kLK)); k < static_cast<int>(d(kLF)); k += 3) {
      if (d(k + 1) == static_cast<std::uint32_t>(k1) && d(k + 2) == static_cast<std::uint32_t>(k2)) {
        key = k;
        break;
      }
    }
  }
  std::uint32_t previous = 0;
  int cycle = 1;
  info.cycles_deleted = false;
  if (key != 0) {
    previous = d(key);
    // The cycle number is in the top 12 bits of the cycle's fourth word, above the object length
    // in the low 20.
    cycle = static_cast<int>(d(static_cast<int>(previous) + 3) >> 20) + 1;
    if (previous > 0xFFFFu) {
      // A cycle index above 16 bits cannot be chained: the older cycle goes.
      delete_cycles_of_key(key);
      previous = 0;
      cycle = 1;
      info.cycles_deleted = true;
    }
  } else {
    // A new key takes the three words at LF; its first word is filled below, once the cycle's
    // place is known.
    key = static_cast<int>(d(kLF));
    d(key + 1) = static_cast<std::uint32_t>(k1);
    d(key + 2) = static_cast<std::uint32_t>(k2);
    d(kLF) += 3;
    d(kKeys) += 1;
  }
  // LC is read only now because deleting an older cycle has moved it.
  const int c = static_cast<int>(d(kLC)) - 4;
  d(c) = previous | (static_cast<std::uint32_t>(continuation) << 16);
  d(c + 1) = date_and_flags;
  // Start record and word share one word: record 4, word 1 gives 4 * 65536 + 1 = 262145. In the
  // next word, cycle 1 with 1008 words gives 1048576 + 1008 = 1049584.
  d(c + 2) = (static_cast<std::uint32_t>(first_record) << 16) | static_cast<std::uint32_t>(offset);
  d(c + 3) = (static_cast<std::uint32_t>(cycle) << 20) | static_cast<std::uint32_t>(n);
  d(kLC) = static_cast<std::uint32_t>(c);
  d(key) = static_cast<std::uint32_t>(c);
  d(kFree) = d(kLC) - d(kLF) - 1;
  info.cycle = cycle;
  return true;
}

bool Writer::close(std::string& error) {
  if (fd_ < 0) return true;
  // The pending data goes out before the directory that refers to it. Once a step fails, the later
  // writes and the sync are skipped, but the descriptor is still closed.
  bool ok = flush_record(error);
  d(kInputRecord) = 0;
  d(kOutputRecord) = static_cast<std::uint32_t>(current_);
  d(kLastRecord) = static_cast<std::uint32_t>(current_);
  d(kFreeWord) = static_cast<std::uint32_t>(next_word_);
  const int ld = static_cast<int>(d(kLD));
  const int nrd = static_cast<int>(d(ld));
  for (int k = 0; ok && k < nrd; ++k) {
    // Slice k of the directory array goes to the k-th listed record, whose number need not follow
    // the previous one because data records are allocated in between.
    ok = write_words(static_cast<int>(d(ld + 1 + k)), &dir_[static_cast<std::size_t>(k) * k_record_words],
                     error);
  }
  // EINVAL and EROFS mean that the target does not support syncing, as with some special files,
  // and do not count as lost data.
  if (ok && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    error = "flush of '" + path_ + "' to disk failed: " + errno_text(errno);
    ok = false;
  }
  // The result of close is reported only if nothing failed before, so that `error` keeps the first
  // cause.
  if (::close(fd_) != 0 && ok) {
    error = "close of '" + path_ + "' failed: " + errno_text(errno);
    ok = false;
  }
  fd_ = -1;
  return ok;
}

bool Writer::has_key(std::int32_t k1, std::int32_t k2) const {
  for (int k = static_cast<int>(d(kLK)); k < static_cast<int>(d(kLF)); k += 3) {
    if (d(k + 1) == static_cast<std::uint32_t>(k1) && d(k + 2) == static_cast<std::uint32_t>(k2)) {
      return true;
    }
  }
  return false;
}

bool Writer::salvage(std::string& error) {
  if (fd_ < 0) {
    error = "no RZ file is open";
    return false;
  }
  // The last data record known to be on disk: every allocated record is,
  // except the one in the output buffer.
  const int ld = static_cast<int>(d(kLD));
  const int nrd = static_cast<int>(d(ld));
  auto is_directory = [&](int r) {
    for (int k = 1; k <= nrd; ++k) {
      if (static_cast<int>(d(ld + k)) == r) return true;
    }
    return false;
  };
  int last = 0;
  // Searching down from the top skips the buffered record and directory records: with highest_ and
  // current_ at 9 and record 8 in the directory, the result is 7. Records 1 to 3 cannot hold data.
  for (int r = highest_; r > 1 + k_initial_dir_records; --r) {
    if (r != current_ && !is_directory(r)) {
      last = r;
      break;
    }
  }
  if (last == 0) {
    error = "nothing of '" + path_ + "' reached the disk";
    return false;
  }
  // Objects that touch it or anything after it are dropped; the cycles
  // kept move up to close the gaps, in their order.
  const int le = static_cast<int>(d(kLE));
  const int lc = static_cast<int>(d(kLC));
  auto kept = [&](int c) {
    const int first = static_cast<int>(d(c + 2) >> 16);
    const int continuation = static_cast<int>(d(c) >> 16);
    // An object that did not spill has continuation 0, which passes this test.
    return first < last && continuation < last;
  };
  // Both tables are indexed by a cycle's old position; 0 in moved_to marks a dropped cycle, as no
  // cycle starts at word 0.
  std::vector<int> moved_to(static_cast<std::size_t>(le + 1), 0);
  std::vector<int> previous_of(static_cast<std::size_t>(le + 1), 0);  // before anything moves
  for (int c = le - 3; c >= lc; c -= 4) {
    previous_of[static_cast<std::size_t>(c)] = static_cast<int>(d(c) & 0xFFFFu);
  }
  int next = le - 3;
  // Going down from LE, `next` is at or above c, so a copy overwrites only entries that have
  // already been handled.
  for (int c = le - 3; c >= lc; c -= 4) {
    if (!kept(c)) continue;
    moved_to[static_cast<std::size_t>(c)] = next;
    if (next != c) std::copy(&d(c), &d(c) + 4, &d(next));
    next -= 4;
  }
  const int new_lc = next + 4;
  for (int c = new_lc; c <= le - 3; c += 4) {
    const int previous = static_cast<int>(d(c) & 0xFFFFu);
    // A dropped predecessor maps to 0, which ends the chain at this cycle.
    int to = previous == 0 ? 0 : moved_to[static_cast<std::size_t>(previous)];
    if (to > 0xFFFF) to = 0;  // cannot be chained: the older cycle is left out
    d(c) = (d(c) & 0xFFFF0000u) | static_cast<std::uint32_t>(to);
  }
  // Keys keep their order; a key whose cycles are all gone goes too.
  const int lk = static_cast<int>(d(kLK));
  const int lf = static_cast<int>(d(kLF));
  int out = lk;
  for (int k = lk; k < lf; k += 3) {
    int c = static_cast<int>(d(k));
    // If the newest cycle was dropped, the key falls back to the nearest older one that was kept.
    // The walk needs the saved links, since the entries themselves may be overwritten by now.
    while (c != 0 && moved_to[static_cast<std::size_t>(c)] == 0) {
      c = previous_of[static_cast<std::size_t>(c)];
    }
    if (c == 0) continue;
    // `out` does not run ahead of k, so the keys can be compacted in place.
    d(out) = static_cast<std::uint32_t>(moved_to[static_cast<std::size_t>(c)]);
    d(out + 1) = d(k + 1);
    d(out + 2) = d(k + 2);
    out += 3;
  }
  // Clears what removed keys and moved cycles left between the new LF and LC; the -1 turns 1-based
  // word indexes into array offsets.
  std::fill(dir_.data() + (out - 1), dir_.data() + (new_lc - 1), 0u);
  d(kKeys) = static_cast<std::uint32_t>((out - lk) / 3);
  d(kLF) = static_cast<std::uint32_t>(out);
  d(kLC) = static_cast<std::uint32_t>(new_lc);
  d(kFree) = d(kLC) - d(kLF) - 1;
  // The next object starts that record afresh; it is overwritten in place.
  current_ = last;
  // With the whole record free, the next object of up to 1024 words fits without a continuation,
  // so placing it allocates no further data record.
  next_word_ = 1;
  std::fill(record_, record_ + k_record_words, 0u);
  return true;
}

void Writer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  // A negative descriptor marks the writer closed: a second call does nothing, close() returns
  // true and write_object() refuses.
  fd_ = -1;
}

}  // namespace lodex::rz
