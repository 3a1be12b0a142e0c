// What the effective-temperature coefficient alpha_T of a run stands for,
// from the run's command-file values as its summary records them: the
// remarks printed under its line wherever it is quoted (lodex_cosmic,
// lodex_merge, lodex_ntuple --summary).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lodex {

// One remark per point, in words, without a trailing full stop:
//   - a flat site above about 100 m.w.e.: not valid there (the muons'
//     decay in flight, which makes shallow rates fall with temperature, is
//     not in the coefficient);
//   - MODEL 1 or a SURFACE_TABLE: the coefficients are Gaisser's pion-kaon
//     split at the same E and cos(theta), without a prompt term.
// Empty for a flat site at 100 m.w.e. or more under a formula spectrum
// with its own split.
std::vector<std::string> alpha_t_remarks(const nlohmann::ordered_json& parameters);

// Whether the coefficient holds at the site the parameters describe (a flat
// overburden of at least 100 m.w.e.; a SLANT_MAP, which the parameters
// alone do not describe, counts as valid).
bool alpha_t_valid(const nlohmann::ordered_json& parameters);

}  // namespace lodex
