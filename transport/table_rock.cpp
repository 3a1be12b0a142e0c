// Rock stamp of a table set (see table_rock.hpp).
#include "transport/table_rock.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/errors.hpp"

namespace lodex {

namespace {

// The shortest text that reads back as the value.
template <typename T>
std::string shortest(T v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Lines after END: a keyword and its numbers.
constexpr const char* k_stamp_format = "STAMP 2";

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> w;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    std::size_t q = p;
    while (q < line.size() && line[q] != ' ' && line[q] != '\t') ++q;
    if (q > p) w.push_back(line.substr(p, q - p));
    p = q;
  }
  return w;
}

}  // namespace

std::string table_rock_text(const TableRockStamp& s) {
  std::string t = "* Rock of the physics tables in this directory (written by lodex_tables).\n";
  t += "* " + s.description + "\n";
  t += "* The N_ lines describe this rock in lodex.cmd; what follows END records\n";
  t += "* how the tables were made.\n";
  if (s.n_z) t += "N_Z " + shortest(*s.n_z) + "\n";
  if (s.n_a) t += "N_A " + shortest(*s.n_a) + "\n";
  if (s.n_rho) t += "N_RHO " + shortest(*s.n_rho) + "\n";
  if (s.n_lambda) t += "N_LAMBDA " + shortest(*s.n_lambda) + "\n";
  t += "END\n";
  t += std::string(k_stamp_format) + "\n";
  for (const auto& e : s.elements) {
    t += "ELEMENT " + shortest(e.z) + " " + shortest(e.a) + " " + shortest(e.w) + "\n";
  }
  if (s.density) t += "DENSITY " + shortest(*s.density) + "\n";
  if (s.excitation_energy) t += "EXCITATION_ENERGY " + shortest(*s.excitation_energy) + "\n";
  if (s.sternheimer) {
    t += "STERNHEIMER";
    for (const double v : *s.sternheimer) {
      t += ' ';
      t += shortest(v);
    }
    t += "\n";
  }
  if (s.radiation_length) t += "RADIATION_LENGTH " + shortest(*s.radiation_length) + "\n";
  return t;
}

void write_table_rock(const std::filesystem::path& dir, const TableRockStamp& stamp) {
  const auto path = dir / k_table_rock_file;
  std::ofstream out(path);
  out << table_rock_text(stamp);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TableRockStamp parse_table_rock(std::string_view text, const std::string& file) {
  TableRockStamp s;
  const CommandFile cf = parse_command_text(text, file);
  const auto set = [&cf](const char* key, float v) -> std::optional<float> {
    if (!cf.origin.line.contains(key)) return std::nullopt;
    return v;
  };
  s.n_z = set("N_Z", cf.rock2.n_z);
  s.n_a = set("N_A", cf.rock2.n_a);
  s.n_rho = set("N_RHO", cf.rock2.n_rho);
  s.n_lambda = set("N_LAMBDA", cf.rock2.n_lambda);

  // The description is the second comment line; the record follows END.
  std::size_t start = 0;
  int number = 0;
  bool after_end = false;
  int comments = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!after_end) {
      if (!line.empty() && line[0] == '*' && ++comments == 2) {
        s.description = std::string(line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1));
      }
      after_end = line.substr(0, 3) == "END";
      continue;
    }
    const auto w = words(line);
    if (w.empty() || w[0][0] == '*') continue;
    std::vector<double> v;
    for (std::size_t k = 1; k < w.size(); ++k) {
      const std::string item(w[k]);
      char* stop = nullptr;
      const double x = std::strtod(item.c_str(), &stop);
      if (stop == item.c_str() || *stop != '\0' || !std::isfinite(x)) {
        throw InputError(file + " line " + std::to_string(number) + ": " + std::string(w[0]) + ": '" + item +
                         "' is not a number");
      }
      v.push_back(x);
    }
    const auto need = [&](std::size_t n) {
      if (v.size() != n) {
        throw InputError(file + " line " + std::to_string(number) + ": " + std::string(w[0]) + " needs " +
                         std::to_string(n) + (n == 1 ? " number" : " numbers") + ", not " +
                         std::to_string(v.size()));
      }
    };
    if (w[0] == "STAMP") {
      need(1);
    } else if (w[0] == "ELEMENT") {
      need(3);
      s.elements.push_back({v[0], v[1], v[2]});
    } else if (w[0] == "DENSITY") {
      need(1);
      s.density = v[0];
    } else if (w[0] == "EXCITATION_ENERGY") {
      need(1);
      s.excitation_energy = v[0];
    } else if (w[0] == "STERNHEIMER") {
      need(6);
      s.sternheimer = std::array<double, 6>{v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (w[0] == "RADIATION_LENGTH") {
      need(1);
      if (!(v[0] > 0.0)) {
        throw InputError(file + " line " + std::to_string(number) + ": RADIATION_LENGTH " + shortest(v[0]) +
                         " is not positive");
      }
      s.radiation_length = v[0];
    } else {
      throw InputError(file + " line " + std::to_string(number) + ": '" + std::string(w[0]) +
                       "' is not a line of a rock stamp");
    }
  }
  if (s.description.empty()) s.description = "rock of the tables";
  return s;
}

