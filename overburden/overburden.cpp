// The slant-depth map from an elevation model: the laboratory, the lines to
// the sky on threads, the checks and the file.
#include "overburden/overburden.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "common/errors.hpp"
#include "common/jobs.hpp"
#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "output/output_file.hpp"
#include "results/run_summary.hpp"
#include "transport/slant_map_facts.hpp"

namespace lodex::overburden {

namespace {

std::string num(double v, int precision = 10) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*g", precision, v);
  return b;
}

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// A grid value k * step without the rounding noise of the product.
double node(long k, double step) { return std::round(static_cast<double>(k) * step * 1e9) / 1e9; }

// Whether the azimuth step divides the turn into whole steps.
bool divides_turn(double step) {
  const double n = 360.0 / step;
  return std::abs(n - std::round(n)) <= 1e-9 * n;
}

// Model coordinates as the header gives them: degrees to 1e-9, metres to
// the millimetre.
int coordinate_decimals(double x, double y) { return std::abs(x) <= 400.0 && std::abs(y) <= 400.0 ? 9 : 3; }

std::string coordinate_text(double x, double y) {
  const int decimals = coordinate_decimals(x, y);
  return fixed(x, decimals) + ", y " + fixed(y, decimals);
}

}  // namespace

std::string request_fault(const OverburdenRequest& req) {
  if (!(std::isfinite(req.lat) && std::abs(req.lat) <= 90.0)) return "--lab: latitude " + num(req.lat) + " is not in [-90, 90]";
  if (!(std::isfinite(req.lon) && std::abs(req.lon) <= 360.0)) return "--lab: longitude " + num(req.lon) + " is not in [-360, 360]";
  if (!req.by_depth && !std::isfinite(req.altitude)) return "--altitude " + num(req.altitude) + " is not a finite height in m";
  if (req.by_depth && !(std::isfinite(req.depth) && req.depth >= 0.0)) {
    return "--depth " + num(req.depth) + " is not a depth in m (finite, not negative; a laboratory above the surface "
           "is given by --altitude)";
  }
  if (!(std::isfinite(req.density) && req.density > 0.0)) {
    return "--density " + num(req.density) + " is not a positive finite density in g/cm3";
  }
  if (!(req.density >= k_least_density && req.density <= k_most_density)) {
    return "--density " + num(req.density) + " is outside the densities of rock, ice and water (" +
           num(k_least_density) + " to " + num(k_most_density) + " g/cm3)";
  }
  if (!(std::isfinite(req.x_bearing))) return "--x-bearing " + num(req.x_bearing) + " is not a finite bearing in degrees";
  if (!(std::isfinite(req.azimuth_step) && req.azimuth_step > 0.0 && req.azimuth_step <= 360.0 &&
        divides_turn(req.azimuth_step))) {
    return "--azimuth-step " + num(req.azimuth_step) + " does not divide 360 degrees into whole steps";
  }
  if (!(std::isfinite(req.lowest_cos) && req.lowest_cos > 0.0 && req.lowest_cos <= 1.0)) {
    return "--lowest-cos " + num(req.lowest_cos) + " is not in (0, 1]";
  }
  if (!(std::isfinite(req.zenith_step) && req.zenith_step > 0.0 && req.zenith_step < 90.0)) {
    return "--zenith-step " + num(req.zenith_step) + " is not in (0, 90) degrees";
  }
  if (!(std::isfinite(req.max_thickness) && req.max_thickness > 0.0)) {
    return "--max-thickness " + num(req.max_thickness) + " is not a positive finite thickness in m.w.e.";
  }
  if (!(req.max_thickness <= k_most_thickness)) {
    return "--max-thickness " + num(req.max_thickness) + " is beyond " + num(k_most_thickness) +
           " m.w.e. (no muon of the surface spectrum goes through that much)";
  }
  if (std::isinf(req.nodata_height) || std::abs(req.nodata_height) > 1e5) {
    return "--nodata-height " + num(req.nodata_height) + " is not a height on the Earth, m";
  }
  // The grid's size from its steps before any of it is made.
  const double zeniths = std::floor((std::acos(req.lowest_cos) / k_deg + 1e-9) / req.zenith_step) + 1.0;
  const double azimuths = std::round(360.0 / req.azimuth_step);
  const auto too_many = [&] {
    return "the grid of --zenith-step " + num(req.zenith_step) + " and --azimuth-step " + num(req.azimuth_step) +
           " has more directions than a slant-depth map may hold (16,777,216)";
  };
  if (zeniths * azimuths > 1.01 * static_cast<double>(k_most_directions)) return too_many();
  if (zenith_grid(req).size() * azimuth_grid(req).size() > k_most_directions) return too_many();
  if (req.threads > 4096) return "--threads " + std::to_string(req.threads) + " is beyond 4096";
  return "";
}

