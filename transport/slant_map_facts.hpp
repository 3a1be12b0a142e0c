// What the comment lines at the top of a slant-depth map record about it.
//
// lodex_overburden writes, before the map's header, one comment line per
// fact (overburden/overburden.cpp), each beginning with the text below:
//   # Slant-depth map made by lodex_overburden VERSION from a digital elevation model
//   # model file: PATH sha256 HEX                      (one per file of the model)
//   # reference system: NAME (CODE); to WGS 84 by ...
//   # laboratory: latitude LAT deg, longitude LON deg (WGS 84); x ... in the model's system
//   # altitude H m in the model's vertical datum (...), the surface there at S m
//   # density RHO g/cm3; thickness = rock length x density
//   # frame: +x towards compass bearing B deg, ...; x-bearing B
//   # max thickness CAP m.w.e.: N directions hold that cap, their rock is thicker
// A map made by hand or by another code may carry none of them: each fact
// is then absent.  The grid itself is read by read_slant_map.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lodex {

// The beginnings of the comment lines, shared by the writer and the reader.
inline constexpr std::string_view k_map_made_by = "# Slant-depth map made by ";
inline constexpr std::string_view k_map_model_file = "# model file: ";
inline constexpr std::string_view k_map_model_sha256 = " sha256 ";
inline constexpr std::string_view k_map_reference_system = "# reference system: ";
inline constexpr std::string_view k_map_laboratory = "# laboratory: latitude ";
inline constexpr std::string_view k_map_longitude = " deg, longitude ";
inline constexpr std::string_view k_map_altitude = "# altitude ";
inline constexpr std::string_view k_map_surface = "the surface there at ";
inline constexpr std::string_view k_map_density = "# density ";
inline constexpr std::string_view k_map_frame = "# frame: ";
inline constexpr std::string_view k_map_x_bearing = "x-bearing ";
inline constexpr std::string_view k_map_max_thickness = "# max thickness ";
inline constexpr std::string_view k_map_capped = " m.w.e.: ";

struct SlantMapModelFile {
  std::string path;
  std::string sha256;
};

struct SlantMapFacts {
  std::string made_by;  // "lodex_overburden VERSION", empty when not recorded
  std::vector<SlantMapModelFile> model_files;
  std::string reference_system;               // the model's system and its transformation to WGS 84
  std::optional<double> latitude, longitude;  // the laboratory, degrees (WGS 84)
  std::optional<double> altitude;             // m, the model's vertical datum
  std::optional<double> surface_altitude;     // m, the model's surface above the laboratory
  std::optional<double> density;              // g/cm^3
  std::optional<double> x_bearing;            // compass bearing of the generator's +x, degrees
  std::optional<double> max_thickness;        // m.w.e., the cap of the lines to the sky
  std::optional<long long> capped;            // directions that hold the cap
};

// The facts of the comment lines of a map's text (lines before the header
// that begin with '#'); facts whose line is missing or does not read as
// written are left absent.
SlantMapFacts slant_map_facts(std::string_view text);

// The same from the file at path, of which only the comment lines before
// the header are read; a file that cannot be read has no facts (its
// grid's reader says why).
SlantMapFacts read_slant_map_facts(const std::string& path);

}  // namespace lodex
