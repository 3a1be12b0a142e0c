// Run values that the transport cannot work with stop the run; legal values
// that store nothing are reported.
#include "common/check_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/command_file.hpp"
#include "common/errors.hpp"

namespace {

using lodex::CommandFile;

// A complete, sound site; each case below appends lines to it.
constexpr const char* k_site =
    "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nDEPTH 100\nMODEL 0\nCS_A 1\nCS_GAMMA 2.7\nCS_RC 0\n"
    "EVENTS 10\n";

std::vector<std::string> check(const CommandFile& cf) {
  return lodex::check_parameters(cf.rock2, cf.cs_params, cf.cosmu_flux, cf.origin, cf.site_files);
}

struct RangeCase {
  const char* name;
  std::string text;   // the whole command file
  const char* fault;  // the expected message (whole), nullptr when sound
};

TEST(CheckParameters, ValuesOutsideTheirRangeStopTheRun) {
  const std::string site = k_site;
  const RangeCase cases[] = {
      {"the sound site", site, nullptr},
      {"depth 0", site + "DEPTH 0\n", nullptr},
      {"normalisation 0", site + "CS_A 0\n", nullptr},
      {"negative index", site + "CS_GAMMA -3\n", nullptr},
      {"radiation length 0", site + "N_LAMBDA 0\n",
       "check_parameters: lodex.cmd line 11: N_LAMBDA 0: the radiation length of the rock (g/cm2) must lie "
       "between 1e-3 and 1e6"},
      {"radiation length negative", site + "N_LAMBDA -26.54\n",
       "check_parameters: lodex.cmd line 11: N_LAMBDA -26.54: the radiation length of the rock (g/cm2) must lie "
       "between 1e-3 and 1e6"},
      {"radiation length not set", "N_Z 11\nN_A 22\nN_RHO 2.65\nDEPTH 100\nCS_A 1\nCS_GAMMA 2.7\nEVENTS 10\n",
       "check_parameters: lodex.cmd (not set): N_LAMBDA 0: the radiation length of the rock (g/cm2) must lie "
       "between 1e-3 and 1e6"},
      {"density 0", site + "N_RHO 0\n",
       "check_parameters: lodex.cmd line 11: N_RHO 0: the rock density (g/cm3) must lie between 1e-6 "
       "and 1e6"},
      {"Z negative", site + "N_Z -11\n",
       "check_parameters: lodex.cmd line 11: N_Z -11: the mean atomic number of the rock must be a positive "
       "finite number"},
      {"A 0", site + "N_A 0\n",
       "check_parameters: lodex.cmd line 11: N_A 0: the mean mass number of the rock must be a positive finite "
       "number"},
      {"depth negative", site + "DEPTH -100\n",
       "check_parameters: lodex.cmd line 11: DEPTH -100: the depth (metres of rock) must be 0 or a finite "
       "number from 1e-6 on"},
      {"normalisation negative", site + "CS_A -1\n",
       "check_parameters: lodex.cmd line 11: CS_A -1: the normalisation of the surface spectrum must be a "
       "finite number, 0 or more"},
      {"prompt term", site + "CS_RC 0.2\n", nullptr},
      {"prompt term negative", site + "CS_RC -0.01\n",
       "check_parameters: lodex.cmd line 11: CS_RC -0.01: the prompt term of the surface spectrum must be a "
       "finite number, 0 or more"},
      // Ranges beyond which the arithmetic of the transport or of the
      // surface draw leaves the finite numbers; their ends are legal.
      {"density and radiation length at their ends", site + "N_RHO 1e-6\nN_LAMBDA 1e6\n", nullptr},
      {"density and radiation length at their other ends", site + "N_RHO 1e6\nN_LAMBDA 1e-3\n", nullptr},
      {"shallowest depth", site + "DEPTH 1e-6\n", nullptr},
      {"index at its ends", site + "CS_GAMMA -10\n", nullptr},
      {"index at its other end", site + "CS_GAMMA 10\n", nullptr},
      {"density next to nothing", site + "N_RHO 1e-38\n",
       "check_parameters: lodex.cmd line 11: N_RHO 1e-38: the rock density (g/cm3) must lie between 1e-6 and "
       "1e6"},
      {"radiation length near the top of the range", site + "N_LAMBDA 1e37\n",
       "check_parameters: lodex.cmd line 11: N_LAMBDA 1e+37: the radiation length of the rock (g/cm2) must lie "
       "between 1e-3 and 1e6"},
      {"depth next to nothing", site + "DEPTH 1e-38\n",
       "check_parameters: lodex.cmd line 11: DEPTH 1e-38: the depth (metres of rock) must be 0 or a finite "
       "number from 1e-6 on"},
      {"index -100", site + "CS_GAMMA -100\n",
       "check_parameters: lodex.cmd line 11: CS_GAMMA -100: the spectral index must lie between -10 and 10"},
      {"index 300", site + "CS_GAMMA 300\n",
       "check_parameters: lodex.cmd line 11: CS_GAMMA 300: the spectral index must lie between -10 and 10"},
      {"events negative", site + "EVENTS -5\n",
       "check_parameters: lodex.cmd line 11: EVENTS -5: the number of events cannot be negative"},
      {"every fault at once, in keyword order", site + "EVENTS -5\nN_RHO -1\nDEPTH -2\n",
       "check_parameters: lodex.cmd line 11: EVENTS -5: the number of events cannot be negative\n"
       "check_parameters: lodex.cmd line 12: N_RHO -1: the rock density (g/cm3) must lie between 1e-6 and "
       "1e6\n"
       "check_parameters: lodex.cmd line 13: DEPTH -2: the depth (metres of rock) must be 0 or a finite number "
       "from 1e-6 on"},
      // No events: nothing is used, nothing is checked (the empty file too).
      {"no events", site + "EVENTS 0\nN_LAMBDA 0\nDEPTH -1\n", nullptr},
      {"empty command file", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandFile cf = lodex::parse_command_text(c.text, "lodex.cmd");
    if (c.fault == nullptr) {
      EXPECT_NO_THROW(check(cf));
      continue;
    }
    try {
      check(cf);
      ADD_FAILURE() << "no fault reported";
    } catch (const lodex::InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.fault);
    }
  }
}

// Values no command file can spell (the reader refuses infinities and NaN)
// still stop the run when they reach the check.
TEST(CheckParameters, NonFiniteValuesStopTheRun) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CommandFile sound = lodex::parse_command_text(k_site, "lodex.cmd");
  const struct {
    const char* keyword;
    void (*spoil)(CommandFile&, float);
  } cases[] = {
      {"N_RHO", [](CommandFile& c, float v) { c.rock2.n_rho = v; }},
      {"N_LAMBDA", [](CommandFile& c, float v) { c.rock2.n_lambda = v; }},
      {"N_Z", [](CommandFile& c, float v) { c.rock2.n_z = v; }},
      {"N_A", [](CommandFile& c, float v) { c.rock2.n_a = v; }},
      {"DEPTH", [](CommandFile& c, float v) { c.cs_params.zel_depth = v; }},
      {"CS_A", [](CommandFile& c, float v) { c.cs_params.cs_a = v; }},
      {"CS_GAMMA", [](CommandFile& c, float v) { c.cs_params.cs_gamma = v; }},
      {"CS_RC", [](CommandFile& c, float v) { c.cs_params.cs_rc = v; }},
  };
  for (const auto& c : cases) {
    for (const float v : {inf, -inf, nan}) {
      SCOPED_TRACE(testing::Message() << c.keyword << " " << v);
      CommandFile cf = sound;
      c.spoil(cf, v);
      try {
        check(cf);
        ADD_FAILURE() << "no fault reported";
      } catch (const lodex::InputError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string(": ") + c.keyword + " "), std::string::npos) << e.what();
      }
    }
  }
}

