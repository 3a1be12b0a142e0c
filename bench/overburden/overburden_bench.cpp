// lodex_overburden on a model of 1650 x 1550 cells of 5 m (8.25 km x 7.75 km
// in UTM zone 32N at 46.5 N, 7.0 E): a mountain 1.5 km high (Gaussian,
// sigma 1.2 km) over a plain, the laboratory under its summit 10 m below
// the plain's level, the default grid of 88 x 360 directions.  The model is
// written once through GDAL into a temporary folder removed at exit.
//
// BM_OverburdenMap/threads:N times the whole program (reading the model,
// PROJ's table, the lines, the file) on N threads: CPU time summed over the
// threads, elapsed time, and the lines per CPU second (rays_per_cpu_s).
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "overburden/overburden.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int k_cells_x = 1650, k_cells_y = 1550;
constexpr double k_cell = 5.0, k_plain = 1000.0;

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("bench_overburden_" + std::to_string(::getpid()));
  ~Scratch() { fs::remove_all(dir); }
};

const fs::path& model_file() {
  static Scratch scratch;
  static const fs::path path = [] {
    fs::create_directories(scratch.dir);
    GDALAllRegister();
    OGRSpatialReference utm, wgs;
    utm.importFromEPSG(32632);
    wgs.importFromEPSG(4326);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&wgs, &utm));
    double cx = 7.0, cy = 46.5;
    ct->Transform(1, &cx, &cy);
    const int nx = k_cells_x + 1, ny = k_cells_y + 1;
    std::vector<float> z(static_cast<std::size_t>(nx) * ny);
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const double x = (i - k_cells_x / 2) * k_cell, y = (k_cells_y / 2 - j) * k_cell;
        z[static_cast<std::size_t>(j) * nx + i] =
            static_cast<float>(k_plain + 1500.0 * std::exp(-(x * x + y * y) / (2 * 1200.0 * 1200.0)));
      }
    }
    const fs::path p = scratch.dir / "mountain.tif";
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    std::unique_ptr<GDALDataset> ds(drv->Create(p.c_str(), nx, ny, 1, GDT_Float32, nullptr));
    double gt[6] = {cx - (k_cells_x / 2 + 0.5) * k_cell, k_cell, 0, cy + (k_cells_y / 2 + 0.5) * k_cell, 0, -k_cell};
    ds->SetGeoTransform(gt);
    ds->SetSpatialRef(&utm);
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, nx, ny, z.data(), nx, ny, GDT_Float32, 0, 0, nullptr) !=
        CE_None) {
      std::abort();
    }
    return p;
  }();
  return path;
}

void BM_OverburdenMap(benchmark::State& state) {
  lodex::overburden::OverburdenRequest req;
  req.models = {model_file().string()};
  req.lat = 46.5;
  req.lon = 7.0;
  req.altitude = k_plain - 10.0;
  req.density = 2.65;
  req.output = (model_file().parent_path() / "site.map").string();
  req.threads = static_cast<unsigned>(state.range(0));
  std::FILE* quiet = std::fopen("/dev/null", "w");
  const std::size_t rays = 88 * 360;
  double cpu = 0.0;
  for (auto _ : state) {
    const std::clock_t c0 = std::clock();
    lodex::overburden::make_overburden_map(req, quiet);
    cpu += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  }
  std::fclose(quiet);
  state.counters["cpu_s_per_map"] = cpu / static_cast<double>(state.iterations());
  state.counters["rays_per_cpu_s"] = static_cast<double>(rays) * static_cast<double>(state.iterations()) / cpu;
}
BENCHMARK(BM_OverburdenMap)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
