// Reading the numbers of a program's command-line options.
#pragma once

namespace lodex {

// The number that is the whole of text (strtod's syntax, nothing after it,
// not beyond the range of a double), or false.
bool number_argument(const char* text, double& value);

}  // namespace lodex