namespace {

// A line of the map's text; throws when it does not fit its buffer (which
// the ranges of the numbers rule out), rather than write a cut line.
template <std::size_t N, typename... Args>
void append_line(std::string& text, char (&buffer)[N], const char* format, Args... args) {
  const int n = std::snprintf(buffer, N, format, args...);
  if (n < 0 || static_cast<std::size_t>(n) >= N) {
    throw std::logic_error("a line of the map does not fit its " + std::to_string(N) + " bytes");
  }
  text.append(buffer, static_cast<std::size_t>(n));
}

// The map's file claimed for this run: its hidden temporary removed unless
// published.
struct ClaimedMap {
  OutputClaim claim;
  bool held = false;
  ~ClaimedMap() {
    if (held) discard_output_file(claim);
  }
};

// Grid units within which a point counts as on the model's edge: the
// rounding of a coordinate, or twice the table's error, whichever is larger.
double edge_tolerance(const ElevationModel& m, double table_error) {
  const double cell = std::min(std::hypot(m.geo[1], m.geo[4]), std::hypot(m.geo[2], m.geo[5]));
  return std::max(1e-3, 2.0 * table_error / cell);
}

}  // namespace

std::vector<double> zenith_grid(const OverburdenRequest& req) {
  const double last = std::acos(req.lowest_cos) / k_deg;
  std::vector<double> z;
  for (long k = 0; node(k, req.zenith_step) <= last + 1e-9 && node(k, req.zenith_step) < 90.0; ++k) {
    z.push_back(node(k, req.zenith_step));
  }
  return z;
}

std::vector<double> azimuth_grid(const OverburdenRequest& req) {
  const long n = std::lround(360.0 / req.azimuth_step);
  std::vector<double> a;
  for (long k = 0; k < n; ++k) a.push_back(node(k, req.azimuth_step));
  return a;
}

Vec3 sky_direction(const LocalFrame& f, double x_bearing, double theta, double phi) {
  // The muon moves towards bearing x_bearing - phi; the sky it comes from
  // lies the other way.
  const double beta = (x_bearing + 180.0 - phi) * k_deg;
  const double st = std::sin(theta * k_deg), ct = std::cos(theta * k_deg);
  const double e = st * std::sin(beta), n = st * std::cos(beta);
  Vec3 d{};
  for (int k = 0; k < 3; ++k) d[k] = e * f.east[k] + n * f.north[k] + ct * f.up[k];
  return d;
}

