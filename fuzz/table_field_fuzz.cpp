// Fuzzes the Ew.d field reader of the table loader: any text must either
// read as a finite single-precision number or be refused, never crash or
// read out of bounds.  Where the text is a plain decimal number with a point
// (the form the table files use), the value must be the one strtof gives.
//
// Input: first byte selects the implied decimals d (0..15), the rest is the
// field.
#include <cmath>
#include <cerrno>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "transport/tables.hpp"

namespace {

// The field without blanks, with a D exponent turned into E, when it is an
// optional sign, digits with exactly one point, and an optional exponent
// letter with an optionally signed integer; empty otherwise.
std::string plain_decimal(std::string_view field) {
  std::string s;
  for (const char c : field) {
    if (c != ' ') s += c;
  }
  std::size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  std::size_t digits = 0;
  int points = 0;
  for (; p < s.size(); ++p) {
    if (s[p] == '.') {
      ++points;
    } else if (s[p] >= '0' && s[p] <= '9') {
      ++digits;
    } else {
      break;
    }
  }
  if (digits == 0 || points != 1) return {};
  if (p < s.size()) {
    if (s[p] != 'E' && s[p] != 'e' && s[p] != 'D' && s[p] != 'd') return {};
    s[p++] = 'E';
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (p == s.size()) return {};
    for (; p < s.size(); ++p) {
      if (s[p] < '0' || s[p] > '9') return {};
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int d = data[0] % 16;
  const std::string_view field(reinterpret_cast<const char*>(data + 1), size - 1);
  float value = 12345.0f;
  if (!lodex::read_ew_field(field, d, value)) return 0;
  if (!std::isfinite(value)) __builtin_trap();

  const std::string plain = plain_decimal(field);
  if (!plain.empty()) {
    errno = 0;
    const float expected = std::strtof(plain.c_str(), nullptr);
    // Results in the normal range must agree bit for bit; below it the
    // reader may flush to zero.
    if (std::fabs(expected) >= FLT_MIN && errno == 0 &&
        std::memcmp(&expected, &value, sizeof value) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
