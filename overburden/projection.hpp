// The transformation between the model's reference system and WGS 84
// geographic coordinates, chosen and carried out by PROJ, and its table for
// the ray tracer.
//
// PROJ lists the operations between the two systems, best first, for the
// model's area; the first one it can carry out is used, its accuracy printed,
// and a ballpark one (a datum shift PROJ does not know, replaced by none)
// refused.  Coordinates go in the traditional GIS order, easting before
// northing and longitude before latitude, whatever the authority's order.
//
// The ray tracer asks for the model coordinates of many geographic points;
// it reads them from a table of PROJ's values on a grid of longitude and
// latitude, interpolated bilinearly, whose error (checked against PROJ at the
// centre of every table cell) is printed and kept below a centimetre.
//
// Longitudes are taken modulo 360 degrees around the laboratory's, so that a
// model across the antimeridian is tabulated over its own few degrees, as
// one anywhere else; a model that holds a pole is tabulated all round it, up
// to the pole.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "overburden/elevation_model.hpp"

namespace lodex::overburden {

class ModelTransform {
 public:
  // Chooses the transformation for the model.  Throws InputError when PROJ
  // has only a ballpark one or none.
  explicit ModelTransform(const ElevationModel& model);
  ~ModelTransform();
  ModelTransform(const ModelTransform&) = delete;
  ModelTransform& operator=(const ModelTransform&) = delete;

  const std::string& name() const { return name_; }
  double accuracy() const { return accuracy_; }  // metres; negative when PROJ gives none
  // Whether the operation is a conversion (a change of coordinates within
  // one datum, exact; PROJ gives conversions no accuracy).
  bool conversion() const { return conversion_; }
  // "accuracy 2 m (PROJ)", "exact (a conversion within one datum)" or
  // "accuracy unknown to PROJ".
  std::string accuracy_text() const;

  // Exact (PROJ) conversions, degrees.  Return false when PROJ fails.
  // to_model gives a geographic model's x within half a turn of its centre.
  bool to_geographic(double x, double y, double& lon, double& lat) const;
  bool to_model(double lon, double lat, double& x, double& y) const;

  // Builds the table over the model, its longitudes taken around lon_ref
  // (degrees, the laboratory's); throws InputError when PROJ fails on it or
  // when it would be too large.  Returns the largest error of the table
  // found, metres.
  double build_table(const ElevationModel& model, double lon_ref);
  std::size_t table_columns() const { return nlon_; }
  std::size_t table_rows() const { return nlat_; }
  // Model coordinates of a geographic point (radians, any longitude) from
  // the table; false outside it.  Allocates nothing; safe from many threads.
  bool table_to_model(double lon, double lat, double& x, double& y) const {
    double dl = lon - lon0_;
    while (dl < 0.0) dl += k_two_pi;
    while (dl >= k_two_pi) dl -= k_two_pi;
    const double fu = dl * inv_dlon_, fv = (lat - lat0_) * inv_dlat_;
    if (!(fu >= 0.0 && fv >= 0.0 && fu <= static_cast<double>(nlon_ - 1) && fv <= static_cast<double>(nlat_ - 1))) {
      return false;
    }
    const std::size_t i = std::min(static_cast<std::size_t>(fu), nlon_ - 2);
    const std::size_t j = std::min(static_cast<std::size_t>(fv), nlat_ - 2);
    const double a = fu - static_cast<double>(i), b = fv - static_cast<double>(j);
    const std::size_t k = j * nlon_ + i;
    x = (tx_[k] * (1.0 - a) + tx_[k + 1] * a) * (1.0 - b) + (tx_[k + nlon_] * (1.0 - a) + tx_[k + nlon_ + 1] * a) * b;
    y = (ty_[k] * (1.0 - a) + ty_[k + 1] * a) * (1.0 - b) + (ty_[k + nlon_] * (1.0 - a) + ty_[k + nlon_ + 1] * a) * b;
    return true;
  }

 private:
  static constexpr double k_two_pi = 6.28318530717958647692;
  struct Proj;
  std::unique_ptr<Proj> proj_;
  std::string name_;
  double accuracy_ = -1.0;
  bool conversion_ = false;
  double model_turn_ = 0.0, model_centre_x_ = 0.0;  // a geographic model's x is wrapped around its centre
  // Table: nodes at lon0 + i dlon, lat0 + j dlat (radians).
  double lon0_ = 0.0, lat0_ = 0.0, inv_dlon_ = 0.0, inv_dlat_ = 0.0;
  std::size_t nlon_ = 0, nlat_ = 0;
  std::vector<double> tx_, ty_;
};

}  // namespace lodex::overburden
