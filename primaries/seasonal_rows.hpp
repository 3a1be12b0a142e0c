// The temperature coefficients of a run's rows for the seasonal modulation
// of lodex_primaries: each row's a from its surface energy emu0 and its
// direction (source/temperature_coefficient.hpp); their mean weighted by the
// rows' shares of the shape's rate, the sample's alpha_T, is summed with the
// rate (shape_sums).
#pragma once

#include "output/ntcw.hpp"
#include "results/run_summary.hpp"
#include "source/temperature_coefficient.hpp"

namespace lodex {

// The pion-kaon split of the spectrum a run summary's parameters describe
// (MODEL, SURFACE_MODEL, CS_RC, SURFACE_TABLE).
TemperatureSplit temperature_split_of(const Json& parameters);

// The coefficient of a row: its emu0 and the cosine of its direction's
// zenith angle (the final one, within the small deflections of the rock the
// surface one).
inline double row_temperature_coefficient(const TemperatureSplit& split, const Parent& row) {
  return temperature_coefficient(split, static_cast<double>(row.nt_emu0), static_cast<double>(row.nt_dir[2]));
}

}  // namespace lodex
