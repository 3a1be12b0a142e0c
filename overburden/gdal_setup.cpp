// GDAL set-up.
#include "overburden/gdal_setup.hpp"

#include <cpl_error.h>
#include <gdal.h>

#include <cstdint>
#include <mutex>

namespace lodex::overburden {

void gdal_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // The files are read once, a strip at a time: a small block cache keeps
    // the memory to the model's own heights.
    GDALSetCacheMax64(std::int64_t{64} << 20);
  });
}

std::string gdal_last_error() {
  const char* msg = CPLGetLastErrorMsg();
  return msg != nullptr && *msg != '\0' ? msg : "no detail";
}

}  // namespace lodex::overburden
