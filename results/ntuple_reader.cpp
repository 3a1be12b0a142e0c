// Reader of the event ntuple file (see ntuple_reader.hpp).
#include "results/ntuple_reader.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "cern/hbook/rz_layout.hpp"

namespace lodex {

namespace {

// Records are 1024 words of 4 bytes, 4096 bytes in all; the offsets and lengths below count words.
constexpr int k_record_words = 1024;
constexpr int k_record_bytes = 4 * k_record_words;
// A full column buffer. 1008 is a multiple of 3, so the three values of one pos or dir never
// straddle two buffers: 336 rows fit exactly.
constexpr int k_buffer_values = 1008;

// Expected columns in file order, used both to check the header and to place values in a row. The
// dims add up to 13 words, and each offset is the sum of the dims before it; a change here must
// keep to Parent's memory layout.
struct ColumnLayout {
  const char* name;
  int type;  // 1 real, 2 integer
  int dim;
  int offset;  // word in Parent
};
constexpr std::array<ColumnLayout, 9> k_layout = {{{"id", 2, 1, 0},
                                                   {"emu0", 1, 1, 1},
                                                   {"emu", 1, 1, 2},
                                                   {"pos", 1, 3, 3},
                                                   {"dir", 1, 3, 6},
                                                   {"time", 1, 1, 9},
                                                   {"weight", 1, 1, 10},
                                                   {"nwt", 1, 1, 11},
                                                   {"ne", 1, 1, 12}}};

// Words are stored most significant byte first. The bits are swapped whatever they hold, so reals
// and integers take the same path.
std::uint32_t from_big_endian(std::uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
  return w;
}

// Unpacks four characters per word, the first in the top byte: 0x48434F4E reads as "HCON". The
// caller must have checked that nchars / 4, rounded up, words are there.
std::string text_of(const std::uint32_t* words, int nchars) {
  std::string s;
  for (int i = 0; i < nchars; ++i) {
    s += static_cast<char>((words[i / 4] >> (8 * (3 - i % 4))) & 0xFFu);
  }
  return s;
}

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Directory header words used here.
using rz::kKeys;
using rz::kKeyWords;
using rz::kLB;
using rz::kLC;
using rz::kLD;
using rz::kLE;
using rz::kLF;
using rz::kLK;
using rz::kLS;
using rz::kNameLength;

// A bank found in the header object.
struct Bank {
  // Number of extra words between the bank's format word and its nine fixed header words.
  int nl = 0;
  int nd = 0;
  std::uint32_t idn = 0;
  // Points into object_, so it holds only until the next read_object into that vector.
  const std::uint32_t* data = nullptr;
  bool found = false;
};

}  // namespace

// Same order as the words of a row in k_layout, with pos spread into x, y, z and dir into cx, cy,
// cz.
const std::array<const char*, 13>& NtupleReader::value_names() {
  static const std::array<const char*, 13> names = {"id", "emu0", "emu", "x", "y", "z", "cx",
                                                    "cy", "cz", "time", "weight", "nwt", "ne"};
  return names;
}

// The steps depend on each other: the record count bounds every later read, read_directory finds
// the keys read_header needs, and read_header fills the buffer table load_buffer looks up.
NtupleReader::NtupleReader(const std::string& path) : path_(path) {
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (file_ == nullptr) fail(std::string("cannot open: ") + std::strerror(errno));
  if (std::fseek(file_.get(), 0, SEEK_END) != 0) fail("cannot seek in the file");
  const long size = std::ftell(file_.get());
  if (size < 0) fail("cannot determine the file size");
  if (size == 0) fail("the file is empty");
  // For example, 10000 bytes leave 1808 over after two records, so the file is refused before
  // anything in it is read.
  if (size % k_record_bytes != 0) {
    fail("truncated: " + std::to_string(size) + " bytes is not a whole number of " +
         std::to_string(k_record_bytes) + "-byte records");
  }
  records_ = size / k_record_bytes;
  if (records_ < 4) fail("truncated: only " + std::to_string(records_) + " records");
  read_directory();
  read_header();
  values_.assign(static_cast<std::size_t>(k_columns) * k_buffer_values, 0u);
  // Every buffer is checked before the first row is handed out, so a
  // damaged file never yields part of its rows.
  for (int c = 0; c < k_columns; ++c) {
    // The rows_ test matters: an empty ntuple still has last_buffer_ 1 for each column, but its
    // buffer_keys_ table has no slots to look up.
    for (int b = 1; rows_ > 0 && b <= last_buffer_[static_cast<std::size_t>(c)]; ++b) load_buffer(c, b);
  }
  // Marks each column as holding no buffer, so next() starts by loading buffer 1.
  loaded_.fill(0);
}

// The prefix is the path plus two characters; read_object relies on that length when it cuts the
// prefix off.
void NtupleReader::fail(const std::string& what) const { throw NtupleError(path_ + ": " + what); }

void NtupleReader::read_record(int record, std::uint32_t* words) const {
  // Record numbers start at 1, so record 2 begins at byte 4096. Numbers taken from the file may be
  // anything, hence the test before the seek.
  if (record < 1 || record > records_) {
    fail("record " + std::to_string(record) + " lies beyond the end of the file (" +
         std::to_string(records_) + " records): truncated or corrupted");
  }
  if (std::fseek(file_.get(), static_cast<long>(record - 1) * k_record_bytes, SEEK_SET) != 0 ||
      std::fread(words, 4, k_record_words, file_.get()) != static_cast<std::size_t>(k_record_words)) {
    fail("cannot read record " + std::to_string(record));
  }
  // Swapped once here, so everything above this method works on native words.
  for (int i = 0; i < k_record_words; ++i) words[i] = from_big_endian(words[i]);
}

// Gathers the directory, which may span several records, into dir_ and checks its pointers. These
// count words from 1, so word i is dir_[i - 1]; the two lambdas hide that shift.
void NtupleReader::read_directory() {
  std::uint32_t first[k_record_words];
  read_record(2, first);
  auto word = [&](int i) { return first[i - 1]; };
  // The low byte must lie in 1 to 16 and the exchange flag must be set, or the words that follow
  // cannot be read as a directory.
  if ((word(kNameLength) & rz::k_exchange_flag) == 0 || (word(kNameLength) & 0xFFu) == 0 ||
      (word(kNameLength) & 0xFFu) > 16) {
    fail("record 2 is not an RZ directory in exchange mode");
  }
  const std::uint32_t ld = word(kLD);
  // Keeps the list's start inside the record just read, and the subtraction in the next test from
  // going below zero.
  if (ld < 38 || ld >= 1000) fail("RZ directory: bad record-list index " + std::to_string(ld));
  const std::uint32_t nrd = word(static_cast<int>(ld));
  if (nrd < 2 || nrd >= k_record_words - ld) {  // ld + nrd could wrap
    fail("RZ directory: bad number of directory records " + std::to_string(nrd));
  }
  dir_.assign(static_cast<std::size_t>(nrd) * k_record_words, 0u);
  for (std::uint32_t k = 0; k < nrd; ++k) {
    // The list follows its count: with ld = 38 and nrd = 2, the count is word 38 and the record
    // numbers are words 39 and 40.
    const std::uint32_t r = word(static_cast<int>(ld + 1 + k));
    if (r < 2 || r > static_cast<std::uint32_t>(records_)) {
      fail("directory record " + std::to_string(r) + " lies beyond the end of the file (" +
           std::to_string(records_) + " records): truncated or corrupted");
    }
    // Laid end to end in list order, so a pointer past word 1024 indexes dir_ directly although
    // its record may lie elsewhere in the file.
    read_record(static_cast<int>(r), &dir_[static_cast<std::size_t>(k) * k_record_words]);
  }
  auto d = [&](std::uint32_t i) { return dir_[i - 1]; };
  const std::uint32_t lb = d(kLB), ls = d(kLS), lk = d(kLK), lf = d(kLF), lc = d(kLC), le = d(kLE);
  const std::uint32_t nkeys = d(kKeys);
  // The first half bounds lb before the second half uses it as an index.
  if (lb != ld + nrd + 1 || d(lb + 1) != k_record_words) {
    fail("RZ directory: record length is not 1024 words or file descriptor misplaced");
  }
  // A key takes three words, a cycle pointer and two key words, and a cycle takes four, ending at
  // word le. The limit on nkeys comes before 3 * nkeys so that the product cannot wrap. lc = le +
  // 1 means that there are no cycles.
  if (le != nrd * k_record_words || ls != lb + 3 + d(lb) || lk < ls || d(kKeyWords) != 2 ||
      nkeys > le / 3 || lf != lk + 3 * nkeys || lf > lc || lc > le + 1 || (le + 1 - lc) % 4 != 0) {
    fail("RZ directory: inconsistent key and cycle pointers");
  }
  lk_ = static_cast<int>(lk);
  nkeys_ = static_cast<int>(nkeys);
  for (int k = 0; k < nkeys_; ++k) {
    const int at = lk_ + 3 * k;
    const std::uint32_t cycle = d(static_cast<std::uint32_t>(at));
    // A pointer must hit the start of a four-word cycle. With lc = 2041 and le = 2048, only 2041
    // and 2045 pass. cycle_of reads those words without testing the pointer again.
    if (cycle < lc || cycle + 3 > le || (le + 1 - cycle) % 4 != 0) {
      fail("RZ directory: key " + std::to_string(k + 1) + " points outside the cycle area");
    }
    // Key words (1, 0) mark the header of ntuple 1; read_header sorts out the column buffers,
    // which have a nonzero second word.
    if (d(static_cast<std::uint32_t>(at + 1)) == 1 && d(static_cast<std::uint32_t>(at + 2)) == 0) {
      if (header_key_ != 0) fail("RZ directory: the ntuple header key appears twice");
      header_key_ = at;
    }
  }
  if (header_key_ == 0) fail("no ntuple 1 in the file (its header key is missing)");
}

// Unpacks the cycle a key points to. key_index is the 1-based directory word of the key's pointer,
// already checked by read_directory.
NtupleReader::Cycle NtupleReader::cycle_of(int key_index, const std::string& what) const {
  const std::uint32_t c = dir_[static_cast<std::size_t>(key_index - 1)];
  const std::uint32_t w1 = dir_[c - 1], w3 = dir_[c + 1], w4 = dir_[c + 2];
  Cycle cy;
  cy.continuation = static_cast<int>(w1 >> 16);
  cy.first_record = static_cast<int>(w3 >> 16);
  cy.offset = static_cast<int>(w3 & 0xFFFFu);
  cy.length = static_cast<int>(w4 & 0xFFFFFu);
  // An object of 100 words at offset 1000 needs 999 + 100 = 1099 words, so it spills: 25 words lie
  // in the first record and 75 in the continuation.
  const bool spills = cy.offset - 1 + cy.length > k_record_words;
  // A continuation must be given exactly when the object spills. With the length capped at 1024
  // words, one continuation record is enough.
  if (cy.first_record < 2 || cy.offset < 1 || cy.offset > k_record_words || cy.length < 1 ||
      cy.length > k_record_words || (spills && cy.continuation < 2) ||
      (!spills && cy.continuation != 0)) {
    fail("RZ directory: bad cycle of " + what);
  }
  return cy;
}

// Joins the one or two pieces of an object into out, replacing what it held, and checks the length
// words at its front.
void NtupleReader::read_object(const Cycle& cy, std::vector<std::uint32_t>& out,
                               const std::string& what) const {
  std::uint32_t rec[k_record_words];
  out.resize(static_cast<std::size_t>(cy.length));
  try {
    read_record(cy.first_record, rec);
  } catch (const NtupleError& e) {
    // Puts the object's name before the read error. The path is cut from the inner message because
    // fail adds it again.
    fail(what + " is missing: " + std::string(e.what()).substr(path_.size() + 2));
  }
  const int here = std::min(cy.length, k_record_words - cy.offset + 1);
  std::copy(rec + cy.offset - 1, rec + cy.offset - 1 + here, out.begin());
  if (here < cy.length) {
    try {
      read_record(cy.continuation, rec);
    } catch (const NtupleError& e) {
      fail(what + " is missing: " + std::string(e.what()).substr(path_.size() + 2));
    }
    // The rest of a spilled object starts at the first word of the continuation record.
    std::copy(rec, rec + (cy.length - here), out.begin() + here);
  }
  // An object is three length words, a table of nwtab words and nwbk words of banks; the sum must
  // equal the length in the cycle. Callers can then find the first bank at index 3 + nwtab.
  const std::uint32_t nwtab = out[0], nwbk = out.size() > 1 ? out[1] : 0;
  if (out.size() < 3 || nwtab % 2 != 0 || nwtab > 64 || 3 + nwtab + nwbk != out.size()) {
    fail(what + " is damaged: its length words do not add up");
  }
}

// Finds the six banks that describe the ntuple, checks them against k_layout, then maps each
// column buffer to its directory key. The banks point into object_, which load_buffer overwrites,
// so all use of them must end before the first buffer is loaded.
void NtupleReader::read_header() {
  read_object(cycle_of(header_key_, "the ntuple header"), object_, "the ntuple header");
  const std::vector<std::uint32_t>& o = object_;
  static constexpr std::array<const char*, 6> names = {"HNAM", "HREA", "HINT", "HCHA", "HBLK",
                                                       "HIDT"};
  std::array<Bank, 6> banks{};
  std::size_t pos = 3 + o[0];
  // A bank is one format word, nl extra words, nine fixed words and nd data words, 10 + nl + nd in
  // all. The step is at least 10, so the walk ends.
  while (pos < o.size()) {
    const std::uint32_t fw = o[pos];
    // The low half of the format word is 12 more than nl: 0x0001000C gives nl = 0.
    const int nl = static_cast<int>(fw & 0xFFFFu) - 12;
    // The fixed words must lie inside the object before h is read.
    if (nl < 0 || nl > 64 || pos + 10 + static_cast<std::size_t>(nl) > o.size()) {
      fail("the ntuple header is damaged: bad bank at word " + std::to_string(pos + 1));
    }
    const std::uint32_t* h = &o[pos + 1 + static_cast<std::size_t>(nl)];  // next, up, origin, ...
    const std::uint32_t nd = h[7];
    // nl is stored a second time in h[5] and must agree. nd is compared on its own first, so that
    // a huge value cannot upset the sum.
    if (h[5] != static_cast<std::uint32_t>(nl) || nd > o.size() ||
        pos + 10 + static_cast<std::size_t>(nl) + nd > o.size()) {
      fail("the ntuple header is damaged: bad bank at word " + std::to_string(pos + 1));
    }
    const std::string idh = text_of(&h[4], 4);
    // Banks with other names are passed over; a second bank of a wanted name is refused, since
    // either could be the right one.
    for (std::size_t b = 0; b < names.size(); ++b) {
      if (idh == names[b]) {
        if (banks[b].found) fail("the ntuple header has two " + idh + " banks");
        banks[b] = {nl, static_cast<int>(nd), h[3], h + 9, true};
      }
    }
    pos += 10 + static_cast<std::size_t>(nl) + nd;
  }
  for (std::size_t b = 0; b < names.size(); ++b) {
    if (!banks[b].found) fail(std::string("the ntuple header has no ") + names[b] + " bank");
  }
  const Bank& hnam = banks[0];
  const Bank& hint = banks[2];
  const Bank& hcha = banks[3];
  const Bank& hblk = banks[4];
  const Bank& hidt = banks[5];
  // Covers the indexes used below: hidt up to word 11, the block name in hblk words 7 and 8, and
  // 12 words of hnam per column.
  if (hidt.nd < 13 || hblk.nd < 9 || hnam.nd < 12 * k_columns) {
    fail("the ntuple header is damaged: banks too short");
  }
  // Read as signed so that the -1 of an ntuple that was not closed can be recognised; that case is
  // tested before the general negative one to give its own message.
  const std::int32_t nrows = static_cast<std::int32_t>(hidt.data[2]);
  if ((hidt.data[0] & 8u) == 0 || hidt.data[11] != 1 || hidt.idn != 1) {
    fail("ntuple 1 is not a column-wise ntuple");
  }
  if (hidt.data[1] != k_columns || hidt.data[9] != 1 || hblk.data[1] != k_columns) {
    fail("ntuple 1 does not have the event layout (one block of 9 columns)");
  }
  if (nrows == -1) {
    fail("ntuple 1 was never written out (only its provisional header is in the file): the run "
         "did not close the file");
  }
  if (nrows < 0 || hblk.data[2] != static_cast<std::uint32_t>(nrows)) {
    fail("the ntuple header is damaged: inconsistent row counts");
  }
  // The name fills two words and is padded with blanks, so the two trailing blanks belong to the
  // comparison.
  if (lower(text_of(&hblk.data[7], 8)) != "parent  ") fail("ntuple 1 has no block 'parent'");
  rows_ = nrows;
  for (int c = 0; c < k_columns; ++c) {
    const std::uint32_t* w = hnam.data + 12 * c;
    const ColumnLayout& lay = k_layout[static_cast<std::size_t>(c)];
    // The descriptor packs the type in bits 13 to 16, the size in bits 7 to 12 and the number of
    // dimensions in bits 17 to 19.
    const std::uint32_t desc = w[0];
    const int type = static_cast<int>((desc >> 13) & 0xFu);
    const int size = static_cast<int>((desc >> 7) & 0x3Fu);
    const int ndim = static_cast<int>((desc >> 17) & 0x7u);
    const std::uint32_t name_length = w[1], name_pos = w[2];
    // name_pos counts words of HCHA from 1, and a name takes whole words: 6 characters need 2. The
    // test keeps text_of inside the bank.
    if (name_length < 1 || name_length > 32 || name_pos < 1 ||
        name_pos + (name_length + 3) / 4 - 1 > static_cast<std::uint32_t>(hcha.nd)) {
      fail("the ntuple header is damaged: bad name of column " + std::to_string(c + 1));
    }
    const std::string name =
        text_of(hcha.data + name_pos - 1, static_cast<int>(name_length));
    int dim = 1;
    if (ndim == 1) {
      const std::uint32_t at = w[10];
      if (at < 1 || at > static_cast<std::uint32_t>(hint.nd)) {
        fail("the ntuple header is damaged: bad dimension of column " + name);
      }
      // HINT holds a fixed dimension with its sign turned: -3 means 3 values per row. A column
      // with no dimensions keeps dim = 1.
      dim = -static_cast<std::int32_t>(hint.data[at - 1]);
    } else if (ndim != 0) {
      fail("column " + name + " has " + std::to_string(ndim) + " dimensions");
    }
    if (name != lay.name || type != lay.type || size != 4 || (desc & 0x7Fu) != 32 || dim != lay.dim ||
        static_cast<int>(w[5]) != c + 1) {
      fail("ntuple 1 does not have the event layout: column " + std::to_string(c + 1) + " is '" +
           name + "'");
    }
    dims_[static_cast<std::size_t>(c)] = dim;
    // For 1000 rows of pos there are 3000 values: 3 buffers, the last with 3000 - 2016 = 984, so
    // w[4] must be 3 and w[6] 986. With no rows, one buffer with 0 values is expected.
    const std::int64_t values = rows_ * dim;
    const std::int64_t buffers = values == 0 ? 1 : (values + k_buffer_values - 1) / k_buffer_values;
    const std::int64_t in_last = values - (buffers - 1) * k_buffer_values;
    if (static_cast<std::int64_t>(w[4]) != buffers || static_cast<std::int64_t>(w[6]) != in_last + 2) {
      fail("the ntuple header is damaged: column " + name + " does not hold " +
           std::to_string(rows_) + " rows");
    }
    // Bounds the buffer count by the keys that exist before it sizes buffer_keys_, so a damaged
    // row count cannot ask for a huge table.
    if (values > 0 && buffers > nkeys_) {
      fail("the ntuple header is damaged: more buffers than keys");
    }
    last_buffer_[static_cast<std::size_t>(c)] = static_cast<int>(buffers);
    last_count_[static_cast<std::size_t>(c)] = static_cast<int>(in_last);
  }
  // Keys of the column buffers.
  max_buffers_ = rows_ == 0 ? 0 : *std::max_element(last_buffer_.begin(), last_buffer_.end());
  // One row of max_buffers_ slots per column, 0 meaning no key. The columns of three values have
  // the most buffers, so the other columns may leave slots at 0.
  buffer_keys_.assign(static_cast<std::size_t>(k_columns) * static_cast<std::size_t>(max_buffers_), 0);
  for (int k = 0; k < nkeys_; ++k) {
    const int at = lk_ + 3 * k;
    // at counts from 1, so dir_[at] is the word after the cycle pointer, the first key word, and
    // dir_[at + 1] the second.
    if (dir_[static_cast<std::size_t>(at)] != 1) continue;
    const std::uint32_t k2 = dir_[static_cast<std::size_t>(at + 1)];
    // The second key word is 10000 times the buffer number plus the column number: 30005 is buffer
    // 3 of column 5, dir.
    const std::uint32_t c = k2 % 10000, b = k2 / 10000;
    if (k2 == 0 || c < 1 || c > k_columns || b < 1 || b > static_cast<std::uint32_t>(max_buffers_)) continue;
    int& slot = buffer_keys_[(c - 1) * static_cast<std::size_t>(max_buffers_) + (b - 1)];
    if (slot != 0) fail("RZ directory: buffer " + std::to_string(b) + " of column " +
                        k_layout[c - 1].name + " appears twice");
    slot = at;
  }
  // Checked up to each column's own last buffer, not max_buffers_, because shorter columns rightly
  // have empty slots.
  if (rows_ > 0) {
    for (int c = 0; c < k_columns; ++c) {
      for (int b = 1; b <= last_buffer_[static_cast<std::size_t>(c)]; ++b) {
        if (buffer_keys_[static_cast<std::size_t>(c) * static_cast<std::size_t>(max_buffers_) +
                         static_cast<std::size_t>(b - 1)] == 0) {
          fail("buffer " + std::to_string(b) + " of column " + k_layout[static_cast<std::size_t>(c)].name +
               " is missing from the directory");
        }
      }
    }
  }
  // Comes last because it needs header_key_ and the filled buffer_keys_.
  check_extents();
}

void NtupleReader::check_extents() const {
  // Every object the rows come from must lie in its own words: two cycles
  // sharing words, or an object inside the directory, means a damaged
  // directory (a corrupted record number or key pointer).
  struct Extent {
    std::int64_t begin, end;  // absolute word numbers, end exclusive
    bool operator<(const Extent& o) const { return begin < o.begin; }
  };
  std::vector<Extent> extents;
  // Turns a 1-based record and word into a 0-based position in the file: record 2, word 1 is 1024.
  auto word_of = [](std::int64_t record, std::int64_t word) {
    return (record - 1) * k_record_words + (word - 1);
  };
  extents.push_back({0, k_record_words});  // the lock record
  const std::uint32_t ld = dir_[kLD - 1];
  for (std::uint32_t k = 0; k < dir_[ld - 1]; ++k) {
    const std::int64_t r = dir_[ld + k];
    extents.push_back({word_of(r, 1), word_of(r, 1) + k_record_words});
  }
  // A spilled object claims two stretches, the second from word 1 of its continuation record.
  auto add = [&](int key, const std::string& what) {
    const Cycle cy = cycle_of(key, what);
    const int here = std::min(cy.length, k_record_words - cy.offset + 1);
    extents.push_back({word_of(cy.first_record, cy.offset), word_of(cy.first_record, cy.offset) + here});
    if (here < cy.length) {
      extents.push_back({word_of(cy.continuation, 1), word_of(cy.continuation, 1) + (cy.length - here)});
    }
  };
  add(header_key_, "the ntuple header");
  for (int key : buffer_keys_) {
    if (key != 0) add(key, "a column buffer");
  }
  // Once sorted by start, comparing neighbours is enough: if no neighbours overlap, no two extents
  // do. Extents that merely touch pass, since end is exclusive.
  std::sort(extents.begin(), extents.end());
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      fail("RZ directory: two objects claim word " +
           std::to_string(extents[i].begin % k_record_words + 1) + " of record " +
           std::to_string(extents[i].begin / k_record_words + 1));
    }
  }
}

