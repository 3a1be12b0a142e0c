// Command-file reader: "lodex.cmd" into the run parameter blocks.
//
// Each line is taken as exactly 80 columns.  A line whose first column holds
// '*' or a blank is a comment; any other line is compared with the keywords
// below, in table order, on their leading columns (upper case, byte for
// byte).  The value of a matching line is one free-format item read from the
// keyword's value column up to column 80; a later line with the same keyword
// wins; END stops the reading.
#include "common/command_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cern/ranmar.hpp"
#include "common/errors.hpp"
#include "common/ranum.hpp"

namespace lodex {

namespace {

constexpr std::size_t k_columns = 80;

enum class ValueType { real, integer, dbl, text, none };

using Value = CommandValue::Value;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

// Where a read fails: everything needed for the diagnostic.
struct LineContext {
  std::string_view file;
  int line;
  std::string_view keyword;
};

[[noreturn]] void fail(const LineContext& at, const std::string& what) {
  throw InputError("read_parameters: " + std::string(at.file) + " line " +
                   std::to_string(at.line) + ": " + std::string(at.keyword) + ": " + what);
}

std::string quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '\'';
  q += s;
  q += '\'';
  return q;
}

// A real or double: optional sign, digits with an optional decimal point
// (at least one digit), optional exponent E/e/D/d with optional sign and
// digits.  Returns the text with a D exponent turned into E, or nothing.
bool valid_real(std::string_view tok, std::string& normalised) {
  std::size_t i = 0;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') ++i, ++digits;
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  normalised.assign(tok.substr(0, i));
  if (i < tok.size()) {
    const char e = tok[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    ++i;
    normalised += 'E';
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) normalised += tok[i++];
    std::size_t exp_digits = 0;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') normalised += tok[i++], ++exp_digits;
    if (exp_digits == 0 || i != tok.size()) return false;
  }
  return true;
}

// Reads one free-format item from field; nothing for a null value (',') or
// a terminator ('/'), which leave the member as it was.  beyond holds the
// line past column 80, for the message about a string cut there.
std::optional<Value> read_item(std::string_view field, ValueType type, const LineContext& at,
                               std::string_view beyond = {}) {
  std::size_t p = 0;
  while (p < field.size() && (field[p] == ' ' || field[p] == '\t')) ++p;
  if (p == field.size()) fail(at, "no value after the keyword (the item runs past the end of the line)");
  if (field[p] == ',' || field[p] == '/') return std::nullopt;  // null value or end of list

  if (type == ValueType::text) {
    const char delim = field[p];
    std::string value;
    if (delim == '\'' || delim == '"') {
      std::size_t q = p + 1;
      for (;;) {
        if (q >= field.size()) {
          if (beyond.find(delim) != std::string_view::npos) {
            fail(at, "the string " + quoted(field.substr(p)) + " is cut at column 80 before its closing " +
                         (delim == '\'' ? "apostrophe" : "quotation mark") +
                         ": only the first 80 columns of a line count, so here the string can hold at most " +
                         std::to_string(field.size() - p - 2) + " characters");
          }
          fail(at, "unterminated string " + quoted(field.substr(p)));
        }
        if (field[q] == delim) {
          if (q + 1 < field.size() && field[q + 1] == delim) {
            value += delim;
            q += 2;
            continue;
          }
          break;
        }
        value += field[q++];
      }
    } else {
      std::size_t q = p;
      while (q < field.size() && !is_separator(field[q])) ++q;
      value.assign(field.substr(p, q - p));
    }
    return value;
  }

  std::size_t q = p;
  while (q < field.size() && !is_separator(field[q])) ++q;
  const std::string_view tok = field.substr(p, q - p);

  if (type == ValueType::integer) {
    std::size_t i = (tok[0] == '+' || tok[0] == '-') ? 1 : 0;
    bool ok = i < tok.size();
    for (std::size_t k = i; k < tok.size(); ++k) ok = ok && tok[k] >= '0' && tok[k] <= '9';
    if (!ok) fail(at, quoted(tok) + " is not an integer");
    std::int32_t v = 0;
    const char* first = tok.data() + (tok[0] == '+' ? 1 : 0);
    const auto res = std::from_chars(first, tok.data() + tok.size(), v);
    if (res.ec != std::errc{}) fail(at, quoted(tok) + " is out of the range of a 32-bit integer");
    return v;
  }

  std::string text;
  if (!valid_real(tok, text)) fail(at, quoted(tok) + " is not a number");
  errno = 0;
  if (type == ValueType::real) {
    const float v = std::strtof(text.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v)) fail(at, quoted(tok) + " is out of the range of a real");
    return v;
  }
  const double v = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(v)) fail(at, quoted(tok) + " is out of the range of a double");
  return v;
}

