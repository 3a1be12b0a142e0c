// Table loader initialize_lodex: reads the three fixed-format table files
// into sig, coenlo and ang, and the Fortran Ew.d field reader behind it.
#include "transport/tables.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/checksum.hpp"
#include "common/errors.hpp"

namespace lodex {

namespace {

// Constants of the grids.
inline constexpr double k_v_step = static_cast<double>(0.05f);   // log10 v step of sig.v2
static_assert(k_v_step == 0.05000000074505806);
inline constexpr double k_e_step = static_cast<double>(0.1f);    // log10 E step of coenlo.emc
static_assert(k_e_step == 0.10000000149011612);


// Values in the angular file: ema, va, anga, dang.
inline constexpr int k_angle_values = 61 + 30 + 50 + 50 * 30 * 61;
static_assert(k_angle_values == 91641);

constexpr const char* k_routine = "initialize_lodex";

// One array the reader fills in storage order, with its name and dimensions
// for messages.
struct Target {
  std::string_view name;
  std::span<float> data;
  std::array<int, 3> dims;  // 0 for absent dimensions
};

// 1-based element name of the zero-based storage offset: "emulo(3,2)".
std::string element_name(const Target& t, std::size_t offset) {
  std::string s(t.name);
  s += '(';
  for (int r = 0; r < 3 && t.dims[static_cast<std::size_t>(r)] > 0; ++r) {
    const auto n = static_cast<std::size_t>(t.dims[static_cast<std::size_t>(r)]);
    if (r > 0) s += ',';
    s += std::to_string(offset % n + 1);
    offset /= n;
  }
  s += ')';
  return s;
}

// A run of arrays filled one value after another, crossing from one array
// to the next without a break.
class ValueStream {
 public:
  explicit ValueStream(std::span<const Target> targets) : targets_(targets) {}

  bool done() const { return t_ == targets_.size(); }
  std::size_t remaining() const {
    std::size_t n = 0;
    for (std::size_t t = t_; t < targets_.size(); ++t) n += targets_[t].data.size();
    return n - k_;
  }
  float& current() { return targets_[t_].data[k_]; }
  std::string current_name() const {
    return done() ? std::string("nothing") : element_name(targets_[t_], k_);
  }
  void advance() {
    if (++k_ == targets_[t_].data.size()) {
      k_ = 0;
      ++t_;
    }
  }

 private:
  std::span<const Target> targets_;
  std::size_t t_ = 0;
  std::size_t k_ = 0;
};

// A whole table file held in memory: opened, read in one pass and closed by
// the constructor; then walked line by line.
class TableText {
 public:
  TableText(const std::filesystem::path& path, FieldFormat format)
      : label_(path.string()), format_(format) {
    std::FILE* f = std::fopen(label_.c_str(), "rb");
    if (f == nullptr) {
      const int err = errno;
      throw InputError(std::string(k_routine) + ": cannot open " + label_ + ": " + std::strerror(err) +
                       (err == ENOENT ? "; the physics tables are made by lodex_tables: run it in this folder "
                                        "(lodex_tables --help)"
                                      : ""));
    }
    std::array<char, 1 << 16> chunk;
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) text_.append(chunk.data(), n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw InputError(std::string(k_routine) + ": cannot read " + label_);
    note_file_read(label_, text_);
  }

  // Reads the next line's first n fields into the next n values of the stream.
  void read_values(int n, ValueStream& values) {
    if (!next_line()) {
      throw InputError(location() + ": end of file after line " + std::to_string(line_no_) +
                       "; expected line " + std::to_string(line_no_ + 1) + " with " +
                       std::to_string(n) + (n == 1 ? " field" : " fields") + " starting with " +
                       values.current_name());
    }
    for (int f = 0; f < n; ++f) {
      const auto first = static_cast<std::size_t>(f * format_.width);
      const auto last = first + static_cast<std::size_t>(format_.width);
      if (line_.size() < last) {
        throw InputError(field_location(first, last) + ": the line ends at column " +
                         std::to_string(line_.size()) + ", the field for " +
                         values.current_name() + " is cut short");
      }
      const std::string_view field = line_.substr(first, last - first);
      if (!read_ew_field(field, format_.d, values.current())) {
        throw InputError(field_location(first, last) + ": '" + std::string(field) +
                         "' is not a number (expected " + values.current_name() + ")");
      }
      values.advance();
    }
  }