// Reads one buffer into the column's stretch of values_, replacing the one held there. c counts
// from 0 and b from 1, and the pair must have a key in the table. It also overwrites object_.
void NtupleReader::load_buffer(int c, int b) {
  const std::string what = "buffer " + std::to_string(b) + " of column " +
                           k_layout[static_cast<std::size_t>(c)].name;
  const int key = buffer_keys_[static_cast<std::size_t>(c) * static_cast<std::size_t>(max_buffers_) +
                               static_cast<std::size_t>(b - 1)];
  read_object(cycle_of(key, what), object_, what);
  const std::vector<std::uint32_t>& o = object_;
  // A buffer has the full length even when partly used: 3 length words, 2 of table, 10 of bank
  // header and 1009 of data make 1024.
  if (o.size() != k_record_words || o[0] != 2) fail(what + " is damaged: wrong length");
  const std::uint32_t* bank = &o[5];
  // With no extra words in the bank, the name is at word 5, the column number at 4 and the data
  // length at 8.
  if (bank[0] != 0x0001000Cu || text_of(&bank[5], 4) != "HCON" ||
      bank[4] != static_cast<std::uint32_t>(c + 1) || bank[6] != 0 || bank[8] != k_buffer_values + 1) {
    fail(what + " is damaged: bad bank header");
  }
  const std::uint32_t* data = bank + 10;
  // The values start at the second data word. All 1008 are copied, even from a last buffer with
  // fewer in use; next() stops at rows_ and so does not reach the rest.
  std::copy(data + 1, data + 1 + k_buffer_values,
            values_.begin() + static_cast<std::ptrdiff_t>(c) * k_buffer_values);
  // Set only after the copy, so a failed load leaves the column's earlier values and number
  // matching.
  loaded_[static_cast<std::size_t>(c)] = b;
}

