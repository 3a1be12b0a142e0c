// lodex_primaries RUN.hbook [RUN2.hbook ...] SHAPE [--events N | --seconds T]
//                 [--seed S] [--charge-ratio R] [--allow-partial] --output FILE.csv|FILE.hepmc3
//
// Unweighted muons on a detector's surface from the rows of runs (see
// primaries/primaries.hpp).  Exit status 0 on success, 1 on a refusal or
// failure, 2 on a usage error.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "common/arguments.hpp"
#include "common/stop_signals.hpp"
#include "common/version.hpp"
#include "primaries/primaries.hpp"
#include "primaries/seasonal_modulation.hpp"

namespace {

constexpr const char* k_usage =
    "usage: lodex_primaries RUN.hbook [RUN2.hbook ...] SHAPE [--events N | --seconds T] [--seed S]\n"
    "                       [--charge-ratio R] [--allow-partial] [--absolute-time]\n"
    "                       [--start UTC (--teff-amplitude A --teff-phase DAY | --teff FILE)]\n"
    "                       --output FILE.csv|FILE.hepmc3\n"
    "SHAPE: --plane LX LY | --box LX LY LZ | --cylinder R H | --sphere R   (cm)\n";

constexpr const char* k_help =
    "Draws unweighted muons entering a shape around the detector from the weighted\n"
    "rows of lodex_cosmic runs, with the exposure time they stand for.\n"
    "\n"
    "Each RUN.hbook needs its run summary RUN.hbook.json.  Several runs (or a merged\n"
    "run, with all its numbered files) are checked as lodex_merge checks them.\n"
    "\n"
    "shapes, centred on the origin of the detector frame, lengths in cm (1e-6 to 1e12):\n"
    "  --plane LX LY        horizontal rectangle\n"
    "  --box LX LY LZ       box\n"
    "  --cylinder R H       cylinder with a vertical axis\n"
    "  --sphere R           sphere\n"
    "options:\n"
    "  --events N           write N muons; the exposure is N / rate (default 1000;\n"
    "                       at most 10000000 a call)\n"
    "  --seconds T          write a Poisson number of muons of mean rate * T (a mean\n"
    "                       up to about 9974700 a call)\n"
    "  --seed S             seed of the program's own generator, 0 to 2^64 - 1 (default:\n"
    "                       derived from the inputs' checksums and the request, so\n"
    "                       other runs or shapes give unrelated muons; recorded)\n"
    "  --charge-ratio R     fixed mu+/mu- ratio instead of the pion-kaon model\n"
    "  --allow-partial      use interrupted or failed runs too\n"
    "  --absolute-time      HepMC3: the vertex time is c t (mm) of the arrival time\n"
    "                       instead of 0 (t is always in the attributes t_s and t_ns)\n"
    "  --start UTC          seasonal modulation of the arrival times: the exposure\n"
    "                       starts at UTC (ISO 8601, 2027-01-01T00:00:00Z) and each\n"
    "                       muon's rate is R_i (1 + a_i dT_eff(t)/<T_eff>), a_i its\n"
    "                       temperature coefficient; with one of:\n"
    "  --teff-amplitude A   dT_eff/<T_eff> = A cos(2 pi (t_year - DAY)/365.25 d),\n"
    "  --teff-phase DAY       DAY the day of the maximum in days since 1 January\n"
    "                         00:00 UTC (0 <= A < 1, 0 <= DAY < 366)\n"
    "  --teff FILE          T_eff in K against UTC time: a header naming the columns\n"
    "                       ('date_utc T_eff_K'), then rows of ISO 8601 UTC time and\n"
    "                       T_eff (150 to 350 K), linear between them; it must cover\n"
    "                       the exposure\n"
    "  --output FILE        FILE.csv or FILE.hepmc3 (HepMC3 ASCII); FILE.csv.json or\n"
    "                       FILE.hepmc3.json gets the summary (rate, exposure, rows\n"
    "                       used, effective sample size)\n"
    "  --help, --version\n"
    "\n"
    "Frame: right-handed, z up; detector (x, y, z) = generator (x, y, -z).  Units:\n"
    "CSV in cm, GeV, s (t, and t_ns in whole ns); HepMC3 in GeV and mm, weight 1 per\n"
    "event, vertex time 0 and the arrival time in the attributes t_s (s) and t_ns\n"
    "(ns).  The same inputs, request and seed give the same file on any machine.\n"
    "\n"
    "example:\n"
    "  lodex_primaries lab.hbook --box 1000 1000 500 --events 20000 --output mu.hepmc3\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "lodex_primaries: %s\n", why.c_str());
  std::fputs(k_usage, stderr);
  return 2;
}


