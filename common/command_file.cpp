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

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "common/errors.hpp"
#include "common/ranum.hpp"

namespace lodex {

namespace {

constexpr std::size_t k_columns = 80;

enum class ValueType { real, integer, dbl, text, none };

// One value read from a line, in the member's own type.
using Value = std::variant<float, std::int32_t, double, std::string>;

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
// a terminator ('/'), which leave the member as it was.
std::optional<Value> read_item(std::string_view field, ValueType type, const LineContext& at) {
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
        if (q >= field.size()) fail(at, "unterminated string " + quoted(field.substr(p)));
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
  // Rejects an integer value outside the keyword's range: the reason, or nullptr.
  const char* (*reject)(const Value&) = nullptr;
};

// In the order lines are tested against them.  No keyword begins another.
constexpr Keyword k_keywords[] = {
    {"CS_A", 5, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.cs_a = std::get<float>(v); }},
    {"CS_GAMMA", 9, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.cs_gamma = std::get<float>(v); }},
    {"CS_RC", 6, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.cs_rc = std::get<float>(v); }},
    {"N_RHO", 6, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_rho = std::get<float>(v); }},
    {"N_A", 4, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_a = std::get<float>(v); }},
    {"N_Z", 4, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_z = std::get<float>(v); }},
    {"N_LAMBDA", 9, ValueType::real, [](CommandFile& c, const Value& v) { c.rock2.n_lambda = std::get<float>(v); }},
    {"MODEL", 6, ValueType::integer,
     [](CommandFile& c, const Value& v) { c.cs_params.model = std::get<std::int32_t>(v); }},
    {"VERTICAL", 9, ValueType::dbl, [](CommandFile& c, const Value& v) { c.cosmu_flux.vertical = std::get<double>(v); }},
    {"DEPTH", 6, ValueType::real, [](CommandFile& c, const Value& v) { c.cs_params.zel_depth = std::get<float>(v); }},
    {"EVENTS", 7, ValueType::integer,
     [](CommandFile& c, const Value& v) { c.cosmu_flux.nthrows = std::get<std::int32_t>(v); }},
    {"OUTPUT", 8, ValueType::text, [](CommandFile& c, const Value& v) { set_outfile(c.outinfo, std::get<std::string>(v)); }},
    {"SAMPLING", 9, ValueType::integer,
     [](CommandFile& c, const Value& v) { c.cosmu_flux.sampling = std::get<std::int32_t>(v); },
     [](const Value& v) -> const char* {
       const std::int32_t s = std::get<std::int32_t>(v);
       return s == 0 || s == 1 ? nullptr : "is not a sampling (0 the plain draw, 1 the importance-sampled draw)";
     }},
    {"ISEED", 6, ValueType::integer, [](CommandFile& c, const Value& v) { c.iseed = std::get<std::int32_t>(v); }},
    {"END", 0, ValueType::none, nullptr},
};

// Applies one keyword line (already 80 columns) to cf.  Returns false at END.
bool apply_line(std::string_view line, CommandFile& cf, std::string_view file, int number) {
  for (const Keyword& kw : k_keywords) {
    if (line.substr(0, kw.name.size()) != kw.name) continue;
    if (kw.type == ValueType::none) return false;  // END
    const LineContext at{file, number, kw.name};
    if (const auto value = read_item(line.substr(kw.value_column - 1), kw.type, at)) {
      if (kw.reject != nullptr) {
        if (const char* why = kw.reject(*value)) {
          fail(at, quoted(std::to_string(std::get<std::int32_t>(*value))) + " " + why);
        }
      }
      kw.store(cf, *value);
    }
    return true;
  }
  return true;  // no keyword: ignored
}

}  // namespace

CommandFile parse_command_text(std::string_view text, std::string_view file_label) {
  CommandFile cf;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);  // DOS line ends
    std::string line(raw.substr(0, k_columns));
    line.resize(k_columns, ' ');
    if (line[0] == '*' || line[0] == ' ') continue;
    if (!apply_line(line, cf, file_label, number)) break;
  }
  return cf;
}

CommandFile parse_command_file(const std::string& path) {
  // A missing command file is created empty; it then reads as all zeros.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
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
  return parse_command_text(text, path);
}

void read_parameters() {
  CommandFile cf = parse_command_file("lodex.cmd");
  rock2 = cf.rock2;
  cs_params = cf.cs_params;
  cosmu_flux = cf.cosmu_flux;
  outinfo = cf.outinfo;
  // Without an ISEED line the run uses a fixed seed, so it can be repeated;
  // RLUXGO's report line names it.
  std::int32_t iseed = cf.iseed.value_or(k_default_iseed);
  seedinit(true, iseed);
}

}  // namespace lodex
