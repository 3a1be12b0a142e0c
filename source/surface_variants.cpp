// Surface-spectrum variants: reading, checks, intensity, reach.
#include "source/surface_variants.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/check_parameters.hpp"
#include "common/checksum.hpp"
#include "common/errors.hpp"
#include "common/grid_table.hpp"
#include "source/muon_cosmic_flux_surface.hpp"

namespace lodex {

namespace {

constexpr const char* k_what = "surface variants";

[[noreturn]] void fail(const std::string& file, int line, const std::string& why) {
  throw InputError(std::string(k_what) + " " + file + " line " + std::to_string(line) + ": " + why);
}

// Whitespace-separated fields; a field that starts with an apostrophe or a
// quotation mark runs to the matching one (it may hold blanks).
std::vector<std::string> fields_of(const std::string& line, const std::string& file, int number) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i == line.size()) break;
    if (line[i] == '\'' || line[i] == '"') {
      const std::size_t close = line.find(line[i], i + 1);
      if (close == std::string::npos) fail(file, number, "unterminated string " + line.substr(i));
      out.push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    out.push_back(line.substr(b, i - b));
  }
  return out;
}

bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
         c == '-' || c == '.';
}

float real_value(const std::string& key, const std::string& text, const std::string& file, int number) {
  float v = 0.0f;
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, v);
  if (res.ec != std::errc{} || res.ptr != end || !std::isfinite(v)) {
    fail(file, number, key + ": '" + text + "' is not a finite number");
  }
  return v;
}

// The shortest decimal of a single-precision value, for the definition text.
std::string shortest(float v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

SurfaceVariant parse_line(const std::vector<std::string>& f, const std::string& file, int number,
                          const CsParams& nominal, const std::string& folder) {
  SurfaceVariant v;
  v.name = f[0];
  v.line = number;
  if (v.name.size() > k_variant_name_length) {
    fail(file, number, "name '" + v.name + "' is longer than " + std::to_string(k_variant_name_length) +
                           " characters");
  }
  for (char c : v.name) {
    if (!name_character(c)) {
      fail(file, number, "name '" + v.name + "' holds '" + std::string(1, c) +
                             "': use letters, digits and _ + - . only");
    }
  }
  if (f.size() == 1) {
    fail(file, number, "variant '" + v.name + "' gives no MODEL, SURFACE_MODEL, CS_A, CS_GAMMA, CS_RC or SURFACE_TABLE");
  }
  if (f.size() % 2 == 0) fail(file, number, f.back() + ": no value after the keyword");
  v.formula = nominal;
  std::string table_path;
  bool formula_given = false;
  std::vector<std::string> seen;
  for (std::size_t k = 1; k + 1 < f.size(); k += 2) {
    const std::string& key = f[k];
    const std::string& value = f[k + 1];
    for (const auto& s : seen) {
      if (s == key) fail(file, number, key + " is given twice");
    }
    seen.push_back(key);
    if (key == "SURFACE_TABLE") {
      table_path = value;
    } else if (key == "MODEL") {
      std::int32_t m = 0;
      const auto res = std::from_chars(value.data(), value.data() + value.size(), m);
      if (res.ec != std::errc{} || res.ptr != value.data() + value.size() || (m != 0 && m != 1)) {
        fail(file, number, "MODEL: '" + value + "' is not a model (0 or 1)");
      }
      v.formula.model = m;
      v.formula.surface_model = SurfaceModel::none;  // MODEL in its own meaning
      formula_given = true;
    } else if (key == "SURFACE_MODEL") {
      const SurfaceModel m = surface_model_named(value);
      if (m == SurfaceModel::none) {
        fail(file, number, "SURFACE_MODEL: '" + value + "' is not a surface model (gaisser, gaisser-cos-star, gccly15)");
      }
      v.formula.surface_model = m;
      formula_given = true;
    } else if (key == "CS_A") {
      v.formula.cs_a = real_value(key, value, file, number);
      formula_given = true;
    } else if (key == "CS_GAMMA") {
      v.formula.cs_gamma = real_value(key, value, file, number);
      formula_given = true;
    } else if (key == "CS_RC") {
      v.formula.cs_rc = real_value(key, value, file, number);
      formula_given = true;
    } else {
      fail(file, number, "'" + key + "' is not MODEL, SURFACE_MODEL, CS_A, CS_GAMMA, CS_RC or SURFACE_TABLE");
    }
  }
  const auto given = [&seen](std::string_view key) {
    return std::find(seen.begin(), seen.end(), key) != seen.end();
  };
  if (given("MODEL") && given("SURFACE_MODEL")) {
    fail(file, number, "MODEL and SURFACE_MODEL in one variant: SURFACE_MODEL replaces MODEL; give one");
  }
  if (!table_path.empty()) {
    if (formula_given) fail(file, number, "SURFACE_TABLE and a formula value in one variant");
    std::filesystem::path p(table_path);
    if (p.is_relative() && !folder.empty()) p = std::filesystem::path(folder) / p;
    v.table = read_surface_table(p.string());
    // The table as it was read, not the file as it may be by now.
    const auto sum = sha256_as_read(p.string());
    if (!sum) fail(file, number, "SURFACE_TABLE " + p.string() + ": not read");
    v.definition = "SURFACE_TABLE sha256:" + *sum;
  } else {
    // The values the nominal spectrum must respect hold for every variant,
    // whether the variant gives them or takes the run's.
    const std::string faults = spectrum_value_faults(v.formula, [&](std::string_view key) {
      return std::string(k_what) + " " + file + " line " + std::to_string(number) + ": variant '" + v.name + "'" +
             (given(key) ? "" : " (the run's value)");
    });
    if (!faults.empty()) throw InputError(faults);
    // SURFACE_MODEL gaisser is MODEL 0, value for value: the same definition,
    // so runs of either may be merged.
    const SurfaceModel m = v.formula.surface_model;
    const std::string spectrum = m == SurfaceModel::none || m == SurfaceModel::gaisser
                                     ? "MODEL " + std::to_string(m == SurfaceModel::none ? v.formula.model : 0)
                                     : "SURFACE_MODEL " + std::string(surface_model_name(m));
    v.definition = spectrum + " CS_A " + shortest(v.formula.cs_a) + " CS_GAMMA " + shortest(v.formula.cs_gamma) +
                   " CS_RC " + shortest(v.formula.cs_rc);
  }
  v.checksum = "sha256:" + sha256_hex(v.name + " " + v.definition);
  return v;
}

}  // namespace