void set_outfile(Outinfo& out, const std::string& value) {
  out.outfile = Outinfo::blank_name();
  for (std::size_t i = 0; i < value.size() && i < out.outfile.size(); ++i) out.outfile[i] = value[i];
}

struct Keyword {
  std::string_view name;
  std::size_t value_column;  // 1-based column where the value starts
  ValueType type;
  void (*store)(CommandFile&, const Value&);
  Value (*load)(const CommandFile&);  // the value in effect, for run records
  // Rejects an integer value outside the keyword's range, or a text that is
  // not one of the keyword's names: the reason, or nullptr.
  const char* (*reject)(const Value&) = nullptr;
  // An opt-in value: whether a line set it.  While it is not set the value
  // is left out of the run record, so runs without it are recorded as before.
  bool (*present)(const CommandFile&) = nullptr;
};

// In the order lines are tested against them.  No keyword begins another.
// Every value is read from the column right after its keyword, a blank
// between them optional, except OUTPUT's: its column 7 is never read, so
// OUTPUTxrun1.hbook names run1.hbook.
constexpr Keyword k_keywords[] = {
    {"CS_A", 5, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.cs_a = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.cs_params.cs_a; }},
    {"CS_GAMMA", 9, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.cs_gamma = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.cs_params.cs_gamma; }},
    {"CS_RC", 6, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.cs_rc = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.cs_params.cs_rc; }},
    {"N_RHO", 6, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_rho = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.rock2.n_rho; }},
    {"N_A", 4, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_a = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.rock2.n_a; }},
    {"N_Z", 4, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_z = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.rock2.n_z; }},
    {"N_LAMBDA", 9, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_lambda = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.rock2.n_lambda; }},
    {"MODEL", 6, ValueType::integer,
     [](CommandFile& c, const Value& v) { c.cs_params.model = std::get<std::int32_t>(v); },
     [](const CommandFile& c) -> Value { return c.cs_params.model; }},
    {"VERTICAL", 9, ValueType::dbl, [](CommandFile& c, const Value& v) { c.cosmu_flux.vertical = std::get<double>(v); },
     [](const CommandFile& c) -> Value { return c.cosmu_flux.vertical; }},
    {"DEPTH", 6, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.zel_depth = std::get<float>(v); },
     [](const CommandFile& c) -> Value { return c.cs_params.zel_depth; }},
    {"EVENTS", 7, ValueType::integer,
     [](CommandFile& c, const Value& v) { c.cosmu_flux.nthrows = std::get<std::int32_t>(v); },
     [](const CommandFile& c) -> Value { return c.cosmu_flux.nthrows; }},
    {"OUTPUT", 8, ValueType::text, [](CommandFile& c, const Value& v) { set_outfile(c.outinfo, std::get<std::string>(v)); },
     [](const CommandFile& c) -> Value { return c.outinfo.name(); }},
    {"SAMPLING", 9, ValueType::integer,
     [](CommandFile& c, const Value& v) { c.cosmu_flux.sampling = std::get<std::int32_t>(v); },
     [](const CommandFile& c) -> Value { return c.cosmu_flux.sampling; },
     [](const Value& v) -> const char* {
       const std::int32_t s = std::get<std::int32_t>(v);
       return s == 0 || s == 1 ? nullptr : "is not a sampling (0 the plain draw, 1 the importance-sampled draw)";
     }},
    {"SLANT_MAP", 10, ValueType::text,
     [](CommandFile& c, const Value& v) { c.site_files.slant_map = std::get<std::string>(v); },
     [](const CommandFile& c) -> Value { return c.site_files.slant_map; }},
    {"SURFACE_TABLE", 14, ValueType::text,
     [](CommandFile& c, const Value& v) { c.site_files.surface_table = std::get<std::string>(v); },
     [](const CommandFile& c) -> Value { return c.site_files.surface_table; }},
    {"SURFACE_VARIANTS", 17, ValueType::text,
     [](CommandFile& c, const Value& v) { c.site_files.surface_variants = std::get<std::string>(v); },
     [](const CommandFile& c) -> Value { return c.site_files.surface_variants; }, nullptr,
     [](const CommandFile& c) { return !c.site_files.surface_variants.empty(); }},
    // Opt-in: a sea-level spectrum by name, in place of MODEL.
    {"SURFACE_MODEL", 14, ValueType::text,
     [](CommandFile& c, const Value& v) {
       c.cs_params.surface_model = surface_model_named(std::get<std::string>(v));
     },
     [](const CommandFile& c) -> Value { return std::string(surface_model_name(c.cs_params.surface_model)); },
     [](const Value& v) -> const char* {
       return surface_model_named(std::get<std::string>(v)) != SurfaceModel::none
                  ? nullptr
                  : "is not a surface model (gaisser, gaisser-cos-star, gccly15)";
     },
     [](const CommandFile& c) { return c.cs_params.surface_model != SurfaceModel::none; }},
    {"ISEED", 6, ValueType::integer, [](CommandFile& c, const Value& v) { c.iseed = std::get<std::int32_t>(v); },
     [](const CommandFile& c) -> Value { return c.iseed.value_or(k_default_iseed); },
     [](const Value& v) -> const char* {
       return std::get<std::int32_t>(v) == k_ranlux_degenerate_seed
                  ? "starts RANLUX from an all-zero state (its first 24 numbers lie within 2^-23 of 1); "
                    "choose another seed"
                  : nullptr;
     }},
    // Optional: without the line the Gaussian stream keeps its default state
    // and the keyword is not listed among the run's values.
    {"MS_SEED", 8, ValueType::integer, [](CommandFile& c, const Value& v) { c.ms_seed = std::get<std::int32_t>(v); },
     [](const CommandFile& c) -> Value { return c.ms_seed.value_or(0); },
     [](const Value& v) -> const char* {
       const std::int32_t s = std::get<std::int32_t>(v);
       return s >= 0 && s <= k_ms_seed_max ? nullptr : "is not a RANMAR seed (0 to 900000000)";
     },
     [](const CommandFile& c) { return c.ms_seed.has_value(); }},
    {"END", 0, ValueType::none, nullptr, nullptr},
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Edit distance with adjacent transpositions (optimal string alignment) of
// two short words.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  constexpr std::size_t k_max = 16;
  if (a.size() >= k_max || b.size() >= k_max) return k_max;
  std::size_t d[k_max + 1][k_max + 1];
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// For a line that matches no keyword: the warning when it looks like a
// keyword line all the same (a byte-order mark or a tab before the keyword,
// the keyword in lower case, or a first word one slip away from a keyword,
// two for the longer keywords), or nothing.
std::optional<std::string> near_keyword(std::string_view line, std::string_view file, int number,
                                        std::string& keyword) {
  std::string_view rest = line;
  bool bom = false, tab = false;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    bom = true;
    rest.remove_prefix(3);
  }
  while (!rest.empty() && (rest[0] == '\t' || rest[0] == ' ')) {
    tab = tab || rest[0] == '\t';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest[0] == '*') return std::nullopt;

  std::string_view resembles;
  bool lower_case = false;
  for (const Keyword& kw : k_keywords) {
    if (rest.size() < kw.name.size()) continue;
    bool same = true, exact = true;
    for (std::size_t i = 0; i < kw.name.size(); ++i) {
      same = same && upper(rest[i]) == kw.name[i];
      exact = exact && rest[i] == kw.name[i];
    }
    // A letter right after it makes another word ("Endless"), unless the
    // keyword itself matched byte for byte.
    if (!same || (!exact && rest.size() > kw.name.size() && is_letter(rest[kw.name.size()]))) continue;
    resembles = kw.name;
    lower_case = !exact;
    break;
  }
  if (resembles.empty()) {
    std::string word;
    for (std::size_t i = 0; i < rest.size() && (is_letter(rest[i]) || rest[i] == '_'); ++i) word += upper(rest[i]);
    if (word.size() < 2) return std::nullopt;
    for (const Keyword& kw : k_keywords) {
      const std::size_t slips = kw.name.size() >= 6 ? 2 : 1;
      if (word[0] == kw.name[0] && edit_distance(word, kw.name) <= slips) {
        resembles = kw.name;
        break;
      }
    }
    if (resembles.empty()) return std::nullopt;
  }

  std::string why;
  const auto add = [&why](std::string_view w) {
    why += why.empty() ? " (" : "; ";
    why += w;
  };
  if (bom) add("a byte-order mark precedes it");
  if (tab) add("a tab precedes it: keywords start in column 1");
  if (lower_case) add("keywords are upper case");
  if (!why.empty()) why += ')';
  keyword = std::string(resembles);
  return std::string(file) + " line " + std::to_string(number) + ": '" + printable(line) +
         "' matches no keyword and is ignored; it resembles " + std::string(resembles) + why;
}

