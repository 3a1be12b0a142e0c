// Free-format output lines: the one writer for every line the system prints
// on standard output.
//
// A line is a sequence of items:
//   text     written exactly (trailing blanks kept); one blank before it when
//            it starts a line;
//   integer  one blank, a minus sign if negative, the digits;
//   real     one blank, a sign position ('-' or ' '), then the magnitude with
//            nine significant digits as "%.9G" gives it, with a decimal point
//            always present ("0.", "1.E+10"); not-a-number reads "NaN",
//            infinities "Infinity".
// An item that would bring the line to column 80 or beyond starts a new line
// (an item longer than a line is still written whole).  The line ends with a
// newline after its last item.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lodex {

struct FreeItem {
  enum class Kind { text, integer, real } kind;
  std::string_view text;
  std::int64_t integer;
  double real;
};

namespace ff {
inline FreeItem text(std::string_view s) { return {FreeItem::Kind::text, s, 0, 0.0}; }
inline FreeItem integer(std::int64_t v) { return {FreeItem::Kind::integer, {}, v, 0.0}; }
inline FreeItem real(double v) { return {FreeItem::Kind::real, {}, 0, v}; }
}  // namespace ff

// The text of a real item, with its leading blank and sign position.
std::string free_real_text(double value);

// The whole output (one or more lines, each ending in '\n') for the items.
std::string free_format_line(std::initializer_list<FreeItem> items);

// Writes free_format_line(items) to the stream (standard output by default)
// and flushes it.
void print_free(std::initializer_list<FreeItem> items, std::FILE* out = stdout);

}  // namespace lodex
