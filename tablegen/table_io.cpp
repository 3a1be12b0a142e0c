// Writer and reader of the fixed-width table files.
#include "tablegen/table_io.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "common/errors.hpp"

namespace lodex::tablegen {

std::string format_field(double x, FieldFormat f) {
  if (!std::isfinite(x)) throw std::invalid_argument("format_field: value not finite");
  if (std::abs(x) < 1e-99) x = 0.0;
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%*.*E", f.width, f.d, x);
  if (n != f.width) throw std::invalid_argument("format_field: value does not fit its field");
  return buf;
}

double parse_field(std::string_view field, int decimals) {
  // Blanks are not significant.
  std::string s;
  for (char c : field)
    if (c != ' ') s += c;
  if (s.empty()) return 0.0;
  auto bad = [&]() -> double {
    throw std::invalid_argument("'" + std::string(field) + "' is not a number");
  };
  std::size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  std::string digits;
  int point = -1;  // digits before the point, when there is one
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return bad();
  long exponent = 0;
  if (i < s.size()) {
    if (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd') ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i == s.size()) return bad();
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return bad();
      exponent = exponent * 10 + (s[i] - '0');
      if (exponent > 10000) return bad();
    }
    if (eneg) exponent = -exponent;
  }
  // Without a point, the last d digits are the fraction.
  const long scale = point >= 0 ? static_cast<long>(digits.size()) - point : decimals;
  const std::string text = digits + "e" + std::to_string(exponent - scale);
  const double v = std::strtod(text.c_str(), nullptr);
  return negative ? -v : v;
}

namespace {

// Lines of five fields (or fewer on the last line of a group).
class LineWriter {
 public:
  LineWriter(std::ostream& out, FieldFormat f) : out_(out), f_(f) {}
  void line(const double* values, int n) {
    for (int i = 0; i < n; ++i) out_ << format_field(values[i], f_);
    out_ << '\n';
  }
  void blank() { out_ << '\n'; }

 private:
  std::ostream& out_;
  FieldFormat f_;
};

class LineReader {
 public:
  LineReader(std::istream& in, FieldFormat f, std::string_view label)
      : in_(in), f_(f), label_(label) {}
  // Reads the next line and n fields from it into values.
  void line(double* values, int n) {
    next();
    for (int i = 0; i < n; ++i) {
      const std::size_t pos = static_cast<std::size_t>(i * f_.width);
      const std::string_view field =
          pos < text_.size() ? std::string_view(text_).substr(pos, static_cast<std::size_t>(f_.width))
                             : std::string_view{};
      try {
        values[i] = parse_field(field, f_.d);
      } catch (const std::invalid_argument& e) {
        fail(std::string("field ") + std::to_string(i + 1) + ": " + e.what());
      }
    }
  }
  // Skips one line, which must exist unless optional.
  void skip(bool optional = false) {
    if (optional) {
      std::getline(in_, text_);
      return;
    }
    next();
  }