// The options of the seasonal modulation: "" or why the value is refused.
std::string seasonal_option(lodex::PrimariesRequest& req, const std::string& a, const char* text) {
  double v = 0.0;
  if (a == "--start") {
    if (!lodex::parse_utc(text)) return "--start: '" + std::string(text) + "' is not an ISO 8601 UTC time (2027-01-01T00:00:00Z)";
    req.start = text;
  } else if (a == "--teff") {
    req.teff_file = text;
  } else if (!lodex::number_argument(text, v) || !std::isfinite(v)) {
    return a + ": '" + text + "' is not a number";
  } else if (a == "--teff-amplitude") {
    // The rate R (1 + a delta) stays positive for |delta| < 1 (a < 1).
    if (!(v >= 0.0 && v < 1.0)) return "--teff-amplitude: '" + std::string(text) + "' is not from 0 to below 1";
    req.teff_amplitude = v;
    req.teff_sinusoid = true;
  } else {
    if (!(v >= 0.0 && v < 366.0)) {
      return "--teff-phase: '" + std::string(text) + "' is not a day of the year from 0 to below 366";
    }
    req.teff_phase_day = v;
    req.teff_phase_given = true;
  }
  return {};
}

// The seasonal options go together: --start with either the amplitude and
// phase or a T_eff file.
std::string seasonal_options_complete(const lodex::PrimariesRequest& req) {
  if (req.start.empty() && (req.teff_sinusoid || req.teff_phase_given || !req.teff_file.empty())) {
    return "the seasonal modulation needs --start (the UTC time the exposure starts)";
  }
  if (req.start.empty()) return {};
  if ((req.teff_sinusoid || req.teff_phase_given) && !req.teff_file.empty()) {
    return "give --teff-amplitude/--teff-phase or --teff, not both";
  }
  if (req.teff_sinusoid != req.teff_phase_given) return "--teff-amplitude and --teff-phase go together";
  if (!req.teff_sinusoid && req.teff_file.empty()) {
    return "--start needs --teff-amplitude A --teff-phase DAY or --teff FILE";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  lodex::PrimariesRequest req;
  bool has_shape = false, has_events = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The values after option a; a usage error when they are missing or bad.
    auto sizes = [&](int count, double* out) -> bool {
      for (int k = 0; k < count; ++k) {
        if (i + 1 >= argc) return false;
        const char* text = argv[++i];
        if (!lodex::number_argument(text, out[k]) || !std::isfinite(out[k]) || out[k] <= 0.0) {
          std::fprintf(stderr, "lodex_primaries: %s: size '%s' is not a positive finite length in cm\n", a.c_str(),
                       text);
          return false;
        }
        if (out[k] < lodex::k_min_shape_cm || out[k] > lodex::k_max_shape_cm) {
          std::fprintf(stderr, "lodex_primaries: %s: size '%s' is outside the sizes a shape may have, %g to %g cm\n",
                       a.c_str(), text, lodex::k_min_shape_cm, lodex::k_max_shape_cm);
          return false;
        }
      }
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(k_usage, stdout);
      std::fputs(k_help, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("lodex_primaries %s\n", lodex::lodex_version());
      return 0;
    }
    if (a == "--plane" || a == "--box" || a == "--cylinder" || a == "--sphere") {
      if (has_shape) return usage("give one shape only");
      has_shape = true;
      lodex::Shape& s = req.shape;
      double v[3] = {};
      if (a == "--plane") {
        s.kind = lodex::ShapeKind::plane;
        if (!sizes(2, v)) return usage("--plane needs LX LY, positive, in cm");
        s.lx = v[0], s.ly = v[1];
      } else if (a == "--box") {
        s.kind = lodex::ShapeKind::box;
        if (!sizes(3, v)) return usage("--box needs LX LY LZ, positive, in cm");
        s.lx = v[0], s.ly = v[1], s.lz = v[2];
      } else if (a == "--cylinder") {
        s.kind = lodex::ShapeKind::cylinder;
        if (!sizes(2, v)) return usage("--cylinder needs R H, positive, in cm");
        s.radius = v[0], s.height = v[1];
      } else {
        s.kind = lodex::ShapeKind::sphere;
        if (!sizes(1, v)) return usage("--sphere needs R, positive, in cm");
        s.radius = v[0];
      }
    } else if (a == "--events" || a == "--seconds" || a == "--seed" || a == "--charge-ratio" || a == "--output" ||
               a == "-o") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      const char* text = argv[++i];
      double v = 0.0;
      if (a == "--output" || a == "-o") {
        req.output = text;
      } else if (a == "--seed") {
        const auto seed = lodex::parse_seed(text);
        if (!seed) {
          return usage(std::string("--seed: '") + text + "' is not a decimal whole number from 0 to 2^64 - 1");
        }
        req.seed = *seed;
      } else if (!lodex::number_argument(text, v) || !std::isfinite(v)) {
        return usage(a + ": '" + text + "' is not a number");
      } else if (a == "--events") {
        // What one call holds in memory (primaries.hpp).
        if (v < 1.0 || v != std::floor(v) || v > static_cast<double>(lodex::k_max_primaries)) {
          return usage(std::string("--events: '") + text + "' is not a whole number from 1 to " +
                       std::to_string(lodex::k_max_primaries) +
                       " (the most one call writes; make further calls with other seeds for more)");
        }
        req.events = static_cast<std::int64_t>(v);
        has_events = true;
      } else if (a == "--seconds") {
        if (!(v > 0.0)) return usage(std::string("--seconds: '") + text + "' is not a positive time");
        req.seconds = v;
      } else {
        if (!(v > 0.0)) return usage(std::string("--charge-ratio: '") + text + "' is not a positive ratio");
        req.charge_ratio = v;
      }
    } else if (a == "--start" || a == "--teff-amplitude" || a == "--teff-phase" || a == "--teff") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      if (const std::string why = seasonal_option(req, a, argv[++i]); !why.empty()) return usage(why);
    } else if (a == "--allow-partial") {
      req.allow_partial = true;
    } else if (a == "--absolute-time") {
      req.absolute_time = true;
    } else if (a.rfind("-", 0) == 0 && a != "-") {
      return usage("unknown option " + a);
    } else {
      req.inputs.push_back(a);
    }
  }
  if (req.inputs.empty()) return usage("no input runs given");
  if (!has_shape) return usage("no shape given (--plane, --box, --cylinder or --sphere)");
  if (req.output.empty()) return usage("no --output file given");
  lodex::PrimariesFormat format{};
  if (!lodex::primaries_format(req.output, format)) return usage("--output must end in .csv or .hepmc3");
  if (has_events && req.seconds > 0.0) return usage("give --events or --seconds, not both");
  if (!has_events && req.seconds <= 0.0) req.events = 1000;
  if (const std::string why = seasonal_options_complete(req); !why.empty()) return usage(why);
  // SIGINT, SIGTERM, SIGHUP and SIGXCPU stop the program with its
  // temporary files removed (status 128 + the signal); SIGXFSZ is ignored,
  // so a file-size limit is a failed write (status 1).
  lodex::install_stop_signals("lodex_primaries: second signal, ending at once\n");
  int status = 1;
  try {
    status = lodex::run_primaries(req, stdout, stderr);
  } catch (const lodex::StopRequested& e) {
    std::fprintf(stderr, "lodex_primaries: %s; nothing written\n", e.what());
    return 128 + e.signal();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lodex_primaries: out of memory (a memory limit below what the request needs); nothing "
                         "written\n");
    return 1;
  } catch (const std::exception& e) {
    // The temporary files are removed as the writer unwinds.
    std::fprintf(stderr, "lodex_primaries: %s; nothing written\n", e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lodex_primaries: error writing standard output\n");
    return 1;
  }
  return status;
}
