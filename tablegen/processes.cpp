// Dispatch over the four discrete processes.
#include "tablegen/processes.hpp"

#include <algorithm>
#include <cmath>

namespace lodex::tablegen {

const char* process_name(Process p) {
  switch (p) {
    case Process::brems: return "bremsstrahlung";
    case Process::pair: return "pair production";
    case Process::photonuclear: return "photonuclear";
    case Process::knockon: return "knock-on electrons";
  }
  return "?";
}

double dsigma_dv(Process p, const Material& m, double e, double v) {
  switch (p) {
    case Process::brems: return brems_dsigma_dv(m, e, v);
    case Process::pair: return pair_dsigma_dv(m, e, v);
    case Process::photonuclear: return photonuclear_dsigma_dv(m, e, v);
    case Process::knockon: return knockon_dsigma_dv(m, e, v);
  }
  return 0.0;
}

namespace {
std::vector<double> process_support(Process p, const Material& m, double e) {
  switch (p) {
    case Process::brems: return brems_support(m, e);
    case Process::pair: return pair_support(m, e);
    case Process::photonuclear: return photonuclear_support(m, e);
    case Process::knockon: return knockon_support(m, e);
  }
  return {};
}
}  // namespace

std::vector<double> support(Process p, const Material& m, double e) {
  auto pts = process_support(p, m, e);
  if (pts.size() < 2) return pts;
  // Close to v = 1 the cross-sections change on the scale 1 - v ~ m^2/E or
  // m/E, which is a sliver in ln v at high energy: the points 1 - 10^-n give
  // the integrator intervals on which that structure is resolved.
  const double lo = pts.front();
  const double hi = pts.back();
  for (int n = 1; n <= 12; ++n) {
    const double b = 1.0 - std::pow(10.0, -n);
    if (b > lo && b < hi) pts.push_back(b);
  }
  std::sort(pts.begin(), pts.end());
  return pts;
}

}  // namespace lodex::tablegen
