// The facts a slant-depth map's comment lines record; see slant_map_facts.hpp.
#include "transport/slant_map_facts.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace lodex {

namespace {

// substr cuts the prefix length down to what s holds, so a line shorter than p compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The number at the start of s (after the text that precedes it), or
// nothing when none is there or it is not finite.
std::optional<double> number_at(std::string_view s) {
  // strtod needs a terminated string, which a view does not promise; the copy supplies it, and 64
  // characters bound its cost on a long line.
  const std::string text(s.substr(0, 64));
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // Text after the number is allowed, so "1400 m" gives 1400, while "inf" and "nan", which strtod
  // accepts, are turned away.
  if (end == text.c_str() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> number_after(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return number_at(line.substr(at + marker.size()));
}

}  // namespace

// Walks the text by shrinking the view line by line until the first line that is neither blank nor
// a comment. A repeated single-valued fact replaces the earlier one; model files accumulate in
// file order.
SlantMapFacts slant_map_facts(std::string_view text) {
  SlantMapFacts f;
  // A byte order mark would stand before the first '#' and make that line look like the header.
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    if (line[first] != '#') break;  // the header: the comments are over
    if (starts_with(line, k_map_made_by)) {
      std::string_view rest = line.substr(k_map_made_by.size());
      // Without " from " find gives npos and the whole rest of the line is kept.
      f.made_by = std::string(rest.substr(0, rest.find(" from ")));
    } else if (starts_with(line, k_map_model_file)) {
      const std::string_view rest = line.substr(k_map_model_file.size());
      // The last marker splits the line, so a path that itself contains " sha256 " stays whole.
      const std::size_t at = rest.rfind(k_map_model_sha256);
      if (at != std::string_view::npos) {
        f.model_files.push_back(
            {std::string(rest.substr(0, at)), std::string(rest.substr(at + k_map_model_sha256.size()))});
      }
    } else if (starts_with(line, k_map_reference_system)) {
      f.reference_system = std::string(line.substr(k_map_reference_system.size()));
    } else if (starts_with(line, k_map_laboratory)) {
      f.latitude = number_at(line.substr(k_map_laboratory.size()));
      f.longitude = number_after(line, k_map_longitude);
    } else if (starts_with(line, k_map_altitude)) {
      f.altitude = number_at(line.substr(k_map_altitude.size()));
      f.surface_altitude = number_after(line, k_map_surface);
    } else if (starts_with(line, k_map_density)) {
      f.density = number_at(line.substr(k_map_density.size()));
    } else if (starts_with(line, k_map_frame)) {
      // Searched from the end, because the free text before it may hold the same words.
      const std::size_t at = line.rfind(k_map_x_bearing);
      if (at != std::string_view::npos) f.x_bearing = number_at(line.substr(at + k_map_x_bearing.size()));
    } else if (starts_with(line, k_map_max_thickness)) {
      f.max_thickness = number_at(line.substr(k_map_max_thickness.size()));
      // The cap stands even when the count is missing or not whole: 12.5 leaves capped absent.
      if (const auto n = number_after(line, k_map_capped); n && *n >= 0.0 && *n == std::floor(*n)) {
        f.capped = static_cast<long long>(*n);
      }
    }
  }
  return f;
}

// A failed open makes the first getline fail, so the empty head yields empty facts.
SlantMapFacts read_slant_map_facts(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head, line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    head += line;
    head += '\n';
    // '\r' counts as blank here, since the line ending has not been stripped yet as it is in
    // slant_map_facts.
    const std::size_t at = line.find_first_not_of(" \t\r");
    if (at != std::string::npos && line[at] != '#') break;  // the header: the comments are over
  }
  return slant_map_facts(head);
}

}  // namespace lodex
