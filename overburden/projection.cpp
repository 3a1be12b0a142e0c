// The model's transformation to WGS 84 through PROJ, and its table.
#include "overburden/projection.hpp"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/errors.hpp"
#include "overburden/geodesy.hpp"

namespace lodex::overburden {

struct ModelTransform::Proj {
  PJ_CONTEXT* ctx = nullptr;
  PJ* op = nullptr;  // model (x, y) -> (lon, lat) in degrees
  ~Proj() {
    if (op != nullptr) proj_destroy(op);
    if (ctx != nullptr) proj_context_destroy(ctx);
  }
};

namespace {

// The most nodes of the table (16 bytes each).
constexpr double k_table_limit = 16e6;

std::string proj_error(PJ_CONTEXT* ctx) {
  const int e = proj_context_errno(ctx);
  const char* s = proj_context_errno_string(ctx, e);
  return s != nullptr ? s : "no detail";
}

struct Candidate {
  PJ* op = nullptr;
  bool ballpark = false;
  std::string name;
  int usable = 0;  // how many PROJ could carry out
};

// The best operation PROJ can carry out from src to WGS 84 geographic, for
// the area (degrees) when given.
Candidate best_operation(PJ_CONTEXT* ctx, PJ* src, PJ* dst, const double* area) {
  PJ_OPERATION_FACTORY_CONTEXT* f = proj_create_operation_factory_context(ctx, nullptr);
  proj_operation_factory_context_set_spatial_criterion(ctx, f, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(ctx, f,
                                                           PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
  if (area != nullptr) proj_operation_factory_context_set_area_of_interest(ctx, f, area[0], area[1], area[2], area[3]);
  PJ_OBJ_LIST* ops = proj_create_operations(ctx, src, dst, f);
  Candidate best;
  const int n = ops != nullptr ? proj_list_get_count(ops) : 0;
  for (int i = 0; i < n && best.op == nullptr; ++i) {
    PJ* op = proj_list_get(ctx, ops, i);
    if (op == nullptr) continue;
    if (!proj_coordoperation_is_instantiable(ctx, op)) {
      proj_destroy(op);
      continue;
    }
    best.op = op;
    best.ballpark = proj_coordoperation_has_ballpark_transformation(ctx, op) != 0;
    const char* name = proj_get_name(op);
    best.name = name != nullptr ? name : "unnamed operation";
  }
  if (ops != nullptr) proj_list_destroy(ops);
  proj_operation_factory_context_destroy(f);
  return best;
}

}  // namespace

ModelTransform::ModelTransform(const ElevationModel& model) : proj_(std::make_unique<Proj>()) {
  model_turn_ = model.turn;
  double y_centre = 0.0;
  model.grid_to_model(0.5 * static_cast<double>(model.nx - 1), 0.5 * static_cast<double>(model.ny - 1), model_centre_x_,
                      y_centre);
  proj_->ctx = proj_context_create();
  PJ_CONTEXT* ctx = proj_->ctx;
  PJ* src = proj_create(ctx, model.crs_wkt.c_str());
  PJ* dst = proj_create(ctx, "EPSG:4326");
  if (src == nullptr || dst == nullptr) {
    if (src != nullptr) proj_destroy(src);
    if (dst != nullptr) proj_destroy(dst);
    throw InputError("lodex_overburden: PROJ cannot use the reference system " + model.crs_name + " (" +
                     proj_error(ctx) + ")");
  }
  Candidate c = best_operation(ctx, src, dst, nullptr);
  if (c.op != nullptr && !c.ballpark) {
    // Again for the model's own area, which may prefer a regional operation.
    PJ* norm = proj_normalize_for_visualization(ctx, c.op);
    double area[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int k = 0; k <= 16 && norm != nullptr; ++k) {
      for (int side = 0; side < 4; ++side) {
        const double t = k / 16.0 * static_cast<double>(side < 2 ? model.nx - 1 : model.ny - 1);
        const double u = side < 2 ? t : (side == 2 ? 0.0 : static_cast<double>(model.nx - 1));
        const double v = side < 2 ? (side == 0 ? 0.0 : static_cast<double>(model.ny - 1)) : t;
        double x = 0.0, y = 0.0;
        model.grid_to_model(u, v, x, y);
        const PJ_COORD g = proj_trans(norm, PJ_FWD, proj_coord(x, y, 0.0, 0.0));
        if (!std::isfinite(g.xy.x) || !std::isfinite(g.xy.y) || g.xy.x == HUGE_VAL) continue;
        area[0] = std::min(area[0], g.xy.x);
        area[1] = std::min(area[1], g.xy.y);
        area[2] = std::max(area[2], g.xy.x);
        area[3] = std::max(area[3], g.xy.y);
      }
    }
    if (norm != nullptr) proj_destroy(norm);
    if (area[0] <= area[2] && area[1] <= area[3]) {
      Candidate regional = best_operation(ctx, src, dst, area);
      if (regional.op != nullptr && !regional.ballpark) {
        proj_destroy(c.op);
        c = regional;
      } else if (regional.op != nullptr) {
        proj_destroy(regional.op);
      }
    }
  }
  proj_destroy(src);
  proj_destroy(dst);
  if (c.op == nullptr) {
    throw InputError("lodex_overburden: PROJ has no transformation from " + model.crs_name +
                     " to WGS 84 it can carry out (" + proj_error(ctx) + ")");
  }
  if (c.ballpark) {
    proj_destroy(c.op);
    throw InputError("lodex_overburden: PROJ knows no transformation from " + model.crs_name +
                     " to WGS 84 but a ballpark one (" + c.name +
                     "), which ignores the datum shift and may be hundreds of metres off; give the model in a "
                     "system whose datum PROJ can relate to WGS 84");
  }
  name_ = c.name;
  accuracy_ = proj_coordoperation_get_accuracy(ctx, c.op);
  conversion_ = proj_get_type(c.op) == PJ_TYPE_CONVERSION;
  proj_->op = proj_normalize_for_visualization(ctx, c.op);
  proj_destroy(c.op);
  if (proj_->op == nullptr) {
    throw InputError("lodex_overburden: PROJ cannot order the axes of " + name_ + " (" + proj_error(ctx) + ")");
  }
}

ModelTransform::~ModelTransform() = default;

std::string ModelTransform::accuracy_text() const {
  if (accuracy_ >= 0.0) {
    char b[64];
    std::snprintf(b, sizeof b, "accuracy %g m (PROJ)", accuracy_);
    return b;
  }
  return conversion_ ? "exact (a conversion within one datum)" : "accuracy unknown to PROJ";
}

bool ModelTransform::to_geographic(double x, double y, double& lon, double& lat) const {
  const PJ_COORD g = proj_trans(proj_->op, PJ_FWD, proj_coord(x, y, 0.0, 0.0));
  lon = g.xy.x;
  lat = g.xy.y;
  return std::isfinite(lon) && std::isfinite(lat) && lon != HUGE_VAL && std::abs(lat) <= 90.0;
}

bool ModelTransform::to_model(double lon, double lat, double& x, double& y) const {
  const PJ_COORD p = proj_trans(proj_->op, PJ_INV, proj_coord(lon, lat, 0.0, 0.0));
  x = p.xy.x;
  y = p.xy.y;
  if (model_turn_ > 0.0 && std::isfinite(x)) x = model_centre_x_ + std::remainder(x - model_centre_x_, model_turn_);
  return std::isfinite(x) && std::isfinite(y) && x != HUGE_VAL;
}

double ModelTransform::build_table(const ElevationModel& model, double lon_ref) {
  // The model's extent in longitude and latitude, from points along its
  // edges, longitudes within half a turn of the laboratory's.
  double w = INFINITY, s = INFINITY, e = -INFINITY, n = -INFINITY;
  const int k_edge = 256;
  for (int k = 0; k <= k_edge; ++k) {
    for (int side = 0; side < 4; ++side) {
      const double t = k / static_cast<double>(k_edge) * static_cast<double>(side < 2 ? model.nx - 1 : model.ny - 1);
      const double u = side < 2 ? t : (side == 2 ? 0.0 : static_cast<double>(model.nx - 1));
      const double v = side < 2 ? (side == 0 ? 0.0 : static_cast<double>(model.ny - 1)) : t;
      double x = 0.0, y = 0.0, lon = 0.0, lat = 0.0;
      model.grid_to_model(u, v, x, y);
      if (!to_geographic(x, y, lon, lat)) {
        throw InputError("lodex_overburden: PROJ cannot carry the model's point (" + std::to_string(x) + ", " +
                         std::to_string(y) + ") to WGS 84");
      }
      lon = lon_ref + std::remainder(lon - lon_ref, 360.0);
      w = std::min(w, lon);
      e = std::max(e, lon);
      s = std::min(s, lat);
      n = std::max(n, lat);
    }
  }
  // A pole inside the model: its edges go round it, the table takes every
  // longitude and reaches the pole.
  bool all_round = false;
  for (const double pole : {-90.0, 90.0}) {
    double x = 0.0, y = 0.0, u = 0.0, v = 0.0;
    if (!to_model(0.0, pole, x, y)) continue;
    model.model_to_grid(x, y, u, v);
    if (model.inside(u, v, 1.0)) {
      all_round = true;
      (pole < 0.0 ? s : n) = pole;
    }
  }
  if (all_round) {
    w = lon_ref - 180.0;
    e = lon_ref + 180.0;
  }
  double error = 0.0;
  // Nodes some 200 m apart, halved while the error exceeds a centimetre.
  double spacing = 200.0;
  for (int attempt = 0; attempt < 4; ++attempt, spacing /= 2.0) {
    const double dlat = spacing / 6.37e6 / k_deg;
    const double dlon = dlat / std::max(0.05, std::cos(std::max(std::abs(s), std::abs(n)) * k_deg));
    const double margin_lon = all_round ? 2.0 * dlon : 2.0 * dlon + 0.02 * (e - w);
    const double margin_lat = 2.0 * dlat + 0.02 * (n - s);
    // Latitudes stop at the poles.
    const double lon0 = w - margin_lon;
    double lat0 = std::max(-90.0, s - margin_lat);
    const double columns = std::ceil((e - w + 2.0 * margin_lon) / dlon) + 1.0;
    const double rows = std::ceil((std::min(90.0, n + margin_lat) - lat0) / dlat) + 1.0;
    if (lat0 + (rows - 1.0) * dlat > 90.0) lat0 = 90.0 - (rows - 1.0) * dlat;
    if (columns * rows > k_table_limit) {
      if (attempt > 0) break;
      char b[256];
      std::snprintf(b, sizeof b,
                    "lodex_overburden: the model spans longitudes %.6f to %.6f and latitudes %.6f to %.6f degrees, "
                    "too wide for the table of its transformation (%.3g nodes, beyond %.3g); cut the model to the "
                    "laboratory's surroundings",
                    w, e, s, n, columns * rows, k_table_limit);
      throw InputError(b);
    }
    const auto nlon = static_cast<std::size_t>(columns), nlat = static_cast<std::size_t>(rows);
    nlon_ = nlon;
    nlat_ = nlat;
    tx_.assign(nlon_ * nlat_, 0.0);
    ty_.assign(nlon_ * nlat_, 0.0);
    for (std::size_t j = 0; j < nlat_; ++j) {
      for (std::size_t i = 0; i < nlon_; ++i) {
        tx_[j * nlon_ + i] = lon0 + static_cast<double>(i) * dlon;
        ty_[j * nlon_ + i] = lat0 + static_cast<double>(j) * dlat;
      }
    }
    const std::size_t count = tx_.size();
    proj_trans_generic(proj_->op, PJ_INV, tx_.data(), sizeof(double), count, ty_.data(), sizeof(double), count,
                       nullptr, 0, 0, nullptr, 0, 0);
    for (std::size_t k = 0; k < count; ++k) {
      if (!std::isfinite(tx_[k]) || !std::isfinite(ty_[k]) || tx_[k] == HUGE_VAL) {
        throw InputError("lodex_overburden: PROJ cannot carry the point of longitude " +
                         std::to_string(lon0 + static_cast<double>(k % nlon_) * dlon) + ", latitude " +
                         std::to_string(lat0 + static_cast<double>(k / nlon_) * dlat) + " near the model to " +
                         model.crs_name);
      }
      // A geographic model's x near its own longitudes.
      if (model_turn_ > 0.0) tx_[k] = model_centre_x_ + std::remainder(tx_[k] - model_centre_x_, model_turn_);
    }
    lon0_ = lon0 * k_deg;
    lat0_ = lat0 * k_deg;
    inv_dlon_ = 1.0 / (dlon * k_deg);
    inv_dlat_ = 1.0 / (dlat * k_deg);
    // The table's error at the centre of every cell, where it is largest.
    std::vector<double> cx, cy;
    cx.reserve((nlon_ - 1) * (nlat_ - 1));
    cy.reserve((nlon_ - 1) * (nlat_ - 1));
    for (std::size_t j = 0; j + 1 < nlat_; ++j) {
      for (std::size_t i = 0; i + 1 < nlon_; ++i) {
        cx.push_back(lon0 + (static_cast<double>(i) + 0.5) * dlon);
        cy.push_back(lat0 + (static_cast<double>(j) + 0.5) * dlat);
      }
    }
    std::vector<double> lon = cx, lat = cy;
    proj_trans_generic(proj_->op, PJ_INV, cx.data(), sizeof(double), cx.size(), cy.data(), sizeof(double), cy.size(),
                       nullptr, 0, 0, nullptr, 0, 0);
    if (model_turn_ > 0.0) {
      for (double& x : cx) x = model_centre_x_ + std::remainder(x - model_centre_x_, model_turn_);
    }
    error = 0.0;
    for (std::size_t k = 0; k < cx.size(); ++k) {
      double x = 0.0, y = 0.0;
      table_to_model(lon[k] * k_deg, lat[k] * k_deg, x, y);
      error = std::max(error, std::hypot(x - cx[k], y - cy[k]));
    }
    if (error <= 0.01) break;
  }
  if (!(error <= 0.01)) {
    throw InputError("lodex_overburden: the model's transformation (" + name_ +
                     ") is too uneven for a table of it to hold a centimetre (error " + std::to_string(error) +
                     " m)");
  }
  return error;
}

}  // namespace lodex::overburden
