// Column-wise disk ntuple of HBOOK, written through our RZ writer.
//
// Working memory (the span given to hlimit), in 32-bit words:
//   [0, 10*1008)            column buffers, 1008 values per column
//   next 3 * 1024           output record, its big-endian image, object scratch
//   the rest                the RZ directory
#include "cern/hbook/hbook.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "cern/hbook/rz_file.hpp"

namespace lodex {

namespace {

constexpr int k_max_columns = 10;     // what one 128-word HNAM bank describes
constexpr int k_buffer_values = 1008; // values per column buffer
constexpr int k_bank_words = 128;     // HNAM, HREA, HINT, HCHA data words
constexpr int k_max_name = 32;
constexpr int k_max_title_words = 20;

// Memory addresses HBOOK's store gives the banks for this call sequence; any
// self-consistent values read back, these are the ones CERNLIB writes.
constexpr std::uint32_t k_hcon_first_l = 0xF2817;  // HCON of column 1; column c: - 1019*(c-1)
constexpr std::uint32_t k_hcon_up = 0xF2C1B;       // origin of column c: up - c
constexpr std::uint32_t k_hnam_first_word = 0xF0738;  // HNAM once buffers exist
constexpr std::uint32_t k_hrea_first_word = 0xF2CB1;  // HREA, HINT, HCHA, HBLK, HIDT follow
constexpr std::uint32_t k_hidt_up = 0xF2F1B;
constexpr std::uint32_t k_hidt_origin = 0xF2F19;

constexpr std::uint32_t k_flag_append = 0x08;  // cycle flag of column buffers

// The RZ directory lives in the same store, above the ntuple's banks; when
// it is enlarged the banks below it move down.  How far they have moved by
// the time the directory has n records, as observed in CERNLIB's files (up
// to 10 records, 100000 rows).  Past that the growth continues at 1152 words
// per directory record, an extrapolation: only the address words differ if
// it is wrong, and readers do not depend on them.
std::uint32_t address_shift(int directory_records) {
  static constexpr std::uint32_t observed[] = {0, 0, 0, 3221, 3221, 3221, 4609, 5761, 6913, 6913, 9217};
  constexpr int known = static_cast<int>(std::size(observed)) - 1;
  if (directory_records <= known) return observed[directory_records];
  return observed[known] + 1152u * static_cast<std::uint32_t>(directory_records - known);
}

constexpr std::uint32_t hollerith(const char* four) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(four[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(four[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(four[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(four[3]));
}

// Text as blank-padded 4-character words.
void text_words(std::string_view text, std::uint32_t* out, int nwords) {
  for (int w = 0; w < nwords; ++w) {
    char four[4];
    for (int k = 0; k < 4; ++k) {
      const std::size_t i = static_cast<std::size_t>(4 * w + k);
      four[k] = i < text.size() ? text[i] : ' ';
    }
    out[w] = hollerith(four);
  }
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

std::string_view trim_view(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Directory names compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

HbookTime system_clock_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

struct Column {
  char name[k_max_name + 1]{};
  int name_length = 0;
  int type = 0;          // 1 real, 2 integer
  int dim = 1;
  int offset = 0;        // word offset in the user's record
  int name_position = 0; // word in HCHA
  int dim_position = 0;  // word in HINT (0: scalar)
  std::uint32_t* values = nullptr;
  int count = 0;         // values in the current buffer
  int buffer = 1;        // current buffer number
};

enum Message : unsigned {
  kMsgMemory = 1u << 0,
  kMsgUnknownId = 1u << 1,
  kMsgDirectory = 1u << 2,
  kMsgNoFile = 1u << 3,
  kMsgBook = 1u << 4,
  kMsgOpen = 1u << 5,
  kMsgRefused = 1u << 6,
  kMsgWritten = 1u << 7,
};

struct State {
  std::span<std::int32_t> memory;
  std::uint32_t* words = nullptr;  // memory as unsigned words
  std::uint32_t* record = nullptr;
  std::uint32_t* bytes = nullptr;
  std::uint32_t* scratch = nullptr;
  std::span<std::uint32_t> directory;

  std::string memory_directory;  // made by hmdir, e.g. "//PAWC/EVTNT"
  std::string current_memory;
  std::string top;               // RZ top directory
  int lun = 0;
  rz::Writer file;

  bool booked = false;
  bool written_out = false;
  int id = 0;
  std::string title;
  std::string booked_in;
  bool described = false;
  std::string block;
  const std::uint32_t* address = nullptr;
  int ncols = 0;
  int hint_used = 0;
  int hcha_used = 0;
  Column cols[k_max_columns];

  std::int64_t rows = 0;
  bool provisional_written = false;
  bool buffer_written = false;

  bool failed = false;     // any failure since hropen (reported)
  bool io_failed = false;  // the file itself is broken: stop writing
  std::string failure;
  std::int64_t refused = 0;
  unsigned reported = 0;
  bool salvaged = false;       // closed after a write failure with kept_rows
  std::int64_t kept_rows = 0;
};

State st;
HbookClock clock_fn = nullptr;

HbookTime now() { return clock_fn != nullptr ? clock_fn() : system_clock_now(); }

void report(Message kind, const std::string& text) {
  if ((st.reported & kind) != 0) return;
  st.reported |= kind;
  std::fprintf(stderr, " HBOOK: %s\n", text.c_str());
  std::fflush(stderr);
}

void fail(const std::string& text) {
  if (!st.failed) {
    st.failed = true;
    st.failure = text;
  }
  std::fprintf(stderr, " HBOOK: %s\n", text.c_str());
  std::fflush(stderr);
}

// Writes one bank image at p and returns a pointer to its data words.
std::uint32_t* put_bank(std::uint32_t*& p, std::uint32_t io, const std::uint32_t* links, int nl,
                        std::uint32_t up, std::uint32_t origin, std::uint32_t idn, const char* idh,
                        int ns, int nd, std::uint32_t status) {
  *p++ = (io << 16) | static_cast<std::uint32_t>(nl + 12);
  for (int i = 0; i < nl; ++i) *p++ = links[i];
  *p++ = 0;  // next
  *p++ = up;
  *p++ = origin;
  *p++ = idn;
  *p++ = hollerith(idh);
  *p++ = static_cast<std::uint32_t>(nl);
  *p++ = static_cast<std::uint32_t>(ns);
  *p++ = static_cast<std::uint32_t>(nd);
  *p++ = status;
  std::uint32_t* data = p;
  std::fill(p, p + nd, 0u);
  p += nd;
  return data;
}

constexpr int bank_words(int nl, int nd) { return 10 + nl + nd; }

std::uint32_t hcon_address(int c, std::uint32_t shift) {
  return k_hcon_first_l - 1019u * static_cast<std::uint32_t>(c - 1) - shift;
}

// The ntuple header object (key (id,0)) in st.scratch; returns its length.
int build_header(bool provisional, std::uint32_t shift) {
  const int nc = st.ncols;
  const bool has_buffers = st.rows > 0;
  const int hnam_nl = has_buffers ? nc + 1 : 1;
  const int title_words = static_cast<int>((st.title.size() + 3) / 4);
  const int hidt_nd = 33 + title_words;

  // Addresses of the banks (L = address of the "next" link word).
  const std::uint32_t hrea_first = k_hrea_first_word - shift;
  const std::uint32_t hrea_l = hrea_first + 1;
  const std::uint32_t hint_l = hrea_l + bank_words(0, k_bank_words);
  const std::uint32_t hcha_l = hint_l + bank_words(0, k_bank_words);
  const std::uint32_t hblk_first = hcha_l - 1 + bank_words(0, k_bank_words);
  const std::uint32_t hblk_l = hblk_first + 1 + 6;
  const std::uint32_t hidt_first = hblk_first + bank_words(6, 9);
  const std::uint32_t hidt_l = hidt_first + 1 + 12;
  const std::uint32_t range_end = hidt_first + static_cast<std::uint32_t>(bank_words(12, hidt_nd));
  const int hnam_size = bank_words(hnam_nl, k_bank_words);
  const std::uint32_t hnam_first =
      has_buffers ? k_hnam_first_word - shift : hrea_first - static_cast<std::uint32_t>(hnam_size);
  const std::uint32_t hnam_l = hnam_first + 1 + static_cast<std::uint32_t>(hnam_nl);

  std::uint32_t* p = st.scratch;
  const int nwtab = has_buffers ? 4 : 2;
  const int nwbk = hnam_size + static_cast<int>(range_end - hrea_first);
  *p++ = static_cast<std::uint32_t>(nwtab);
  *p++ = static_cast<std::uint32_t>(nwbk);
  *p++ = hidt_l;  // entry: the top bank
  if (has_buffers) {
    *p++ = hnam_first;
    *p++ = hnam_first + static_cast<std::uint32_t>(hnam_size);
    *p++ = hrea_first;
    *p++ = range_end;
  } else {
    *p++ = hnam_first;
    *p++ = range_end;
  }

  // HNAM: one link per column buffer (link -c is column c), 12 words per column.
  std::uint32_t links[k_max_columns + 1]{};
  if (has_buffers) {
    for (int c = 1; c <= nc; ++c) links[hnam_nl - c] = hcon_address(c, shift);
  }
  std::uint32_t* hnam = put_bank(p, 2, links, hnam_nl, hblk_l, hblk_l - 1, 1, "HNAM", 0,
                                 k_bank_words, 0);
  for (int i = 0; i < nc; ++i) {
    const Column& col = st.cols[i];
    std::uint32_t* w = hnam + 12 * i;
    w[0] = 32u | (4u << 7) | (static_cast<std::uint32_t>(col.type) << 13) |
           (col.dim > 1 ? 1u << 17 : 0u);
    w[1] = static_cast<std::uint32_t>(col.name_length);
    w[2] = static_cast<std::uint32_t>(col.name_position);
    w[3] = 0;
    w[4] = static_cast<std::uint32_t>(col.buffer);
    w[5] = static_cast<std::uint32_t>(i + 1);
    w[6] = static_cast<std::uint32_t>(2 + col.count);
    w[7] = 1;
    w[8] = static_cast<std::uint32_t>(col.buffer);
    w[9] = 0;
    w[10] = static_cast<std::uint32_t>(col.dim_position);
    w[11] = static_cast<std::uint32_t>(-34 + col.offset);
  }

  // HREA (no ranges), HINT (fixed dimensions), HCHA (column names).
  put_bank(p, 3, nullptr, 0, hidt_l, hidt_l - 4, 4, "HREA", 0, k_bank_words, 0);
  std::uint32_t* hint = put_bank(p, 2, nullptr, 0, hidt_l, hidt_l - 3, 3, "HINT", 0,
                                 k_bank_words, 0);
  std::uint32_t* hcha = put_bank(p, 5, nullptr, 0, hidt_l, hidt_l - 2, 2, "HCHA", 0,
                                 k_bank_words, 0);
  for (int i = 0; i < nc; ++i) {
    const Column& col = st.cols[i];
    if (col.dim_position > 0) hint[col.dim_position - 1] = static_cast<std::uint32_t>(-col.dim);
    text_words(std::string_view(col.name, static_cast<std::size_t>(col.name_length)),
               hcha + col.name_position - 1, (col.name_length + 3) / 4);
  }

  // HBLK: the block; its status word is 2 while no buffer went out before
  // the header.
  std::uint32_t hblk_links[6] = {0, 0, 0, 0, 0, hnam_l};
  std::uint32_t* hblk = put_bank(p, 0x3A5, hblk_links, 6, hidt_l, hidt_l - 1, 1, "HBLK", 4, 9,
                                 provisional || st.provisional_written ? 0u : 2u);
  hblk[1] = static_cast<std::uint32_t>(nc);
  hblk[2] = static_cast<std::uint32_t>(provisional ? st.rows + 1 : st.rows);
  hblk[3] = static_cast<std::uint32_t>(12 * nc + 1);
  text_words(upper(st.block), hblk + 7, 2);

  // HIDT: the ntuple.
  std::uint32_t hidt_links[12] = {0, 0, 0, 0, 0, hblk_l, 0, 0, hrea_l, hint_l, hcha_l, hblk_l};
  std::uint32_t* hidt = put_bank(p, 0x6A5, hidt_links, 12, k_hidt_up - shift, k_hidt_origin - shift,
                                 static_cast<std::uint32_t>(st.id), "HIDT", 6, hidt_nd, 0);
  const std::string rzdir = "//" + upper(st.top);
  hidt[0] = 8;  // an ntuple
  hidt[1] = static_cast<std::uint32_t>(nc);
  hidt[2] = provisional ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.rows);
  hidt[3] = k_buffer_values + 1;
  hidt[4] = static_cast<std::uint32_t>(st.hcha_used + 1);
  hidt[5] = static_cast<std::uint32_t>(st.hint_used + 1);
  hidt[6] = 1;
  hidt[7] = static_cast<std::uint32_t>(title_words);
  hidt[8] = 34;
  hidt[9] = 1;
  hidt[10] = 2;
  hidt[11] = static_cast<std::uint32_t>(st.id);
  hidt[12] = static_cast<std::uint32_t>(rzdir.size());
  text_words(rzdir, hidt + 13, 20);
  text_words(st.title, hidt + 33, title_words);
  return static_cast<int>(p - st.scratch);
}

bool write_header(bool provisional, int& cycle) {
  rz::CycleInfo info;
  std::string error;
  if (!st.file.make_room(error)) {
    st.io_failed = true;
    fail(error);
    return false;
  }
  const int n = build_header(provisional, address_shift(st.file.directory_records()));
  if (!st.file.write_object(st.id, 0, false, st.scratch, n, rz_date_word(now()), info, error)) {
    st.io_failed = true;
    fail(error);
    return false;
  }
  if (info.cycles_deleted) {
    // RZ chains the cycles of a key through a 16-bit directory index; past
    // 64K directory words the provisional header cycle is dropped and the
    // final header becomes cycle 1 again.  The file stays complete.
    std::printf(" RZOUT: current RZ file cannot support > 64K records\n");
    std::printf("        or individual directories > 64K\n");
    std::printf(" RZOUT: previous cycle(s) for this key (%8d)  deleted\n", 1);
    std::printf(" RZOUT: please consult ZEBRA manual for further details\n");
    std::fflush(stdout);
  }
  cycle = info.cycle;
  return true;
}

// Writes the current buffer of column index i as key (id, b*10000 + c).
bool write_buffer(int i, bool filling) {
  Column& col = st.cols[i];
  if (filling && !st.buffer_written) {
    // Overflow while filling: the header goes first, once.
    int cycle = 0;
    if (!write_header(true, cycle)) return false;
    st.provisional_written = true;
  }
  std::string error;
  if (!st.file.make_room(error)) {
    st.io_failed = true;
    fail(error);
    return false;
  }
  const std::uint32_t shift = address_shift(st.file.directory_records());
  const std::uint32_t l = hcon_address(i + 1, shift);
  const std::uint32_t up = k_hcon_up - shift;
  std::uint32_t* p = st.scratch;
  *p++ = 2;
  *p++ = 1019;
  *p++ = l;
  *p++ = l - 1;
  *p++ = l + 1018;
  std::uint32_t* data = put_bank(p, 1, nullptr, 0, up, up - static_cast<std::uint32_t>(i + 1),
                                 static_cast<std::uint32_t>(i + 1), "HCON", 0, k_buffer_values + 1, 0);
  std::copy(col.values, col.values + col.count, data + 1);
  rz::CycleInfo info;
  const std::int32_t key = col.buffer * 10000 + (i + 1);
  if (!st.file.write_object(st.id, key, true, st.scratch, static_cast<int>(p - st.scratch),
                            rz_date_word(now()) | k_flag_append, info, error)) {
    st.io_failed = true;
    fail(error);
    return false;
  }
  st.buffer_written = true;
  return true;
}

bool parse_form(std::string_view form) {
  std::string text;
  for (char ch : form) {
    if (ch != ' ') text += ch;
  }
  st.ncols = 0;
  st.hint_used = 0;
  st.hcha_used = 0;
  int offset = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    const auto colon = item.find(':');
    if (colon == std::string::npos || st.ncols == k_max_columns) return false;
    std::string name = item.substr(0, colon);
    const std::string type = upper(item.substr(colon + 1));
    int dim = 1;
    if (const auto paren = name.find('('); paren != std::string::npos) {
      if (name.back() != ')') return false;
      const std::string digits = name.substr(paren + 1, name.size() - paren - 2);
      if (digits.empty() || digits.size() > 4 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
      }
      dim = std::stoi(digits);
      name = name.substr(0, paren);
    }
    if (name.empty() || name.size() > k_max_name || dim < 1 || dim > k_buffer_values) return false;
    Column& col = st.cols[st.ncols];
    if (type == "I" || type == "I*4") {
      col.type = 2;
    } else if (type == "R" || type == "R*4") {
      col.type = 1;
    } else {
      return false;
    }
    std::memcpy(col.name, name.data(), name.size());
    col.name[name.size()] = '\0';
    col.name_length = static_cast<int>(name.size());
    col.dim = dim;
    col.offset = offset;
    offset += dim;
    col.name_position = st.hcha_used + 1;
    st.hcha_used += (col.name_length + 3) / 4;
    col.dim_position = dim > 1 ? ++st.hint_used : 0;
    ++st.ncols;
  }
  return st.ncols > 0 && st.hcha_used <= k_bank_words && st.hint_used <= k_bank_words;
}

void reset_ntuple() {
  st.booked = false;
  st.written_out = false;
  st.described = false;
  st.ncols = 0;
  st.rows = 0;
  st.provisional_written = false;
  st.buffer_written = false;
  st.address = nullptr;
}

// After a write failure: closes the file with the rows whose every column
// buffer is still in it, in whole buffers of all columns (a multiple of
// 1008 rows), under a final header, as HROUT would have written it for
// those rows.  False when nothing can be kept; the file is then abandoned.
bool salvage_ntuple() {
  std::string error;
  if (!st.booked || !st.described || !st.file.salvage(error)) {
    st.file.abandon();
    return false;
  }
  std::int64_t rows = st.rows;
  for (int i = 0; i < st.ncols; ++i) {
    int buffers = 0;
    while (st.file.has_key(st.id, (buffers + 1) * 10000 + i + 1)) ++buffers;
    rows = std::min<std::int64_t>(rows, static_cast<std::int64_t>(buffers) * k_buffer_values / st.cols[i].dim);
  }
  rows -= rows % k_buffer_values;
  st.rows = rows;
  for (int i = 0; i < st.ncols; ++i) {
    Column& col = st.cols[i];
    col.buffer = rows > 0 ? static_cast<int>(rows * col.dim / k_buffer_values) : 1;
    col.count = rows > 0 ? k_buffer_values : 0;
  }
  int cycle = 0;
  if (!write_header(false, cycle)) {
    st.file.abandon();
    return false;
  }
  if (!st.file.close(error)) {
    fail("HREND: " + error);
    return false;
  }
  st.salvaged = true;
  st.kept_rows = rows;
  return true;
}

bool ntuple_ready(int id, const char* routine) {
  if (!st.booked || !st.described || id != st.id || st.current_memory != st.booked_in) {
    report(kMsgUnknownId, std::string(routine) + ": unknown ntuple ID = " + std::to_string(id) +
                              " in directory " + st.current_memory);
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t rz_date_word(const HbookTime& t) {
  const int yy = t.year % 100;
  const int y = yy >= 86 ? yy - 86 : yy + 14;
  const std::uint32_t n = static_cast<std::uint32_t>(
      t.minute + 60 * (t.hour + 24 * (t.day + 31 * (t.month + 12 * y))));
  return (n & 0xFFFFFFu) << 8;
}

void hbook_set_clock(HbookClock clock) { clock_fn = clock; }

void hbook_reset() {
  if (st.file.is_open()) st.file.abandon();
  st = State{};
}

bool hbook_failed() { return st.failed; }
std::string hbook_failure() { return st.failure; }
std::int64_t hbook_rows_refused() { return st.refused; }
bool hbook_io_failed() { return st.io_failed; }
bool hbook_salvaged() { return st.salvaged; }
std::int64_t hbook_rows_kept() { return st.kept_rows; }

void hlimit(std::span<std::int32_t> memory) {
  if (st.file.is_open()) {
    report(kMsgMemory, "HLIMIT: a file is open; working memory unchanged");
    return;
  }
  st.memory = memory;
  st.words = reinterpret_cast<std::uint32_t*>(memory.data());
  const std::size_t fixed = static_cast<std::size_t>(k_max_columns) * k_buffer_values + 3 * rz::k_record_words;
  if (memory.size() < fixed + 2 * rz::k_record_words) {
    st.directory = {};
    report(kMsgMemory, "HLIMIT: working memory of " + std::to_string(memory.size()) +
                           " words is too small");
    return;
  }
  for (int i = 0; i < k_max_columns; ++i) st.cols[i].values = st.words + i * k_buffer_values;
  st.record = st.words + k_max_columns * k_buffer_values;
  st.bytes = st.record + rz::k_record_words;
  st.scratch = st.bytes + rz::k_record_words;
  st.directory = std::span<std::uint32_t>(st.scratch + rz::k_record_words, memory.size() - fixed);
}

void hmdir(std::string_view path, std::string_view chopt) {
  st.memory_directory = upper(trim(path));
  if (upper(trim(chopt)).find('S') != std::string::npos) st.current_memory = st.memory_directory;
}

void hropen(int lun, std::string_view top, std::string_view file, std::string_view chopt,
            int lrec, int& istat) {
  istat = 1;
  const std::string path = trim(file);
  st.failed = false;
  st.io_failed = false;
  st.failure.clear();
  st.refused = 0;
  st.salvaged = false;
  st.kept_rows = 0;
  st.reported &= ~(kMsgRefused | kMsgNoFile);
  if (st.directory.empty()) {
    fail("HROPEN: no working memory (HLIMIT) for file '" + path + "'");
    return;
  }
  if (st.file.is_open()) {
    fail("HROPEN: file '" + st.file.path() + "' is still open; '" + path + "' not opened");
    return;
  }
  if (upper(trim(chopt)) != "N" || lrec != rz::k_record_words) {
    fail("HROPEN: only option N with a record length of 1024 words is supported ('" + path + "')");
    return;
  }
  if (path.empty()) {
    fail("HROPEN: empty file name");
    return;
  }
  std::string error;
  const std::string topname = upper(trim(top));
  if (!st.file.create(path, topname, rz_date_word(now()), st.directory, st.record, st.bytes,
                      error)) {
    fail("HROPEN: " + error);
    return;
  }
  reset_ntuple();
  st.top = topname;
  st.lun = lun;
  istat = 0;
}

void hbnt(int id, std::string_view title, std::string_view chopt) {
  if (!st.file.is_open()) {
    report(kMsgBook, "HBNT: no RZ file is open for ntuple " + std::to_string(id));
    return;
  }
  if (upper(trim(chopt)) != "D" || st.booked) {
    report(kMsgBook, "HBNT: only one disk-resident ntuple (option D) per file is supported");
    return;
  }
  const std::string t = trim(title);
  if (t.size() > 4 * k_max_title_words) {
    report(kMsgBook, "HBNT: title of ntuple " + std::to_string(id) + " too long");
    return;
  }
  reset_ntuple();
  st.booked = true;
  st.id = id;
  st.title = t;
  st.booked_in = st.current_memory;
}

void hbname(int id, std::string_view block, const void* address, std::string_view form) {
  if (!st.booked || id != st.id || st.described) {
    report(kMsgBook, "HBNAME: ntuple " + std::to_string(id) + " is not booked or has its block");
    return;
  }
  const std::string name = trim(block);
  if (address == nullptr || name.empty() || name.size() > 8 || !parse_form(form)) {
    report(kMsgBook, "HBNAME: cannot describe block '" + name + "' with '" + std::string(form) + "'");
    st.ncols = 0;
    return;
  }
  st.block = name;
  st.address = static_cast<const std::uint32_t*>(address);
  for (int i = 0; i < st.ncols; ++i) {
    st.cols[i].count = 0;
    st.cols[i].buffer = 1;
  }
  st.described = true;
}

void hcdir(std::string_view path, std::string_view chopt) {
  // Called before every row: compares in place, allocates nothing.
  (void)chopt;
  const std::string_view p = trim_view(path);
  if (!st.memory_directory.empty() && same_name(p, st.memory_directory)) {
    if (st.current_memory != st.memory_directory) st.current_memory = st.memory_directory;
  } else if (st.file.is_open() && p.substr(0, 2) == "//" && same_name(p.substr(2), st.top)) {
    // The RZ directory: the only one the file has.
  } else {
    report(kMsgDirectory, "HCDIR: directory " + upper(p) + " does not exist");
  }
}

void hfnt(int id) {
  if (!ntuple_ready(id, "HFNT")) return;
  if (st.written_out) {
    report(kMsgWritten, "HFNT: ntuple " + std::to_string(id) + " already written out, row ignored");
    ++st.refused;
    return;
  }
  if (st.io_failed || !st.file.is_open()) {
    ++st.refused;
    return;
  }
  // Objects this row will write; they and the final ones must fit the file.
  int writes = 0;
  for (int i = 0; i < st.ncols; ++i) {
    if (st.cols[i].count + st.cols[i].dim > k_buffer_values) ++writes;
  }
  if (writes > 0) {
    const int final_objects = st.ncols + 1;
    const int total = writes + (st.provisional_written ? 0 : 1) + final_objects;
    if (!st.file.can_append(total)) {
      if (st.refused == 0) {
        fail("file '" + st.file.path() + "' is full after " + std::to_string(st.rows) +
             " rows (RZ quota of " + std::to_string(rz::record_quota()) + " records); later rows are not stored");
      }
      ++st.refused;
      return;
    }
  }
  const std::uint32_t* row = st.address;
  for (int i = 0; i < st.ncols; ++i) {
    Column& col = st.cols[i];
    const std::uint32_t* src = row + col.offset;
    for (int e = 0; e < col.dim; ++e) {
      if (col.count == k_buffer_values) {
        if (!write_buffer(i, true)) {
          ++st.refused;
          return;
        }
        ++col.buffer;
        col.count = 0;
      }
      col.values[col.count++] = src[e];
    }
  }
  ++st.rows;
}

void hrout(int id, int& icycle, std::string_view chopt) {
  icycle = 0;
  if (!st.booked || !st.described || id != st.id) {
    report(kMsgUnknownId, "HROUT: unknown ntuple ID = " + std::to_string(id));
    return;
  }
  if (upper(trim(chopt)) != "T") {
    report(kMsgBook, "HROUT: only option T is supported");
    return;
  }
  if (!st.file.is_open() || st.written_out || st.io_failed) return;
  if (st.rows > 0) {
    for (int i = 0; i < st.ncols; ++i) {
      if (!write_buffer(i, false)) return;
    }
  }
  st.written_out = true;
  write_header(false, icycle);
}

void hrend(std::string_view top) {
  const std::string t = upper(trim(top));
  if (!st.file.is_open() || t != st.top) {
    report(kMsgNoFile, "HREND: no open RZ file with top directory " + t);
    return;
  }
  std::string error;
  if (st.io_failed) {
    salvage_ntuple();
  } else if (!st.file.close(error)) {
    st.io_failed = true;  // the directory may not be on disk
    fail("HREND: " + error);
  }
  reset_ntuple();
}

}  // namespace lodex
