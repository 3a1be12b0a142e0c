// GDAL's drivers, registered once, with its messages kept for ours.
#pragma once

#include <string>

namespace lodex::overburden {

// Registers GDAL's drivers, limits its block cache to 64 MB and routes its error messages so that
// gdal_last_error() can quote them instead of GDAL printing them.
void gdal_setup();

// GDAL's last error message ("no detail" when it gave none).
std::string gdal_last_error();

}  // namespace lodex::overburden