// For an OUTPUT line whose value is not quoted: the warning when the name
// read is not the whole text, because a '/', ',', a blank or column 80 ended
// it, or nothing.  field runs from the value column to column 80; beyond holds
// whatever the line had after column 80.
std::optional<std::string> output_cut(std::string_view field, std::string_view beyond, const Outinfo& out,
                                      std::string_view file, int number) {
  std::size_t p = 0;
  while (p < field.size() && (field[p] == ' ' || field[p] == '\t')) ++p;
  if (p == field.size() || field[p] == '\'' || field[p] == '"' || field[p] == ',') return std::nullopt;
  const std::string at = std::string(file) + " line " + std::to_string(number) + ": OUTPUT: ";
  const std::string whole = printable(field.substr(p));
  if (field[p] == '/') {
    const std::string kept = out.name();
    return at + "the value '" + whole + "' begins with '/', which ends the item, so the name stays " +
           (kept.empty() ? std::string("empty") : "'" + kept + "'") + "; write it in apostrophes: OUTPUT '" +
           whole + "'";
  }
  std::size_t q = p;
  while (q < field.size() && !is_separator(field[q])) ++q;
  const std::string read(field.substr(p, q - p));
  if (q == field.size()) {
    if (beyond.empty() || beyond[0] == ' ' || beyond[0] == '\t') return std::nullopt;
    return at + "the name is cut at column 80 and reads '" + read +
           "'; only the first 80 columns of a line count, so the name can have at most " +
           std::to_string(field.size()) + " characters";
  }
  const char end = field[q];
  if ((end == ' ' || end == '\t') && field.find_first_not_of(" \t", q) == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string stop = end == '/' ? "a '/'" : end == ',' ? "a ','" : end == '\t' ? "a tab" : "a blank";
  return at + "the name ends at " + stop + " and reads '" + read + "', not '" + whole +
         "'; write it in apostrophes: OUTPUT '" + whole + "'";
}

enum class LineResult { applied, unmatched, end };

// Applies one keyword line (already 80 columns; beyond holds the columns
// after the 80th) to cf.
LineResult apply_line(std::string_view line, std::string_view beyond, CommandFile& cf, std::string_view file,
                      int number) {
  for (const Keyword& kw : k_keywords) {
    if (line.substr(0, kw.name.size()) != kw.name) continue;
    if (kw.type == ValueType::none) return LineResult::end;
    const LineContext at{file, number, kw.name};
    const std::string_view field = line.substr(kw.value_column - 1);
    if (const auto value = read_item(field, kw.type, at, beyond)) {
      if (kw.reject != nullptr) {
        if (const char* why = kw.reject(*value)) {
          const auto* text = std::get_if<std::string>(&*value);
          fail(at, quoted(text ? *text : std::to_string(std::get<std::int32_t>(*value))) + " " + why);
        }
      }
      kw.store(cf, *value);
      cf.origin.line.insert_or_assign(std::string(kw.name), number);
    }
    if (kw.name == "OUTPUT") {
      if (auto w = output_cut(field, beyond, cf.outinfo, file, number)) cf.warnings.push_back(std::move(*w));
    }
    return LineResult::applied;
  }
  return LineResult::unmatched;
}

// The line of text that begins at start, without its line end ("\n", or a
// DOS "\r\n"); start moves to the next line.
std::string_view next_line(std::string_view text, std::size_t& start) {
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view raw = text.substr(start, end - start);
  start = end + 1;
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// What follows the END line at end_line: text of lines that are neither
// blank nor comments is not read, which a user appending a keyword to a file
// that ends in END would never learn otherwise.  Names the first such line
// and how many lines of text follow it.
std::optional<std::string> after_end(std::string_view rest, std::string_view file, int end_line) {
  int number = end_line, first = 0, more = 0;
  std::string shown;
  std::size_t start = 0;
  while (start < rest.size()) {
    const std::string_view raw = next_line(rest, start);
    ++number;
    const bool blank = raw.find_first_not_of(" \t") == std::string_view::npos;
    if (blank || raw[0] == '*' || raw[0] == ' ') continue;
    if (first == 0) {
      first = number;
      shown = printable(std::string(raw.substr(0, k_columns)));
    } else {
      ++more;
    }
  }
  if (first == 0) return std::nullopt;
  std::string text = std::string(file) + " line " + std::to_string(first) + " '" + shown + "' comes after END (line " +
                     std::to_string(end_line) + "), which ends the reading: it";
  if (more > 0) text += " and the " + std::to_string(more) + (more == 1 ? " line" : " lines") + " of text after it";
  return text + (more > 0 ? " are not read (move them before END)" : " is not read (move it before END)");
}

}  // namespace

std::string ValueOrigin::where(std::string_view keyword) const {
  const auto it = line.find(keyword);
  if (it == line.end()) return file + " (not set)";
  return file + " line " + std::to_string(it->second);
}

CommandFile parse_command_text(std::string_view text, std::string_view file_label) {
  CommandFile cf;
  cf.origin.file = std::string(file_label);
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::string_view raw = next_line(text, start);
    ++number;
    std::string line(raw.substr(0, k_columns));
    line.resize(k_columns, ' ');
    if (line[0] == '*' || line[0] == ' ') continue;
    const std::string_view beyond = raw.size() > k_columns ? raw.substr(k_columns) : std::string_view{};
    const LineResult r = apply_line(line, beyond, cf, file_label, number);
    if (r == LineResult::end) {
      cf.after_end = after_end(text.substr(std::min(start, text.size())), file_label, number);
      if (cf.after_end) cf.warnings.push_back(*cf.after_end);
      break;
    }
    if (r == LineResult::unmatched) {
      std::string keyword;
      if (auto w = near_keyword(line, file_label, number, keyword)) {
        cf.warnings.push_back(std::move(*w));
        if (keyword != "END") cf.near_misses.push_back({number, printable(line), keyword});
      }
    }
  }
  if (cf.iseed && *cf.iseed <= 0) {
    cf.warnings.push_back(cf.origin.where("ISEED") + ": ISEED " + std::to_string(*cf.iseed) +
                          " is not positive: RANLUX takes its default seed " + std::to_string(k_default_iseed) +
                          " instead");
  } else if (cf.iseed && *cf.iseed > k_ranlux_seed_modulus) {
    cf.warnings.push_back(cf.origin.where("ISEED") + ": ISEED " + std::to_string(*cf.iseed) +
                          " gives RANLUX the state of the seed " +
                          std::to_string(canonical_ranlux_seed(*cf.iseed)) + " (seeds are taken modulo " +
                          std::to_string(k_ranlux_seed_modulus) + "); the summary records that seed");
  }
  return cf;
}