  // Skips one line whatever it holds.  A missing line is a fault unless it
  // may be absent (after the last value of the file).
  void skip_line(bool may_be_absent, const ValueStream& values) {
    if (!next_line() && !may_be_absent) {
      throw InputError(location() + ": end of file after line " + std::to_string(line_no_) +
                       "; expected an ignored line before " + values.current_name());
    }
  }

 private:
  bool next_line() {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    line_ = std::string_view(text_).substr(pos_, end - pos_);
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    pos_ = end + 1;
    ++line_no_;
    return true;
  }
  std::string location() const { return std::string(k_routine) + ": " + label_; }
  std::string field_location(std::size_t first, std::size_t last) const {
    return location() + " line " + std::to_string(line_no_) + ", columns " +
           std::to_string(first + 1) + "-" + std::to_string(last);
  }

  std::string label_;
  FieldFormat format_;
  std::string text_;
  std::size_t pos_ = 0;
  std::string_view line_;
  int line_no_ = 0;
};

// "lodex-eloss-zel.dat": six groups of 18 lines, one per column of emulo:
// 16 lines of five values, one line of one value, one ignored line (which may
// be absent after the last group).
void read_eloss(const std::filesystem::path& dir, Coenlo& c) {
  TableText file(dir / k_eloss_file, k_eloss_format);
  const std::array<Target, 1> targets{{{"emulo", c.emulo.data, {81, 6, 0}}}};
  ValueStream values(targets);
  for (int col = 1; col <= 6; ++col) {
    for (int l = 1; l <= 16; ++l) file.read_values(5, values);
    file.read_values(1, values);
    file.skip_line(col == 6, values);
  }
}

// "lodex-double-diff-rock.dat": ema, va, anga, dang as one stream of values,
// five to a line, running on across the array boundaries; the last line
// holds the one remaining value.
void read_angles(const std::filesystem::path& dir, Ang& a) {
  TableText file(dir / k_angle_file, k_angle_format);
  const std::array<Target, 4> targets{{{"ema", a.ema.data, {61, 0, 0}},
                                       {"va", a.va.data, {30, 0, 0}},
                                       {"anga", a.anga.data, {50, 0, 0}},
                                       {"dang", a.dang.data, {50, 30, 61}}}};
  ValueStream values(targets);
  while (!values.done()) {
    file.read_values(static_cast<int>(std::min<std::size_t>(5, values.remaining())), values);
  }
}

// "lodex-cross-sections-zel.dat": four process sections, each 71 energy
// blocks of 20 lines of five values and one ignored line, then one ignored
// line closing the section.  The ignored lines after the last value may be
// absent.
void read_cross_sections(const std::filesystem::path& dir, Sig& s) {
  TableText file(dir / k_cross_section_file, k_cross_section_format);
  const std::array<Target, 1> targets{{{"cs2", s.cs2.data, {100, 71, 4}}}};
  ValueStream values(targets);
  for (int k = 1; k <= 4; ++k) {
    for (int j = 1; j <= 71; ++j) {
      for (int l = 1; l <= 20; ++l) file.read_values(5, values);
      file.skip_line(k == 4 && j == 71, values);
    }
    file.skip_line(k == 4, values);
  }
}

// The fixed grids v2, emc and the number of v nodes in use.
void set_grids(Sig& s, Coenlo& c) {
  s.j0 = k_j0;
  for (int i = 1; i <= 100; ++i) {
    s.v2(i) = static_cast<float>(-(static_cast<double>(i - 1) * k_v_step));
  }
  for (int i = 1; i <= 81; ++i) {
    // (i-1)*0.1 (single) and the difference are exact in double.
    c.emc(i) = static_cast<float>(static_cast<double>(i - 1) * k_e_step - 1.0);
  }
}

// cs1: each column cs2(., j, k) with a positive whole coefficient
// cs2(j0, j, k), divided by it up to node j0; every other entry zero.
// cs1_rising marks the columns whose nodes 2 to j0-1 never fall (a NaN
// counts as a fall).
void build_cs1(Sig& s) {
  s.cs1.data.fill(0.0f);
  for (int k = 1; k <= 4; ++k) {
    for (int j = 1; j <= 71; ++j) {
      const float whole = s.cs2(s.j0, j, k);
      if (whole > 0.0f) {
        for (int i = 1; i <= s.j0; ++i) s.cs1(i, j, k) = s.cs2(i, j, k) / whole;
      }
      bool rising = true;
      for (int i = 2; i + 1 < s.j0; ++i) rising = rising && s.cs1(i, j, k) <= s.cs1(i + 1, j, k);
      s.cs1_rising(j, k) = rising ? 1 : 0;
    }
  }
}

}  // namespace

bool read_ew_field(std::string_view field, int d, float& value) {
  // Non-blank characters only: blanks are ignored anywhere in the field.
  std::array<char, 128> compact;  // only the first n are used
  std::size_t n = 0;
  for (const char ch : field) {
    if (ch == ' ') continue;
    if (n == compact.size()) return false;
    compact[n++] = ch;
  }
  if (n == 0) {
    value = 0.0f;
    return true;
  }
  const std::string_view s(compact.data(), n);
  std::size_t p = 0;
  const auto is_digit = [&](std::size_t q) { return q < s.size() && s[q] >= '0' && s[q] <= '9'; };

  bool negative = false;
  if (s[p] == '+' || s[p] == '-') negative = s[p++] == '-';

  // Mantissa: digits with at most one point; kept as one digit string.
  std::array<char, 160> digits;  // only the first nd are used
  std::size_t nd = 0;
  std::size_t nfrac = 0;
  bool point = false;
  for (; p < s.size(); ++p) {
    if (s[p] == '.' && !point) {
      point = true;
    } else if (is_digit(p)) {
      digits[nd++] = s[p];
      if (point) ++nfrac;
    } else {
      break;
    }
  }
  if (nd == 0) return false;

  // Exponent: E or D and an optionally signed integer, or a signed integer.
  long exponent = 0;
  if (p < s.size()) {
    const char c = s[p];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++p;
      if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    } else if (c == '+' || c == '-') {
      ++p;
    } else {
      return false;
    }
    const bool exp_negative = s[p - 1] == '-';
    if (!is_digit(p)) return false;
    for (; is_digit(p); ++p) exponent = std::min(exponent * 10 + (s[p] - '0'), 1000000L);
    if (p != s.size()) return false;
    if (exp_negative) exponent = -exponent;
  }