// The surface flux is kept and printed in single precision: its integral
// in double must be finite and within that range, its top included.
TEST(CheckParameters, SurfaceIntegralMustFitTheSinglePrecisionFlux) {
  const CommandFile cf = lodex::parse_command_text(std::string(k_site) + "MODEL 1\nCS_GAMMA -10\n", "lodex.cmd");
  const double top = std::numeric_limits<float>::max();
  const struct {
    double integral;
    const char* printed;  // nullptr: accepted
  } cases[] = {
      {1.2, nullptr},
      {top, nullptr},
      {std::nextafter(top, 1e300), "integrates to 3.402823466385289e+38/(cm2 s)"},
      {std::numeric_limits<double>::infinity(), "integrates to inf/(cm2 s)"},
      {std::numeric_limits<double>::quiet_NaN(), "integrates to nan/(cm2 s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.integral);
    if (c.printed == nullptr) {
      EXPECT_NO_THROW(lodex::check_surface_integral(c.integral, cf.cs_params, cf.origin));
      continue;
    }
    try {
      lodex::check_surface_integral(c.integral, cf.cs_params, cf.origin);
      ADD_FAILURE() << "no fault reported";
    } catch (const lodex::InputError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("check_parameters: the surface intensity of MODEL 1 (lodex.cmd line 11), CS_A 1 "
                            "(lodex.cmd line 7), CS_GAMMA -10 (lodex.cmd line 12) ") +
                    c.printed +
                    " over the drawn range, more than 3.4028235e+38, the largest single-precision number, as "
                    "which the flux is printed; with MODEL 1 a negative CS_GAMMA makes the intensity diverge "
                    "towards the horizon");
    }
  }
}