double SurfaceVariant::intensity(double e, double c) const {
  if (c <= 0.0 || c > 1.0) return 0.0;
  return table ? table->intensity(e, c) : formula_flux(e, c, formula);
}

SurfaceVariants parse_surface_variants(const std::string& text, const std::string& file, const CsParams& nominal,
                                       const std::string& folder) {
  SurfaceVariants out;
  out.file = file;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.size() > k_variants_line_limit) {
      fail(file, number, "the line holds " + std::to_string(line.size()) + " characters; a line may hold at most " +
                             std::to_string(k_variants_line_limit));
    }
    const std::vector<std::string> f = fields_of(line, file, number);
    if (f.empty() || f[0][0] == '#') continue;
    if (out.list.size() == k_variants_limit) {
      fail(file, number, "more than " + std::to_string(k_variants_limit) + " variants, the most a run may have");
    }
    SurfaceVariant v = parse_line(f, file, number, nominal, folder);
    for (const SurfaceVariant& u : out.list) {
      if (u.name == v.name) {
        fail(file, number, "name '" + v.name + "' is already used on line " + std::to_string(u.line));
      }
    }
    out.list.push_back(std::move(v));
  }
  if (out.list.empty()) {
    throw InputError(std::string(k_what) + " " + file + ": defines no variant");
  }
  // A variant that is zero over the whole drawn range says nothing; one
  // whose integral single precision cannot hold is refused as the nominal
  // spectrum would be.
  for (SurfaceVariant& v : out.list) {
    v.integral = integrate_flux_grid([&v](double e, double c) { return v.intensity(e, c); });
    if (!v.table) {
      const std::string why = surface_integral_fault(v.integral, v.formula, [](std::string_view) { return std::string(); });
      if (!why.empty()) fail(file, v.line, "variant '" + v.name + "': " + why);
    }
    if (!(v.integral > 0.0)) {
      fail(file, v.line, "variant '" + v.name + "' (" + v.definition +
                             ") has no intensity anywhere in the drawn range");
    }
  }
  return out;
}

SurfaceVariants read_surface_variants(const std::string& path, const CsParams& nominal) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(std::string(k_what) + " " + path + ": cannot open: " + std::strerror(errno));
  // Read in pieces and stop at the first line or byte beyond what a variants
  // file may hold: a device (/dev/zero) or a file that is no variants file
  // ends with a message, not with the memory exhausted.
  std::string text;
  char chunk[1 << 16];
  int line = 1;
  std::size_t line_length = 0;
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t k = 0; k < n; ++k) {
      if (text.size() + k == k_variants_file_limit) {
        fail(path, line, "the file holds more than " + std::to_string(k_variants_file_limit) +
                             " bytes, the most a variants file may hold");
      }
      if (chunk[k] == '\n') {
        ++line;
        line_length = 0;
      } else if (++line_length > k_variants_line_limit) {
        fail(path, line, "the line holds more than " + std::to_string(k_variants_line_limit) +
                             " characters, the most a line may hold; is this a variants file?");
      }
    }
    text.append(chunk, n);
  }
  if (in.bad()) fail(path, line, "cannot read: " + std::string(std::strerror(errno)));
  return parse_surface_variants(text, path, nominal, std::filesystem::path(path).parent_path().string());
}

VariantReach variant_reach(const SurfaceVariant& v, const std::function<double(double, double)>& nominal) {
  VariantReach r;
  r.total = v.integral;
  r.unreached = integrate_flux_grid([&](double e, double c) { return nominal(e, c) > 0.0 ? 0.0 : v.intensity(e, c); });
  return r;
}

}  // namespace lodex
