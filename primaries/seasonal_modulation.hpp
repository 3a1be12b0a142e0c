// Seasons in the muons' arrival times: the relative change of the effective
// temperature of the upper atmosphere over an exposure that starts at a
// given UTC time, and the rate it gives each muon.
//
// With delta(t) = Delta T_eff(t) / <T_eff>, a muon of temperature
// coefficient a (source/temperature_coefficient.hpp) arrives at the rate
//   R_i(t) = R_i (1 + a_i delta(t)).
// delta comes either from a sinusoid,
//   delta(t) = A cos(2 pi (t_year - DAY) / 365.25 d),
// t_year the time in days since 1 January 00:00 UTC of the year the
// exposure starts in (running on across the years), DAY the day of the
// maximum counted the same way (0 is 1 January 00:00 UTC); or from a file of
// T_eff against time:
//   # comment lines and blank lines anywhere
//   date_utc  T_eff_K                  <- header: the columns and the unit
//   2027-01-01T00:00:00Z  221.4
//   2027-01-02T00:00:00Z  221.1        <- ISO 8601 UTC (or a date alone, at
//   ...                                    00:00 UTC); T_eff in K, 150 to 350
// with strictly increasing times, linearly interpolated between them;
// <T_eff> is the file's time-weighted mean over its whole span.
//
// Times t are seconds since the start of the exposure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

inline constexpr double k_modulation_period_days = 365.25;
inline constexpr double k_seconds_per_day = 86400.0;
inline constexpr double k_teff_min_kelvin = 150.0, k_teff_max_kelvin = 350.0;

// Seconds since 1970-01-01T00:00:00Z of an ISO 8601 UTC time
// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (or "YYYY-MM-DD", at 00:00 UTC), years
// 1900 to 2999; nothing when the text is not such a time.
std::optional<double> parse_utc(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds since 1970 (fractions dropped).
std::string utc_text(double epoch_seconds);

// A T_eff series read from a file.
struct TeffSeries {
  std::string file;
  std::vector<double> epoch;   // s since 1970, strictly increasing
  std::vector<double> kelvin;  // T_eff at each time
  std::vector<int> line;       // the file's line of each row
  double mean = 0.0;           // time-weighted mean, K
  std::string sha256;          // of the file's bytes, as read
};

// Reads a T_eff file; throws InputError "FILE line N: ..." naming the value
// at fault (header, time, temperature, order; bytes outside printable ASCII
// shown as \xHH), or naming the file when it cannot be read, is a
// directory or holds fewer than two rows.  A UTF-8 byte-order mark before
// the first line is skipped.
TeffSeries read_teff_file(const std::string& path);
TeffSeries parse_teff_text(std::string_view text, const std::string& file);

class SeasonalModulation {
 public:
  // A cos(2 pi (t_year - day) / 365.25 d) from start (s since 1970).
  static SeasonalModulation sinusoid(double start_epoch, double amplitude, double day);
  // The series' (T - <T>)/<T> from start.
  static SeasonalModulation series(double start_epoch, TeffSeries s);

  // delta at t seconds since the start.
  double delta(double t) const;
  // The integral of delta over [0, t], in s.
  double integral(double t) const;
  // The largest |delta| over [0, t].
  double bound(double t) const;
  // Seconds since the start from which and until which delta is known (the
  // series' span; the whole line for the sinusoid).
  double known_from() const;
  double known_until() const;

  // The expected number of muons over [0, t] at rate R with the rows'
  // rate-weighted mean coefficient alpha: R (t + alpha integral(t)).
  double expected(double rate, double alpha, double t) const;
  // The exposure whose expected number is n (Newton's method on the
  // increasing expected(t)); nothing when the series ends before it.
  std::optional<double> exposure_for(double n, double rate, double alpha) const;

  bool is_series() const { return series_.has_value(); }
  double start_epoch() const { return start_; }
  double amplitude() const { return amplitude_; }
  double day() const { return day_; }
  const TeffSeries* teff() const { return series_ ? &*series_ : nullptr; }

 private:
  double start_ = 0.0;
  double amplitude_ = 0.0, day_ = 0.0;
  double year_offset_days_ = 0.0;  // t_year at the start
  std::optional<TeffSeries> series_;
};

}  // namespace lodex