  // value = digits * 10^(exponent - decimals), decimals implied when no point.
  const long scale = exponent - static_cast<long>(point ? nfrac : static_cast<std::size_t>(d));
  std::array<char, 192> text;  // only up to end is used
  std::memcpy(text.data(), digits.data(), nd);
  std::size_t len = nd;
  text[len++] = 'e';
  const auto [end, ec] = std::to_chars(text.data() + len, text.data() + text.size(), scale);
  if (ec != std::errc{}) return false;
  float v = 0.0f;
  const auto result = std::from_chars(text.data(), end, v);
  if (result.ec == std::errc::result_out_of_range) {
    // Below the smallest subnormal reads as zero; above the largest is a fault.
    std::size_t lead = 0;
    while (lead < nd && digits[lead] == '0') ++lead;
    const long magnitude = scale + static_cast<long>(nd - lead) - 1;
    if (magnitude >= 0) return false;
    v = 0.0f;
  } else if (result.ec != std::errc{} || result.ptr != end) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

void load_tables(const std::filesystem::path& dir, Sig& s, Coenlo& c, Ang& a) {
  read_eloss(dir, c);
  read_angles(dir, a);
  set_grids(s, c);
  read_cross_sections(dir, s);
  build_cs1(s);
}

void initialize_lodex_from(const std::filesystem::path& dir) {
  // Loaded aside and committed whole, so a failed load changes nothing.
  struct Blocks {
    Sig s;
    Coenlo c;
    Ang a;
  };
  const auto blocks = std::make_unique<Blocks>();
  load_tables(dir, blocks->s, blocks->c, blocks->a);
  sig = blocks->s;
  coenlo = blocks->c;
  ang = blocks->a;
}

void initialize_lodex() { initialize_lodex_from(std::filesystem::path{}); }

}  // namespace lodex