// Collects one row from the nine columns, each of which has its own current buffer. Columns of
// three values move on to a new buffer three times as often as the others.
bool NtupleReader::next(Parent& row) {
  if (next_row_ >= rows_) return false;
  std::uint32_t words[13];
  for (int c = 0; c < k_columns; ++c) {
    const ColumnLayout& lay = k_layout[static_cast<std::size_t>(c)];
    for (int e = 0; e < lay.dim; ++e) {
      // Row 400 of pos, counted from 0, has values 1200 to 1202, which are places 192 to 194 of
      // buffer 2.
      const std::int64_t v = next_row_ * lay.dim + e;
      const int b = static_cast<int>(v / k_buffer_values) + 1;
      if (loaded_[static_cast<std::size_t>(c)] != b) load_buffer(c, b);
      words[lay.offset + e] =
          values_[static_cast<std::size_t>(c) * k_buffer_values + static_cast<std::size_t>(v % k_buffer_values)];
    }
  }
  static_assert(sizeof(Parent) == sizeof(words));
  // Copies the bits as they are, so Parent must hold 4-byte members in the order of the k_layout
  // offsets; the assertion above checks only the total size. The row and the counter change only
  // after every column was read, so a throw leaves both as they were.
  std::memcpy(&row, words, sizeof words);
  ++next_row_;
  return true;
}

}  // namespace lodex
