// Text of input faults as a message can show it; see errors.hpp.
#include "common/errors.hpp"

namespace lodex {

std::string printable(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  s = end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      static constexpr char k_hex[] = "0123456789abcdef";
      out += "\\x";
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace lodex
