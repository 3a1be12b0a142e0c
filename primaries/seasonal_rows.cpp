// Temperature coefficients of the rows; see seasonal_rows.hpp.
#include "primaries/seasonal_rows.hpp"

namespace lodex {

TemperatureSplit temperature_split_of(const Json& p) {
  CsParams cs;
  if (const auto m = p.find("MODEL"); m != p.end() && m->is_number_integer()) cs.model = m->get<std::int32_t>();
  if (const auto rc = p.find("CS_RC"); rc != p.end() && rc->is_number()) cs.cs_rc = rc->get<float>();
  if (const auto named = p.find("SURFACE_MODEL"); named != p.end() && named->is_string()) {
    cs.surface_model = surface_model_named(named->get<std::string>());
  }
  const auto table = p.find("SURFACE_TABLE");
  const bool tabulated = table != p.end() && table->is_string() && !table->get<std::string>().empty();
  return temperature_split(cs, tabulated);
}

}  // namespace lodex