void check_near_misses(const CommandFile& cf) {
  std::string faults;
  for (const CommandFile::NearMiss& m : cf.near_misses) {
    if (cf.origin.line.contains(m.keyword)) continue;
    if (!faults.empty()) faults += '\n';
    faults += "read_parameters: " + cf.origin.file + " line " + std::to_string(m.line) + " '" + m.text +
              "' looks like " + m.keyword + ", which is not set; spell it " + m.keyword +
              ", in upper case from column 1";
  }
  if (!faults.empty()) throw InputError(faults);
}

CommandFile parse_command_file(const std::string& path) {
  // A missing command file is created empty; it then reads as all zeros.
  bool created = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    created = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    throw InputError("read_parameters: cannot open or create " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw InputError("read_parameters: cannot read " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  CommandFile cf = parse_command_text(text, path);
  cf.created = created;
  return cf;
}

std::vector<CommandValue> command_values(const CommandFile& cf) {
  std::vector<CommandValue> values;
  for (const Keyword& kw : k_keywords) {
    if (!kw.load || (kw.present && !kw.present(cf))) continue;
    values.push_back({kw.name, kw.load(cf)});
  }
  return values;
}

namespace {
CommandFile last_read;  // what read_parameters read, seed filled in
}  // namespace

const CommandFile& run_command_file() { return last_read; }

void forget_run_command_file() {
  last_read = CommandFile{};
  parameter_origin = ValueOrigin{};
}

void read_parameters() {
  CommandFile cf = parse_command_file("lodex.cmd");
  rock2 = cf.rock2;
  cs_params = cf.cs_params;
  cosmu_flux = cf.cosmu_flux;
  outinfo = cf.outinfo;
  site_files = cf.site_files;
  parameter_origin = cf.origin;
  if (cf.created) {
    std::fprintf(stderr,
                 "read_parameters: note: there was no lodex.cmd in this folder; an empty one was created, so the "
                 "run generates no events (copy one of examples/ to lodex.cmd)\n");
  }
  for (const std::string& w : cf.warnings) std::fprintf(stderr, "read_parameters: warning: %s\n", w.c_str());
  check_near_misses(cf);
  // Without an ISEED line the run uses a fixed seed, so it can be repeated;
  // RLUXGO's report line names it.
  std::int32_t iseed = cf.iseed.value_or(k_default_iseed);
  last_read = cf;
  last_read.iseed = iseed;
  seedinit(true, iseed);
  // RMARIN's standard initialisation from one integer; without MS_SEED the
  // stream starts, as it always has, in RANMAR's default state.
  if (cf.ms_seed) rmarin(*cf.ms_seed, 0, 0);
}

}  // namespace lodex
