// Command-file reading: keywords, columns, free-format items and diagnostics.
#include "common/command_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/errors.hpp"

namespace {

using lodex::CommandFile;
using lodex::parse_command_text;

struct ValueCase {
  const char* name;
  std::string text;
  std::function<bool(const CommandFile&)> check;
};

TEST(CommandFile, Values) {
  const ValueCase cases[] = {
      {"no separator after keyword", "CS_A0.14\n", [](auto& c) { return c.cs_params.cs_a == 0.14f; }},
      {"real with blank", "CS_RC 0.2\n", [](auto& c) { return c.cs_params.cs_rc == 0.2f; }},
      {"gamma", "CS_GAMMA 2.7\n", [](auto& c) { return c.cs_params.cs_gamma == 2.7f; }},
      {"leading tabs and blanks", "N_RHO \t 2.65\n", [](auto& c) { return c.rock2.n_rho == 2.65f; }},
      {"D exponent", "N_LAMBDA 2.654D1\n", [](auto& c) { return c.rock2.n_lambda == 26.54f; }},
      {"lower-case d and e exponents", "N_A 2.2d+1\nN_Z 110e-1\n",
       [](auto& c) { return c.rock2.n_a == 22.0f && c.rock2.n_z == 11.0f; }},
      {"real without point", "DEPTH 1132\n", [](auto& c) { return c.cs_params.zel_depth == 1132.0f; }},
      {"point only after digits, signed", "DEPTH +12.\n", [](auto& c) { return c.cs_params.zel_depth == 12.0f; }},
      {"vertical is a double", "VERTICAL 0.1\n", [](auto& c) { return c.cosmu_flux.vertical == 0.1; }},
      {"negative vertical", "VERTICAL -2\n", [](auto& c) { return c.cosmu_flux.vertical == -2.0; }},
      {"integer and trailing words", "EVENTS 1000 events wanted\n", [](auto& c) { return c.cosmu_flux.nthrows == 1000; }},
      {"integer ends at comma", "MODEL 1,2\n", [](auto& c) { return c.cs_params.model == 1; }},
      {"seed", "ISEED 12345\n", [](auto& c) { return c.iseed == 12345; }},
      {"no sampling line: the plain draw", "EVENTS 5\n", [](auto& c) { return c.cosmu_flux.sampling == 0; }},
      {"importance sampling", "SAMPLING 1\n", [](auto& c) { return c.cosmu_flux.sampling == 1; }},
      {"sampling back to 0", "SAMPLING 1\nSAMPLING 0\n", [](auto& c) { return c.cosmu_flux.sampling == 0; }},
      {"no seed line", "EVENTS 5\n", [](auto& c) { return !c.iseed.has_value(); }},
      {"no MS_SEED line: the default Gaussian stream", "ISEED 5\n", [](auto& c) { return !c.ms_seed.has_value(); }},
      {"MS_SEED at both ends of its range", "MS_SEED 0\nISEED 3\n", [](auto& c) { return c.ms_seed == 0; }},
      {"MS_SEED largest", "MS_SEED 900000000\n", [](auto& c) { return c.ms_seed == 900000000; }},
      {"comma keeps previous value", "EVENTS 7\nEVENTS ,5\n", [](auto& c) { return c.cosmu_flux.nthrows == 7; }},
      {"slash keeps previous value", "EVENTS 7\nEVENTS /\n", [](auto& c) { return c.cosmu_flux.nthrows == 7; }},
      {"later line wins", "DEPTH 100\nDEPTH 200\n", [](auto& c) { return c.cs_params.zel_depth == 200.0f; }},
      {"END stops reading", "DEPTH 100\nEND\nDEPTH 200\nEVENTS abc\n",
       [](auto& c) { return c.cs_params.zel_depth == 100.0f; }},
      {"comment lines", "*EVENTS 5\n EVENTS 6\n\nevents 7\n", [](auto& c) { return c.cosmu_flux.nthrows == 0; }},
      {"unknown keyword ignored", "FOO 12\nEVENTS 3\n", [](auto& c) { return c.cosmu_flux.nthrows == 3; }},
      {"output word", "OUTPUT run1.hbook\n", [](auto& c) { return c.outinfo.name() == "run1.hbook"; }},
      {"output column 7 never read", "OUTPUTxrun1.hbook\n", [](auto& c) { return c.outinfo.name() == "run1.hbook"; }},
      // The other text keywords read their value from the column right after
      // the keyword, as the numbers do: no column skipped.
      {"surface model without a blank", "SURFACE_MODELgccly15\n",
       [](auto& c) { return c.cs_params.surface_model == lodex::SurfaceModel::gccly15; }},
      {"slant map quoted without a blank", "SLANT_MAP'site/m.map'\n",
       [](auto& c) { return c.site_files.slant_map == "site/m.map"; }},
      {"surface table without a blank", "SURFACE_TABLEt.txt\n",
       [](auto& c) { return c.site_files.surface_table == "t.txt"; }},
      {"surface variants without a blank", "SURFACE_VARIANTSv.txt\n",
       [](auto& c) { return c.site_files.surface_variants == "v.txt"; }},
      {"output word ends at slash", "OUTPUT dir/run.hbook\n", [](auto& c) { return c.outinfo.name() == "dir"; }},
      {"output starting with slash unchanged", "OUTPUT a.hbook\nOUTPUT /tmp/x\n",
       [](auto& c) { return c.outinfo.name() == "a.hbook"; }},
      {"output quoted path", "OUTPUT '/data/run 1.hbook'\n", [](auto& c) { return c.outinfo.name() == "/data/run 1.hbook"; }},
      {"output doubled delimiter", "OUTPUT \"a\"\"b\"\n", [](auto& c) { return c.outinfo.name() == "a\"b"; }},
      {"output is blank padded to 80", "OUTPUT x\n",
       [](auto& c) { return c.outinfo.outfile[0] == 'x' && c.outinfo.outfile[79] == ' '; }},
      {"value cut at column 80", "EVENTS" + std::string(70, ' ') + "1234567\n",
       [](auto& c) { return c.cosmu_flux.nthrows == 1234; }},
      {"CRLF line ends", "EVENTS 12\r\nDEPTH 3\r\n",
       [](auto& c) { return c.cosmu_flux.nthrows == 12 && c.cs_params.zel_depth == 3.0f; }},
      {"surface variants, quoted path", "SURFACE_VARIANTS 'site/variants.txt'\n",
       [](auto& c) { return c.site_files.surface_variants == "site/variants.txt"; }},
      {"surface variants recorded only when set", "EVENTS 5\n",
       [](auto& c) {
         for (const auto& v : lodex::command_values(c)) {
           if (v.keyword == "SURFACE_VARIANTS") return false;
         }
         return c.site_files.surface_variants.empty();
       }},
      {"surface variants recorded when set", "SURFACE_VARIANTS v.txt\n",
       [](auto& c) {
         const auto values = lodex::command_values(c);
         return values.size() == 17 && values[15].keyword == "SURFACE_VARIANTS" &&
                std::get<std::string>(values[15].value) == "v.txt";
       }},
      {"last line without newline", "EVENTS 12", [](auto& c) { return c.cosmu_flux.nthrows == 12; }},
      {"empty file", "", [](auto& c) {
         return c.cosmu_flux.nthrows == 0 && c.rock2.n_rho == 0.0f && c.outinfo.name().empty();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.check(parse_command_text(c.text, "lodex.cmd")));
  }
}

struct ErrorCase {
  const char* text;
  const char* message;  // expected diagnostic
};

// Lines that the reader takes otherwise than the user meant get one warning
// each; the values stay as specified (the lines are still ignored, the names
// still cut).
struct WarningCase {
  const char* name;
  std::string text;
  std::string warning;  // expected text of the only warning; empty: none
};

TEST(CommandFile, WarnsOfLinesThatResembleKeywordsAndOfCutNames) {
  const WarningCase cases[] = {
      {"lower case", "depth 1000\n",
       "lodex.cmd line 1: 'depth 1000' matches no keyword and is ignored; it resembles DEPTH (keywords are "
       "upper case)"},
      {"lower case, value attached", "*\nn_rho2.65\n",
       "lodex.cmd line 2: 'n_rho2.65' matches no keyword and is ignored; it resembles N_RHO (keywords are upper "
       "case)"},
      {"transposed letters", "DEPHT 1000\n",
       "lodex.cmd line 1: 'DEPHT 1000' matches no keyword and is ignored; it resembles DEPTH"},
      {"letter missing", "EVENT 100\n", "lodex.cmd line 1: 'EVENT 100' matches no keyword and is ignored; it resembles EVENTS"},
      {"two slips in a long keyword", "N_LAMDBA 26.5\n",
       "lodex.cmd line 1: 'N_LAMDBA 26.5' matches no keyword and is ignored; it resembles N_LAMBDA"},
      {"leading tab", "\tEVENTS 100\n",
       "lodex.cmd line 1: '\\tEVENTS 100' matches no keyword and is ignored; it resembles EVENTS (a tab precedes "
       "it: keywords start in column 1)"},
      {"byte-order mark", "\xEF\xBB\xBFN_Z 11\n",
       "lodex.cmd line 1: '\\xef\\xbb\\xbfN_Z 11' matches no keyword and is ignored; it resembles N_Z (a "
       "byte-order mark precedes it)"},
      {"unrelated words stay silent", "FOO 12\nRock: granite\nAND\nEndless\nX\n", ""},
      {"comments stay silent", "*depth 5\n depth 5\n\t*note\n", ""},
      {"keywords themselves stay silent", "DEPTH 5\nEVENTS 3 events wanted\nOUTPUT a.hbook   \nEND\n", ""},
      {"output cut at a slash", "OUTPUT sub/a.hbook\n",
       "lodex.cmd line 1: OUTPUT: the name ends at a '/' and reads 'sub', not 'sub/a.hbook'; write it in "
       "apostrophes: OUTPUT 'sub/a.hbook'"},
      {"output cut at a blank", "OUTPUT my run.hbook\n",
       "lodex.cmd line 1: OUTPUT: the name ends at a blank and reads 'my', not 'my run.hbook'; write it in "
       "apostrophes: OUTPUT 'my run.hbook'"},
      {"output beginning with a slash", "OUTPUT /data/a.hbook\n",
       "lodex.cmd line 1: OUTPUT: the value '/data/a.hbook' begins with '/', which ends the item, so the name "
       "stays empty; write it in apostrophes: OUTPUT '/data/a.hbook'"},
      {"output cut at column 80", "OUTPUT " + std::string(73, 'n') + "xyz\n",
       "lodex.cmd line 1: OUTPUT: the name is cut at column 80 and reads '" + std::string(73, 'n') +
           "'; only the first 80 columns of a line count, so the name can have at most 73 characters"},
      {"output quoted", "OUTPUT 'sub/a b.hbook'\n", ""},
      {"output ending at column 80", "OUTPUT " + std::string(73, 'n') + "  \n", ""},
      {"non-positive seed", "ISEED 9\n*\nISEED 0\n",
       "lodex.cmd line 3: ISEED 0 is not positive: RANLUX takes its default seed 314159265 instead"},
      {"negative seed replaced later", "ISEED -4\nISEED 4\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandFile cf = parse_command_text(c.text, "lodex.cmd");
    if (c.warning.empty()) {
      EXPECT_TRUE(cf.warnings.empty()) << cf.warnings.front();
    } else {
      ASSERT_EQ(cf.warnings.size(), 1u);
      EXPECT_EQ(cf.warnings[0], c.warning);
    }
  }
  // The lines are still ignored and the names still cut, as before.
  const CommandFile cf = parse_command_text("depth 1000\n\tEVENTS 5\nOUTPUT sub/a.hbook\n", "lodex.cmd");
  EXPECT_EQ(cf.cs_params.zel_depth, 0.0f);
  EXPECT_EQ(cf.cosmu_flux.nthrows, 0);
  EXPECT_EQ(cf.outinfo.name(), "sub");
  EXPECT_EQ(cf.warnings.size(), 3u);
}

// Lines of text after END are not read, and one warning names the first and
// how many follow.  The cases are shared with lodex_batch prepare, which
// gives the same warning (tests/batch).
TEST(CommandFile, WarnsOfTextAfterEnd) {
  std::ifstream in(std::string(LODEX_TEST_DATA) + "/after-end.json");
  ASSERT_TRUE(in) << "after-end.json";
  const nlohmann::json cases = nlohmann::json::parse(in);
  ASSERT_GE(cases.size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const CommandFile cf = parse_command_text(c.at("text").get<std::string>(), "lodex.cmd");
    if (c.at("warning").is_null()) {
      EXPECT_FALSE(cf.after_end) << *cf.after_end;
      EXPECT_TRUE(cf.warnings.empty()) << cf.warnings.front();
    } else {
      ASSERT_TRUE(cf.after_end);
      EXPECT_EQ(*cf.after_end, c.at("warning").get<std::string>());
      ASSERT_EQ(cf.warnings.size(), 1u);
      EXPECT_EQ(cf.warnings[0], *cf.after_end);
    }
    // END still ends the reading: the DEPTH 7 after it is never the depth.
    EXPECT_NE(cf.cs_params.zel_depth, 7.0f);
  }
}

TEST(CommandFile, OriginNamesTheLineThatSetEachValue) {
  const CommandFile cf = parse_command_text("*\nDEPTH 5\nEVENTS 3\nDEPTH 7\nEVENTS ,9\n", "site.cmd");
  EXPECT_EQ(cf.origin.where("DEPTH"), "site.cmd line 4");
  EXPECT_EQ(cf.origin.where("EVENTS"), "site.cmd line 3");  // a null value sets nothing
  EXPECT_EQ(cf.origin.where("N_RHO"), "site.cmd (not set)");
}

TEST(CommandFile, ErrorsNameFileLineKeywordAndText) {
  const ErrorCase cases[] = {
      {"EVENTS 1.5\n", "read_parameters: lodex.cmd line 1: EVENTS: '1.5' is not an integer"},
      {"* c\nEVENTS\n", "read_parameters: lodex.cmd line 2: EVENTS: no value after the keyword (the item runs past the end of the line)"},
      {"EVENTS 1e3\n", "read_parameters: lodex.cmd line 1: EVENTS: '1e3' is not an integer"},
      {"EVENTS 99999999999\n", "read_parameters: lodex.cmd line 1: EVENTS: '99999999999' is out of the range of a 32-bit integer"},
      {"DEPTH 1x2\n", "read_parameters: lodex.cmd line 1: DEPTH: '1x2' is not a number"},
      {"N_Z abc\n", "read_parameters: lodex.cmd line 1: N_Z: 'abc' is not a number"},
      {"CS_A 1.0E\n", "read_parameters: lodex.cmd line 1: CS_A: '1.0E' is not a number"},
      {"CS_A 1.0E+\n", "read_parameters: lodex.cmd line 1: CS_A: '1.0E+' is not a number"},
      {"CS_A .\n", "read_parameters: lodex.cmd line 1: CS_A: '.' is not a number"},
      {"N_RHO 1e999\n", "read_parameters: lodex.cmd line 1: N_RHO: '1e999' is out of the range of a real"},
      {"VERTICAL 1e999\n", "read_parameters: lodex.cmd line 1: VERTICAL: '1e999' is out of the range of a double"},
      {"OUTPUT 'abc\n", "read_parameters: lodex.cmd line 1: OUTPUT: unterminated string ''abc"},
      {"SAMPLING 2\n", "read_parameters: lodex.cmd line 1: SAMPLING: '2' is not a sampling (0 the plain draw, 1 the importance-sampled draw)"},
      {"* c\nSAMPLING -1\n", "read_parameters: lodex.cmd line 2: SAMPLING: '-1' is not a sampling"},
      {"SAMPLING yes\n", "read_parameters: lodex.cmd line 1: SAMPLING: 'yes' is not an integer"},
      {"MS_SEED 900000001\n", "read_parameters: lodex.cmd line 1: MS_SEED: '900000001' is not a RANMAR seed (0 to 900000000)"},
      {"* c\nMS_SEED -1\n", "read_parameters: lodex.cmd line 2: MS_SEED: '-1' is not a RANMAR seed"},
      {"OUTPUT\n", "read_parameters: lodex.cmd line 1: OUTPUT: no value after the keyword (the item runs past the end of the line)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_command_text(c.text, "lodex.cmd");
      ADD_FAILURE() << "no error";
    } catch (const lodex::InputError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.message).size()), c.message);
    }
  }
}

class CommandFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lodex_cmd_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(CommandFileOnDisk, MissingFileIsCreatedEmpty) {
  const auto path = dir_ / "lodex.cmd";
  const CommandFile cf = lodex::parse_command_file(path.string());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(cf.cosmu_flux.nthrows, 0);
}

TEST_F(CommandFileOnDisk, ReadsAFileAndNamesItInErrors) {
  const auto path = dir_ / "lodex.cmd";
  std::ofstream(path) << "* site\nDEPTH 1132.08\nEVENTS 10\nN_Z eleven\n";
  try {
    lodex::parse_command_file(path.string());
    FAIL() << "no error";
  } catch (const lodex::InputError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string() + " line 4: N_Z: 'eleven'"), std::string::npos) << e.what();
  }
}

TEST_F(CommandFileOnDisk, UncreatableFileGivesTheSystemReason) {
  if (::geteuid() == 0) {
    // root ignores permission bits: use a path under a regular file instead.
    const auto blocker = dir_ / "plain";
    std::ofstream(blocker) << "x";
    EXPECT_THROW(lodex::parse_command_file((blocker / "lodex.cmd").string()), lodex::InputError);
    try {
      lodex::parse_command_file((blocker / "lodex.cmd").string());
    } catch (const lodex::InputError& e) {
      EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
    return;
  }
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_THROW(lodex::parse_command_file((dir_ / "lodex.cmd").string()), lodex::InputError);
}

}  // namespace