namespace {
std::optional<std::string> stamp_read;  // the stamp as check_table_rock read it
}  // namespace

std::optional<std::string> table_rock_as_read() { return stamp_read; }

void forget_table_rock() { stamp_read.reset(); }

TableRockCheck check_table_rock(const std::filesystem::path& dir, const Rock2& rock, const ValueOrigin& origin) {
  TableRockCheck c;
  const auto path = dir / k_table_rock_file;
  const std::string label = (dir == "." ? std::filesystem::path(k_table_rock_file) : path).string();
  stamp_read.reset();
  std::ifstream in(path);
  if (!in) {
    c.tables_rock = "no stamp";
    c.notes.push_back("no " + std::string(k_table_rock_file) +
                      " beside the physics tables, so their rock cannot be compared with N_Z, N_A, N_RHO and "
                      "N_LAMBDA of " + origin.file +
                      "; tables made by lodex_tables leave one (tables made elsewhere are used as they are)");
    return c;
  }
  std::stringstream text;
  text << in.rdbuf();
  stamp_read = text.str();
  TableRockStamp s;
  try {
    s = parse_table_rock(text.str(), label);
  } catch (const InputError& e) {
    c.refusal = std::string("cannot read the rock of the physics tables: ") + e.what() +
                "; run lodex_tables to make the tables and their stamp again";
    return c;
  }
  c.tables_rock = s.description;

  std::string diff, paste;
  const auto mismatch = [&](const char* key, const std::string& run_text, const std::string& tables,
                            const std::string& tables_value) {
    diff += "\n  " + origin.where(key) + ": " + key + " " + run_text + ", but " + label + " says " + tables;
    paste += std::string("\n  ") + key + " " + tables_value;
  };
  std::vector<std::string> unchecked;
  const auto compare = [&](const char* key, float run, const std::optional<float>& tables) {
    if (run == 0.0f) return;
    if (!tables) {
      unchecked.push_back(key);
      return;
    }
    if (run == *tables) return;
    std::string says(key);
    says += ' ';
    says += shortest(*tables);
    mismatch(key, shortest(run), says, shortest(*tables));
  };
  compare("N_Z", rock.n_z, s.n_z);
  compare("N_A", rock.n_a, s.n_a);
  compare("N_RHO", rock.n_rho, s.n_rho);
  if (rock.n_lambda != 0.0f) {
    const std::optional<double> x0 =
        s.radiation_length ? s.radiation_length
                           : (s.n_lambda ? std::optional<double>(static_cast<double>(*s.n_lambda)) : std::nullopt);
    if (!x0) {
      unchecked.push_back("N_LAMBDA");
    } else {
      const double ratio = static_cast<double>(rock.n_lambda) / *x0;
      if (!(std::fabs(ratio - 1.0) <= 0.01)) {
        char pct[32];
        std::snprintf(pct, sizeof pct, "%+.1f %%", 100.0 * (ratio - 1.0));
        mismatch("N_LAMBDA", shortest(rock.n_lambda) + " g/cm2",
                 "a radiation length of " + shortest(static_cast<float>(*x0)) + " g/cm2 (" + pct +
                     ", more than the 1 % allowed)",
                 shortest(static_cast<float>(*x0)));
      }
    }
  }
  if (!unchecked.empty()) {
    std::string keys;
    for (std::size_t k = 0; k < unchecked.size(); ++k) keys += (k == 0 ? "" : ", ") + unchecked[k];
    c.notes.push_back(label + " (" + s.description + ") was written by an earlier lodex_tables and records no " +
                      keys + ", so " + keys + " of " + origin.file +
                      (unchecked.size() == 1 ? " is" : " are") +
                      " not compared with the tables; run lodex_tables again to stamp them in full");
  }
  if (!diff.empty()) {
    c.refusal = "the physics tables in " + (dir == "." ? std::string("this folder") : dir.string()) +
                " were made for another rock (" + s.description + "):" + diff +
                "\n  Either put the tables' rock into " + origin.file + " (lodex_tables prints these lines):" +
                paste + "\n  or make the tables for the rock of " + origin.file +
                ": lodex_tables (a single element from N_Z, N_A, N_RHO), or for a compound "
                "lodex_tables --element Z,A,W ... --density RHO, which prints the N_ lines to use";
  }
  return c;
}

}  // namespace lodex
