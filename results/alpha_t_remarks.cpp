// Remarks on a run's alpha_T; see alpha_t_remarks.hpp.
#include "results/alpha_t_remarks.hpp"

#include <cstdio>

#include "source/temperature_coefficient.hpp"

namespace lodex {

namespace {

using Json = nlohmann::ordered_json;

// An absent key, a value that is not a string and an empty string all count as no file.
bool names_a_file(const Json& p, const char* key) {
  const auto it = p.find(key);
  return it != p.end() && it->is_string() && !it->get<std::string>().empty();
}

// DEPTH x N_RHO in m.w.e. as the run formed it (single precision), or a
// negative value when the parameters do not give one number of each.
double depth_mwe(const Json& p) {
  const auto depth = p.find("DEPTH"), rho = p.find("N_RHO");
  // The -1 falls outside the range alpha_t_valid tests, so a run of unknown depth draws no
  // validity remark.
  if (depth == p.end() || rho == p.end() || !depth->is_number() || !rho->is_number()) return -1.0;
  return static_cast<double>(depth->get<float>()) * static_cast<double>(rho->get<float>());
}

// The order of the tests ranks the keys: a SURFACE_TABLE decides first, then any SURFACE_MODEL
// rules the remark out, and MODEL counts only when neither is given.
bool stand_in(const Json& p) {
  if (names_a_file(p, "SURFACE_TABLE")) return true;
  if (p.contains("SURFACE_MODEL")) return false;
  const auto model = p.find("MODEL");
  return model != p.end() && model->is_number() && *model == 1;
}

}  // namespace

bool alpha_t_valid(const Json& p) {
  if (names_a_file(p, "SLANT_MAP")) return true;
  const double d = depth_mwe(p);
  // Negated so that the -1 of depth_mwe, and a NaN, pass as valid. The limit itself is valid too,
  // since the comparison is strict.
  return !(d >= 0.0 && d < k_alpha_t_min_depth_mwe);
}

std::vector<std::string> alpha_t_remarks(const Json& p) {
  std::vector<std::string> out;
  if (!alpha_t_valid(p)) {
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "NOT VALID at %.4g m.w.e.: it holds from about 100 m.w.e. down; above, the muons' decay in "
                  "flight, left out of it, makes the rate fall with temperature",
                  depth_mwe(p));
    out.emplace_back(buf);
  }
  // Independent of the depth test: a shallow run with MODEL 1 gets both remarks, the validity one
  // first.
  if (stand_in(p)) {
    out.emplace_back(names_a_file(p, "SURFACE_TABLE")
                         ? "SURFACE_TABLE: each muon's coefficient is that of Gaisser's pion-kaon split at the same "
                           "E and cos(theta), without a prompt term"
                         : "MODEL 1: each muon's coefficient is that of Gaisser's pion-kaon split (MODEL 0) at the "
                           "same E and cos(theta), without a prompt term");
  }
  return out;
}

}  // namespace lodex
