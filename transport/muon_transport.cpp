// muon_transport: unit conversions around one run of the propagation loop,
// the time of flight, and the turn between the loop's frame and the fixed
// frame of the surface direction.
#include "transport/muon_transport.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/parameters.hpp"
#include "transport/muon_lodex.hpp"
#include "transport/muon_lodex_routines.hpp"

namespace lodex {

namespace {

constexpr double k_mass_s = static_cast<double>(0.105655f);  // muon mass, GeV
static_assert(k_mass_s == 0.1056549996137619);
constexpr double k_c_s = static_cast<double>(29.979246f);    // speed of light, cm/ns
static_assert(k_c_s == 29.979246139526367);
constexpr double k_g_per_cm2_per_mwe = 100.0;   // 1 m.w.e. = 100 g/cm^2
constexpr double k_path_max = 1.0e8;            // path-length limit, g/cm^2
constexpr double k_report_as_stopped = 0.106;   // final energies at or below it read 0, GeV

}  // namespace

void muon_transport(double& x0, double& y0, double& z0, double& cx0, double& cy0, double& cz0,
                    double& emuin0, double& depth0, double& tmu0) {
  // A non-finite energy would run the loop on NaN (and index the tables
  // with it): stop instead.
  require_finite_energy(emuin0, "muon_transport");
  const double depth = depth0 * k_g_per_cm2_per_mwe;
  double path_max = k_path_max;
  const double emu_0 = emuin0;
  double emu = emu_0;
  double emu_f = 0.0;
  double x = 0.0, y = 0.0, z = 0.0;
  double t = 0.0;
  double dr = 0.0;
  const double thetac = std::acos(cz0);
  double theta = thetac;
  double phi = 0.0;

  // The loop runs in the frame turned about the vertical by the surface
  // azimuth phic: it sees the surface zenith angle with azimuth 0.
  muon_lodex(emu, depth, emu_f, x, y, z, t, theta, phi, dr, path_max);

  // Time of flight at the speed of the mean of the entry and final energies.
  const double gamma = ((emu_0 + emu_f) / 2.0) / k_mass_s;
  const double beta = std::sqrt(gamma * gamma - 1.0) / gamma;
  const double vmu = beta * k_c_s;
  const double n_rho = rock2.n_rho;
  const double tmu = (dr / vmu) / n_rho;
  tmu0 = tmu0 + tmu;

  // Back to the fixed frame: displacement and azimuth turned by phic; z and
  // the zenith angle unchanged.
  const double phic = azimuth(cx0, cy0);
  const double cphic = std::cos(phic);
  const double sphic = std::sin(phic);
  const double x1 = x * cphic - y * sphic;
  const double y1 = x * sphic + y * cphic;
  const double z1 = z;
  x0 = x1 / n_rho + x0;
  y0 = y1 / n_rho + y0;
  z0 = z1 / n_rho + z0;

  // A muon that was never deflected keeps its surface direction cosines
  // exactly; any other gets those of its final angles.
  if (!(theta == thetac && phi == 0.0)) {
    const double theta0 = theta;
    const double phi0 = phi + phic;
    cz0 = std::cos(theta0);
    cx0 = std::sin(theta0) * std::cos(phi0);
    cy0 = std::sin(theta0) * std::sin(phi0);
  }

  emuin0 = emu_f;
  if (emuin0 <= k_report_as_stopped) emuin0 = 0.0;
}

}  // namespace lodex