TEST(CheckParameters, LegalValuesThatStoreNothingAreReported) {
  const std::string site = k_site;
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"models 0 and 1", site + "MODEL 1\nVERTICAL 0.99\n", {}},
      {"model 7", site + "MODEL 7\n",
       {"lodex.cmd line 11: MODEL 7 selects no surface spectrum (0 and 1 do): every weight, and the flux, will "
        "be 0"}},
      {"model -1", site + "MODEL -1\n",
       {"lodex.cmd line 11: MODEL -1 selects no surface spectrum (0 and 1 do): every weight, and the flux, will "
        "be 0"}},
      {"vertical 1", site + "VERTICAL 1\n",
       {"lodex.cmd line 11: VERTICAL 1: no muon can be stored, since a direction cosine never exceeds 1"}},
      {"vertical 2 and model 2", site + "VERTICAL 2\nMODEL 2\n",
       {"lodex.cmd line 12: MODEL 2 selects no surface spectrum (0 and 1 do): every weight, and the flux, will "
        "be 0",
        "lodex.cmd line 11: VERTICAL 2: no muon can be stored, since a direction cosine never exceeds 1"}},
      {"model 7 beside a surface table, which replaces the formulas",
       site + "MODEL 7\nSURFACE_TABLE 'spectrum.txt'\n", {}},
      {"vertical below -1 stores every muon", site + "VERTICAL -1.5\n", {}},
      {"MODEL beside SURFACE_MODEL", site + "MODEL 7\nSURFACE_MODEL gccly15\n",
       {"lodex.cmd line 11: MODEL 7 is not used: SURFACE_MODEL gccly15 (lodex.cmd line 12) gives the surface "
        "spectrum"}},
      {"SURFACE_MODEL alone", "N_Z 11\nN_A 22\nN_RHO 2.65\nN_LAMBDA 26.54\nDEPTH 100\nCS_A 1\nCS_GAMMA 2.7\n"
                              "EVENTS 10\nSURFACE_MODEL gaisser-cos-star\n", {}},
      {"no events", site + "EVENTS 0\nVERTICAL 2\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(lodex::parse_command_text(c.text, "lodex.cmd")), c.warnings);
  }
}

// SURFACE_MODEL is read by name; a name that is no model, or a surface
// table beside it, stops the run with the file, line and value.
TEST(CheckParameters, SurfaceModelByNameAndItsRefusals) {
  const std::string site = k_site;
  for (const auto& [name, model] : {std::pair{"gaisser", lodex::SurfaceModel::gaisser},
                                    std::pair{"gaisser-cos-star", lodex::SurfaceModel::gaisser_cos_star},
                                    std::pair{"'gccly15'", lodex::SurfaceModel::gccly15}}) {
    const CommandFile cf = lodex::parse_command_text(site + "SURFACE_MODEL " + name + "\n", "lodex.cmd");
    EXPECT_EQ(cf.cs_params.surface_model, model) << name;
    EXPECT_EQ(cf.cs_params.model, 0);  // MODEL keeps its own value
  }
  EXPECT_EQ(lodex::parse_command_text(site, "lodex.cmd").cs_params.surface_model, lodex::SurfaceModel::none);
  try {
    lodex::parse_command_text(site + "SURFACE_MODEL gccly\n", "lodex.cmd");
    ADD_FAILURE() << "no fault reported";
  } catch (const lodex::InputError& e) {
    EXPECT_EQ(std::string(e.what()), "read_parameters: lodex.cmd line 11: SURFACE_MODEL: 'gccly' is not a surface "
                                     "model (gaisser, gaisser-cos-star, gccly15)");
  }
  const CommandFile both =
      lodex::parse_command_text(site + "SURFACE_TABLE 'sky.tab'\nSURFACE_MODEL gccly15\nCS_RC -1\n", "lodex.cmd");
  try {
    check(both);
    ADD_FAILURE() << "no fault reported";
  } catch (const lodex::InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              "check_parameters: lodex.cmd line 13: CS_RC -1: the prompt term of the surface spectrum must be a "
              "finite number, 0 or more\n"
              "check_parameters: lodex.cmd line 11: SURFACE_TABLE 'sky.tab': a surface table cannot be used with "
              "SURFACE_MODEL gccly15 (lodex.cmd line 12): both give the sea-level spectrum; keep one of the two "
              "lines");
  }
  // The integral's fault names the model, not MODEL.
  const CommandFile big = lodex::parse_command_text(site + "SURFACE_MODEL gccly15\n", "lodex.cmd");
  try {
    lodex::check_surface_integral(std::numeric_limits<double>::infinity(), big.cs_params, big.origin);
    ADD_FAILURE() << "no fault reported";
  } catch (const lodex::InputError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, std::string(e.what()).find(" integrates")),
              "check_parameters: the surface intensity of SURFACE_MODEL gccly15 (lodex.cmd line 11), CS_A 1 "
              "(lodex.cmd line 7), CS_GAMMA 2.7 (lodex.cmd line 8), CS_RC 0 (lodex.cmd line 9)");
  }
}

}  // namespace