 private:
  void next() {
    if (!std::getline(in_, text_)) fail("end of file before the last value");
    ++number_;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw InputError("read_tables: " + std::string(label_) + " line " + std::to_string(number_ + (in_ ? 0 : 1)) +
                     ": " + what);
  }
  std::istream& in_;
  FieldFormat f_;
  std::string_view label_;
  std::string text_;
  int number_ = 0;
};

constexpr int k_per_line = 5;

}  // namespace

void write_eloss(std::ostream& out, const TableSet& t) {
  LineWriter w(out, k_eloss_format);
  for (int c = 1; c <= k_loss_columns; ++c) {
    const double* col = &t.emulo_data[static_cast<std::size_t>((c - 1) * k_loss_nodes)];
    for (int l = 0; l < 16; ++l) w.line(col + l * k_per_line, k_per_line);
    w.line(col + 80, 1);
    w.blank();
  }
}

void read_eloss(std::istream& in, TableSet& t, std::string_view label) {
  LineReader r(in, k_eloss_format, label);
  for (int c = 1; c <= k_loss_columns; ++c) {
    double* col = &t.emulo_data[static_cast<std::size_t>((c - 1) * k_loss_nodes)];
    for (int l = 0; l < 16; ++l) r.line(col + l * k_per_line, k_per_line);
    r.line(col + 80, 1);
    r.skip(c == k_loss_columns);
  }
}

namespace {
// ema, va, anga, dang as one stream.
std::vector<double*> angular_stream(TableSet& t) {
  std::vector<double*> s;
  for (auto* v : {&t.ema, &t.va, &t.anga, &t.dang_data})
    for (double& x : *v) s.push_back(&x);
  return s;
}
}  // namespace

void write_angular(std::ostream& out, const TableSet& t) {
  LineWriter w(out, k_angular_format);
  std::vector<double> s;
  for (const auto* v : {&t.ema, &t.va, &t.anga, &t.dang_data}) s.insert(s.end(), v->begin(), v->end());
  for (std::size_t i = 0; i < s.size(); i += k_per_line)
    w.line(&s[i], static_cast<int>(std::min<std::size_t>(k_per_line, s.size() - i)));
}

void read_angular(std::istream& in, TableSet& t, std::string_view label) {
  LineReader r(in, k_angular_format, label);
  const auto s = angular_stream(t);
  double buf[k_per_line];
  for (std::size_t i = 0; i < s.size(); i += k_per_line) {
    const int n = static_cast<int>(std::min<std::size_t>(k_per_line, s.size() - i));
    r.line(buf, n);
    for (int q = 0; q < n; ++q) *s[i + static_cast<std::size_t>(q)] = buf[q];
  }
}

void write_cross_sections(std::ostream& out, const TableSet& t) {
  LineWriter w(out, k_cross_section_format);
  for (int k = 1; k <= k_n_processes; ++k) {
    for (int j = 1; j <= k_energy_nodes; ++j) {
      const double* col = &t.cs2_data[static_cast<std::size_t>(k_v_nodes * ((j - 1) + k_energy_nodes * (k - 1)))];
      for (int l = 0; l < 20; ++l) w.line(col + l * k_per_line, k_per_line);
      w.blank();
    }
    w.blank();
  }
}

void read_cross_sections(std::istream& in, TableSet& t, std::string_view label) {
  LineReader r(in, k_cross_section_format, label);
  for (int k = 1; k <= k_n_processes; ++k) {
    for (int j = 1; j <= k_energy_nodes; ++j) {
      double* col = &t.cs2_data[static_cast<std::size_t>(k_v_nodes * ((j - 1) + k_energy_nodes * (k - 1)))];
      for (int l = 0; l < 20; ++l) r.line(col + l * k_per_line, k_per_line);
      r.skip(k == k_n_processes && j == k_energy_nodes);
    }
    if (k != k_n_processes) r.skip();
  }
}

namespace {

template <class Write>
void write_file(const std::filesystem::path& path, Write write) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    if (!out) throw InputError("write_tables: cannot create " + tmp.string());
    write(out);
    out.close();
    if (!out) throw InputError("write_tables: cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) throw InputError("write_tables: cannot rename " + tmp.string() + ": " + ec.message());
}

template <class Read>
void read_file(const std::filesystem::path& path, Read read) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("read_tables: cannot open " + path.string());
  read(in, path.string());
}

}  // namespace

void write_tables(const TableSet& t, const std::filesystem::path& dir) {
  write_file(dir / k_eloss_file, [&](std::ostream& o) { write_eloss(o, t); });
  write_file(dir / k_angular_file, [&](std::ostream& o) { write_angular(o, t); });
  write_file(dir / k_cross_section_file, [&](std::ostream& o) { write_cross_sections(o, t); });
}

TableSet read_tables(const std::filesystem::path& dir) {
  TableSet t;
  read_file(dir / k_eloss_file, [&](std::istream& i, const std::string& l) { read_eloss(i, t, l); });
  read_file(dir / k_angular_file, [&](std::istream& i, const std::string& l) { read_angular(i, t, l); });
  read_file(dir / k_cross_section_file,
            [&](std::istream& i, const std::string& l) { read_cross_sections(i, t, l); });
  return t;
}

}  // namespace lodex::tablegen