void make_overburden_map(const OverburdenRequest& req, std::FILE* out) {
  const auto wall0 = std::chrono::steady_clock::now();
  const std::clock_t cpu0 = std::clock();
  try {
    check_replaceable(req.output);
  } catch (const SummaryError& e) {
    throw InputError(std::string("lodex_overburden: ") + e.what());
  }
  // The map replaces its file whole: never one the model is read from.
  const auto refuse_input = [&](const std::vector<std::string>& inputs) {
    if (const std::string same = same_file_as(req.output, inputs); !same.empty()) {
      throw InputError("lodex_overburden: --output " + req.output + " is " + same +
                       ", a file of the elevation model; name another file for the map. Nothing written");
    }
  };
  refuse_input(req.models);
  const ElevationModel model = read_elevation_model(req.models, req.crs);
  refuse_input(model.inputs);
  throw_if_stop_requested();
  std::fprintf(out, "elevation model: %zu x %zu nodes in %s%s%s, heights up to %.1f m\n", model.nx, model.ny,
               model.crs_name.c_str(), model.crs_code.empty() ? "" : " = ", model.crs_code.c_str(), model.highest);
  for (const std::string& note : model.notes) std::fprintf(out, "note: %s\n", note.c_str());
  ClaimedMap map_file;
  std::string why;
  if (!claim_output_file(req.output, map_file.claim, why)) {
    throw InputError("lodex_overburden: " + why + "; nothing written");
  }
  map_file.held = true;
  ModelTransform transform(model);
  std::fprintf(out, "transformation to WGS 84: %s, %s\n", transform.name().c_str(),
               transform.accuracy_text().c_str());
  const double table_error = transform.build_table(model, req.lon);
  std::fprintf(out, "table of the transformation: %zu x %zu nodes, largest error %.2g m\n", transform.table_columns(),
               transform.table_rows(), table_error);
  throw_if_stop_requested();
  const double edge = edge_tolerance(model, table_error);

  // The laboratory.
  double lab_x = 0.0, lab_y = 0.0, lab_u = 0.0, lab_v = 0.0;
  if (!transform.to_model(req.lon, req.lat, lab_x, lab_y)) {
    throw InputError("lodex_overburden: --lab " + num(req.lat) + " " + num(req.lon) +
                     ": PROJ cannot carry the laboratory into the model's system " + model.crs_name);
  }
  model.model_to_grid(lab_x, lab_y, lab_u, lab_v);
  if (!model.inside(lab_u, lab_v, edge)) {
    double x0, y0, x1, y1;
    model.grid_to_model(0.0, 0.0, x0, y0);
    model.grid_to_model(static_cast<double>(model.nx - 1), static_cast<double>(model.ny - 1), x1, y1);
    const int d = coordinate_decimals(x0, y0);
    throw InputError("lodex_overburden: --lab " + num(req.lat) + " " + num(req.lon) + " (x " + fixed(lab_x, d) +
                     ", y " + fixed(lab_y, d) + " in " + model.crs_name + ") lies outside the model, which spans x " +
                     fixed(std::min(x0, x1), d) + " to " + fixed(std::max(x0, x1), d) + ", y " +
                     fixed(std::min(y0, y1), d) + " to " + fixed(std::max(y0, y1), d));
  }
  const double surface = model.surface(lab_u, lab_v);
  if (std::isnan(surface)) {
    throw InputError("lodex_overburden: --lab " + num(req.lat) + " " + num(req.lon) +
                     ": the model's surface there is NODATA");
  }
  const double altitude = req.by_depth ? surface - req.depth : req.altitude;
  std::fprintf(out, "laboratory: latitude %.8f, longitude %.8f; x %.3f, y %.3f; altitude %.2f m, %.2f m below the surface\n",
               req.lat, req.lon, lab_x, lab_y, altitude, surface - altitude);
  const Geodetic lab{req.lat * k_deg, req.lon * k_deg, altitude};
  const LocalFrame frame = local_frame(lab);

  // The lines to the sky, split by their index among the threads: each
  // line's result depends on its direction alone, so any split gives the
  // same map.
  const std::vector<double> zen = zenith_grid(req), azi = azimuth_grid(req);
  const std::size_t count = zen.size() * azi.size();
  const double cap = req.max_thickness / req.density;  // m of rock
  const RayTracer tracer(model, transform, lab, cap, edge, req.nodata_height);
  std::vector<RayResult> results(count);
  unsigned threads = req.threads != 0 ? req.threads : default_jobs();
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  auto work = [&](unsigned w) {
    for (std::size_t k = w; k < count && !stop_requested(); k += threads) {
      results[k] = tracer.trace(sky_direction(frame, req.x_bearing, zen[k / azi.size()], azi[k % azi.size()]));
    }
  };
  stop_point("overburden-trace");
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < threads; ++w) pool.emplace_back(work, w);
  work(0);
  for (std::thread& t : pool) t.join();
  throw_if_stop_requested();

  // Lines the model cannot answer.
  std::size_t off = 0, capped = 0;
  double zmin = 90, zmax = 0, amin = 360, amax = 0, dmin = INFINITY, dmax = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const RayResult& r = results[k];
    const double z = zen[k / azi.size()], a = azi[k % azi.size()];
    if (r.kind == RayResult::nodata) {
      double x, y, lon = 0.0, lat = 0.0;
      model.grid_to_model(static_cast<double>(r.node_i), static_cast<double>(r.node_j), x, y);
      transform.to_geographic(x, y, lon, lat);
      throw InputError("lodex_overburden: the direction of zenith " + num(z) + " deg, azimuth " + num(a) +
                       " deg crosses a NODATA node of the model, at x " + fixed(x, 2) + ", y " + fixed(y, 2) +
                       " (latitude " + fixed(lat, 6) + ", longitude " + fixed(lon, 6) + "), and passes there below " +
                       fixed(r.bound, 1) + " m, " +
                       (std::isnan(req.nodata_height) ? "the highest node around that NODATA"
                                                      : "the highest of --nodata-height and the nodes beside it") +
                       ", so it needs the surface (a sea's NODATA can be given a height by --nodata-height); "
                       "nothing written");
    }
    if (r.kind == RayResult::capped) ++capped;
    if (r.kind == RayResult::off_model) {
      ++off;
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
      amin = std::min(amin, a);
      amax = std::max(amax, a);
      dmin = std::min(dmin, r.distance);
      dmax = std::max(dmax, r.distance);
    }
  }
  if (off > 0) {
    throw InputError("lodex_overburden: " + std::to_string(off) + " of " + std::to_string(count) +
                     " directions (zenith " + num(zmin) + " to " + num(zmax) + " deg, azimuth " + num(amin) +
                     " to " + num(amax) + " deg) leave the model below its surface, where it ends " +
                     fixed(dmin, 0) + " to " + fixed(dmax, 0) + " m from the laboratory, before " +
                     num(req.max_thickness) +
                     " m.w.e. of rock; extend the model or lower --max-thickness. Nothing written");
  }

  // The file.
  std::string text;
  const auto line_of = [](std::string_view start) { return std::string(start); };
  text += line_of(k_map_made_by) + "lodex_overburden " + std::string(lodex_version()) +
          " from a digital elevation model\n";
  for (const ModelFile& f : model.files) {
    text += line_of(k_map_model_file) + f.path + line_of(k_map_model_sha256) + f.sha256 + "\n";
  }
  text += line_of(k_map_reference_system) + model.crs_name +
          (model.crs_code.empty() ? "" : " (" + model.crs_code + ")") + "; to WGS 84 by " + transform.name() + ", " + transform.accuracy_text() + "\n";
  text += line_of(k_map_laboratory) + fixed(req.lat, 8) + line_of(k_map_longitude) + fixed(req.lon, 8) +
          " deg (WGS 84); x " + coordinate_text(lab_x, lab_y) + " in the model's system\n";
  text += line_of(k_map_altitude) + fixed(altitude, 3) + " m in the model's vertical datum (" +
          (req.by_depth ? "--depth " + num(req.depth) : "--altitude " + num(req.altitude)) + "), " +
          line_of(k_map_surface) + fixed(surface, 3) + " m\n";
  text += "# heights taken above the WGS 84 ellipsoid: a geoid offset constant over the model cancels against the "
          "altitude; its tilt, under 1 m over 20 km, is neglected\n";
  text += line_of(k_map_density) + num(req.density) + " g/cm3; thickness = rock length x density\n";
  text += line_of(k_map_frame) + "+x towards compass bearing " + num(req.x_bearing) + " deg, +y towards " +
          num(std::fmod(std::fmod(req.x_bearing - 90.0, 360.0) + 360.0, 360.0)) +
          " deg (clockwise from true north); azimuth of the muon's motion from +x towards +y, so a muon from "
          "bearing b has azimuth (x-bearing + 180 - b) mod 360; " +
          line_of(k_map_x_bearing) + num(req.x_bearing) + "\n";
  text += "# grid: zenith 0 to " + num(zen.back()) + " deg in steps of " + num(req.zenith_step) + ", azimuth 0 to " +
          num(azi.back()) + " deg in steps of " + num(req.azimuth_step) + "\n";
  text += line_of(k_map_max_thickness) + num(req.max_thickness) + line_of(k_map_capped) + std::to_string(capped) +
          " directions hold that cap, their rock is thicker\n";
  text += "zenith_deg azimuth_deg thickness_mwe\n";
  double vertical = 0.0, least = INFINITY, most = 0.0;
  char line[96];
  for (std::size_t k = 0; k < count; ++k) {
    const double t = results[k].kind == RayResult::capped ? req.max_thickness : results[k].rock * req.density;
    if (k < azi.size()) vertical = std::max(vertical, t);
    least = std::min(least, t);
    most = std::max(most, t);
    append_line(text, line, "%s %s %.3f\n", num(zen[k / azi.size()]).c_str(), num(azi[k % azi.size()]).c_str(), t);
  }
  throw_if_stop_requested();
  if (!write_flushed(map_file.claim.temporary, text)) {
    throw InputError("lodex_overburden: cannot write " + map_file.claim.temporary + " (the map " + req.output +
                     " until it is whole): " + std::strerror(errno) + "; nothing written");
  }
  stop_point("overburden-written");
  throw_if_stop_requested();
  {
    // Once a stop signal can no longer be honoured by removing the
    // temporary, the rename completes first.
    const HeldSignals held;
    map_file.held = false;
    if (!publish_output_file(map_file.claim, why)) {
      ::unlink(map_file.claim.temporary.c_str());
      throw InputError("lodex_overburden: " + why.substr(0, why.find("; the complete")) + "; nothing written");
    }
  }
  const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::fprintf(out, "map: %zu directions (%zu zenith angles x %zu azimuths) on %u threads; vertical %.2f m.w.e., "
               "thickness %.2f to %.2f m.w.e., %zu at the cap\n",
               count, zen.size(), azi.size(), threads, vertical, least, most, capped);
  std::fprintf(out, "time: %.2f s of CPU, %.2f s elapsed\n", cpu, wall);
  std::fprintf(out, "written: %s\n", req.output.c_str());
}

}  // namespace lodex::overburden
