// Rock of the tables from the run's command-file block.
#include "tablegen/rock.hpp"

#include <cstdio>

namespace lodex::tablegen {

Material rock_from_command_block(const Rock2& rock, std::vector<std::string>& notes) {
  const Material standard = standard_rock();
  // The command file stores single-precision values.
  const float std_z = static_cast<float>(standard.elements.front().z);
  const float std_a = static_cast<float>(standard.elements.front().a);
  const float std_rho = static_cast<float>(standard.density);
  float z = rock.n_z;
  float a = rock.n_a;
  float rho = rock.n_rho;
  auto fill = [&](float& value, float fallback, const char* keyword) {
    if (value != 0.0f) return;
    value = fallback;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s not set: standard rock's %g is used", keyword,
                  static_cast<double>(fallback));
    notes.emplace_back(buf);
  };
  fill(z, std_z, "N_Z");
  fill(a, std_a, "N_A");
  fill(rho, std_rho, "N_RHO");
  if (z == std_z && a == std_a && rho == std_rho) return standard;

  Material m = make_material("rock of the command file",
                             {{static_cast<double>(z), static_cast<double>(a), 1.0}},
                             static_cast<double>(rho));
  notes.emplace_back(
      "not standard rock: I from the elemental fit (12 Z + 7 eV below Z = 13, "
      "9.76 Z + 58.8 Z^-0.19 eV from Z = 13) and the density-effect parameters from the "
      "Sternheimer-Peierls formulas");
  return m;
}

TableRockStamp table_stamp(const Material& m) {
  TableRockStamp s;
  s.description = m.name + ": " + describe(m);
  s.n_z = static_cast<float>(mean_z(m));
  s.n_a = static_cast<float>(mean_a(m));
  s.n_rho = static_cast<float>(m.density);
  s.radiation_length = radiation_length(m);
  s.n_lambda = static_cast<float>(*s.radiation_length);
  for (const auto& e : m.elements) s.elements.push_back({e.z, e.a, e.w});
  s.density = m.density;
  s.excitation_energy = m.i_ev;
  const auto& d = m.sternheimer;
  s.sternheimer = std::array<double, 6>{d.c_bar, d.x0, d.x1, d.a, d.k, d.delta0};
  return s;
}

}  // namespace lodex::tablegen
