// Seasonal modulation of the arrival times; see seasonal_modulation.hpp.
#include "primaries/seasonal_modulation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "common/checksum.hpp"
#include "common/errors.hpp"

namespace lodex {

namespace {

constexpr double k_period_s = k_modulation_period_days * k_seconds_per_day;
constexpr double k_omega = 2.0 * std::numbers::pi / k_period_s;  // 1/s

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Digits [pos, pos + n) of text as a number, or -1.
int digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (in >> f) {
    // A comma between the columns is allowed.
    if (!f.empty() && f.back() == ',') f.pop_back();
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The header: a time column ("date", "time", "date_utc", "time_utc",
// "datetime") and a T_eff column that names kelvin ("T_eff_K", "T_eff[K]",
// "T_eff(K)", "T_eff/K").
bool header_ok(const std::vector<std::string>& f) {
  if (f.size() != 2) return false;
  const std::string t = lower(f[0]), v = lower(f[1]);
  const bool time = t == "date" || t == "time" || t == "date_utc" || t == "time_utc" || t == "datetime" ||
                    t == "datetime_utc";
  const bool teff = v == "t_eff_k" || v == "t_eff[k]" || v == "t_eff(k)" || v == "t_eff/k" || v == "teff_k" ||
                    v == "teff[k]" || v == "teff(k)";
  return time && teff;
}

}  // namespace

std::optional<double> parse_utc(std::string_view text) {
  const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  if (y < 1900 || y > 2999 || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (mo < 1 || mo > 12) return std::nullopt;
  constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = month_days[mo - 1] + (mo == 2 && leap(y) ? 1 : 0);
  if (d < 1 || d > last) return std::nullopt;
  double seconds = 0.0;
  if (text.size() > 10) {
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text.back() != 'Z') {
      return std::nullopt;
    }
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    double fraction = 0.0;
    const std::string_view rest = text.substr(19, text.size() - 20);
    if (!rest.empty()) {
      if (rest[0] != '.' || rest.size() < 2) return std::nullopt;
      for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
      }
      fraction = std::strtod(std::string(rest).c_str(), nullptr);
    }
    seconds = h * 3600.0 + mi * 60.0 + s + fraction;
  }
  return static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) *
             k_seconds_per_day +
         seconds;
}

std::string utc_text(double epoch) {
  const auto whole = static_cast<std::int64_t>(std::floor(epoch));
  std::int64_t days = whole / 86400, rem = whole % 86400;
  if (rem < 0) rem += 86400, --days;
  // civil_from_days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

TeffSeries parse_teff_text(std::string_view text, const std::string& file) {
  TeffSeries s;
  s.file = file;
  s.sha256 = sha256_hex(text);
  bool header = false;
  int number = 0;
  // A byte-order mark, which some editors put before UTF-8 text, is not part
  // of the first line.
  std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string line = trimmed(text.substr(pos, end - pos));
    pos = end + 1;
    ++number;
    if (line.empty() || line[0] == '#') {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = file + " line " + std::to_string(number) + ": ";
    const std::vector<std::string> f = fields(line);
    if (!header) {
      if (!header_ok(f)) {
        throw InputError(where + "'" + printable(line) +
                         "' is not the header naming the columns and the unit (e.g. 'date_utc T_eff_K')");
      }
      header = true;
      if (end == text.size()) break;
      continue;
    }
    if (f.size() != 2) {
      throw InputError(where + "'" + printable(line) + "' is not an ISO 8601 UTC time and a T_eff in K");
    }
    const auto t = parse_utc(f[0]);
    if (!t) {
      throw InputError(where + "time '" + printable(f[0]) + "' is not an ISO 8601 UTC time (YYYY-MM-DDTHH:MM:SSZ)");
    }
    double k = 0.0;
    const auto res = std::from_chars(f[1].data(), f[1].data() + f[1].size(), k);
    if (res.ec != std::errc() || res.ptr != f[1].data() + f[1].size() || !std::isfinite(k)) {
      throw InputError(where + "T_eff '" + printable(f[1]) + "' is not a number");
    }
    if (k < k_teff_min_kelvin || k > k_teff_max_kelvin) {
      throw InputError(where + "T_eff " + f[1] + " K is outside 150 to 350 K");
    }
    if (!s.epoch.empty() && !(*t > s.epoch.back())) {
      throw InputError(where + "time " + f[0] + " is not after the one before it (line " +
                       std::to_string(s.line.back()) + ")");
    }
    s.epoch.push_back(*t);
    s.kelvin.push_back(k);
    s.line.push_back(number);
    if (end == text.size()) break;
  }
  if (!header) throw InputError(file + ": no header naming the columns (e.g. 'date_utc T_eff_K')");
  if (s.epoch.size() < 2) throw InputError(file + ": fewer than two rows of time and T_eff");
  double area = 0.0;
  for (std::size_t i = 1; i < s.epoch.size(); ++i) {
    area += 0.5 * (s.kelvin[i] + s.kelvin[i - 1]) * (s.epoch[i] - s.epoch[i - 1]);
  }
  s.mean = area / (s.epoch.back() - s.epoch.front());
  return s;
}

TeffSeries read_teff_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw InputError("T_eff file " + path + " is a directory, not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot open T_eff file " + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw InputError("cannot read T_eff file " + path + ": " + std::strerror(errno));
  return parse_teff_text(text.str(), path);
}

SeasonalModulation SeasonalModulation::sinusoid(double start_epoch, double amplitude, double day) {
  SeasonalModulation m;
  m.start_ = start_epoch;
  m.amplitude_ = amplitude;
  m.day_ = day;
  // 1 January 00:00 UTC of the start's year.
  const std::string text = utc_text(start_epoch);
  const double jan1 = *parse_utc(text.substr(0, 4) + "-01-01");
  m.year_offset_days_ = (start_epoch - jan1) / k_seconds_per_day;
  return m;
}

SeasonalModulation SeasonalModulation::series(double start_epoch, TeffSeries s) {
  SeasonalModulation m;
  m.start_ = start_epoch;
  m.series_ = std::move(s);
  return m;
}

double SeasonalModulation::delta(double t) const {
  if (!series_) {
    const double phase = k_omega * ((year_offset_days_ - day_) * k_seconds_per_day + t);
    return amplitude_ * std::cos(phase);
  }
  const TeffSeries& s = *series_;
  const double x = start_ + t;
  auto it = std::upper_bound(s.epoch.begin(), s.epoch.end(), x);
  std::size_t i = static_cast<std::size_t>(it - s.epoch.begin());
  i = std::clamp<std::size_t>(i, 1, s.epoch.size() - 1);
  const double u = (x - s.epoch[i - 1]) / (s.epoch[i] - s.epoch[i - 1]);
  const double k = s.kelvin[i - 1] + u * (s.kelvin[i] - s.kelvin[i - 1]);
  return (k - s.mean) / s.mean;
}

double SeasonalModulation::integral(double t) const {
  if (!series_) {
    const double p0 = k_omega * (year_offset_days_ - day_) * k_seconds_per_day;
    return amplitude_ / k_omega * (std::sin(p0 + k_omega * t) - std::sin(p0));
  }
  // Trapezoids of the linear pieces between start and start + t.
  const TeffSeries& s = *series_;
  const double a = start_, b = start_ + t;
  double area = 0.0;  // of T - <T>, K s
  for (std::size_t i = 1; i < s.epoch.size(); ++i) {
    const double lo = std::max(a, s.epoch[i - 1]), hi = std::min(b, s.epoch[i]);
    if (!(hi > lo)) continue;
    area += 0.5 * (delta(lo - start_) + delta(hi - start_)) * (hi - lo);
  }
  return area;
}

double SeasonalModulation::bound(double t) const {
  if (!series_) return std::fabs(amplitude_);
  const TeffSeries& s = *series_;
  double most = std::max(std::fabs(delta(0.0)), std::fabs(delta(t)));
  for (std::size_t i = 0; i < s.epoch.size(); ++i) {
    if (s.epoch[i] > start_ && s.epoch[i] < start_ + t) {
      most = std::max(most, std::fabs((s.kelvin[i] - s.mean) / s.mean));
    }
  }
  return most;
}

double SeasonalModulation::known_from() const {
  return series_ ? series_->epoch.front() - start_ : -HUGE_VAL;
}

double SeasonalModulation::known_until() const {
  return series_ ? series_->epoch.back() - start_ : HUGE_VAL;
}

double SeasonalModulation::expected(double rate, double alpha, double t) const {
  return rate * (t + alpha * integral(t));
}

std::optional<double> SeasonalModulation::exposure_for(double n, double rate, double alpha) const {
  const double until = known_until();
  if (series_ && expected(rate, alpha, until) < n) return std::nullopt;
  double t = n / rate;
  if (series_) t = std::min(t, until);
  for (int k = 0; k < 100; ++k) {
    const double step = (expected(rate, alpha, t) - n) / (rate * (1.0 + alpha * delta(t)));
    t -= step;
    if (series_) t = std::clamp(t, 0.0, until);
    if (std::fabs(step) <= 1e-13 * t) break;
  }
  return t;
}

}  // namespace lodex
