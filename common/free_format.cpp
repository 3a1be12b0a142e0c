// Free-format output lines (see free_format.hpp for the item rules).
#include "common/free_format.hpp"

#include <cmath>
#include <cstring>

namespace lodex {

namespace {
constexpr std::size_t k_line_limit = 80;  // an item may not reach this column

std::string item_text(const FreeItem& item) {
  switch (item.kind) {
    case FreeItem::Kind::text:
      return std::string(item.text);
    case FreeItem::Kind::integer: {
      std::string t = std::to_string(item.integer);
      // to_string supplies any minus sign, so the blank always precedes it: -5 becomes " -5".
      t.insert(t.begin(), ' ');
      return t;
    }
    case FreeItem::Kind::real:
      return free_real_text(item.real);
  }
  return {};
}
}  // namespace

std::string free_real_text(double value) {
  std::string s = " ";
  // signbit rather than a comparison with zero, so negative zero keeps its sign and reads "-0."; a
  // NaN's sign bit is ignored.
  s += std::signbit(value) && !std::isnan(value) ? '-' : ' ';
  if (std::isnan(value)) return s.append("NaN");
  if (std::isinf(value)) return s.append("Infinity");
  char buf[48];  // one spare byte for the point
  const int n = std::snprintf(buf, sizeof buf - 1, "%.9G", std::fabs(value));
  if (std::strchr(buf, '.') == nullptr) {
    if (char* e = std::strchr(buf, 'E')) {
      // The regions overlap, hence memmove; the extra byte carries the terminator along. "1E+10"
      // becomes "1EE+10", then the point overwrites the first E to give "1.E+10".
      std::memmove(e + 1, e, std::strlen(e) + 1);  // point before the exponent
      *e = '.';
    } else {
      buf[n] = '.';
      buf[n + 1] = '\0';
    }
  }
  return s.append(buf);
}

std::string free_format_line(std::initializer_list<FreeItem> items) {
  std::string out;
  std::string line;
  for (const FreeItem& item : items) {
    const std::string piece = item_text(item);
    const bool is_text = item.kind == FreeItem::Kind::text;
    // A 70-character line takes a 9-character piece but wraps before one of 10. The empty test
    // keeps an overlong first item from emitting a blank line.
    if (!line.empty() && line.size() + piece.size() >= k_line_limit) {
      out += line;
      out += '\n';
      line.clear();
    }
    // Number pieces already bring their own leading blank.
    if (line.empty() && is_text) line += ' ';
    line += piece;
  }
  // An empty item list still yields a lone newline.
  out += line;
  out += '\n';
  return out;
}

void print_free(std::initializer_list<FreeItem> items, std::FILE* out) {
  const std::string text = free_format_line(items);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace lodex
