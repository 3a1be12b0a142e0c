// Command-file reader: read_parameters and the parser behind it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/parameters.hpp"

namespace lodex {

// Where the values of a command file came from: the file, and for each
// keyword the number of the line that last set its value.
struct ValueOrigin {
  std::string file;
  std::map<std::string, int, std::less<>> line;

  // "lodex.cmd line 7" for a keyword that a line set, "lodex.cmd (not set)"
  // for one that none did.
  std::string where(std::string_view keyword) const;
};

// The content of one command file, as read into blocks of its own.
struct CommandFile {
  Rock2 rock2;
  CsParams cs_params;
  CosmuFlux cosmu_flux;
  Outinfo outinfo;
  SiteFiles site_files;
  std::optional<std::int32_t> iseed;  // empty when no ISEED line was read
  // MS_SEED: the seed of the multiple-scattering Gaussian stream (RANMAR);
  // empty leaves that stream in its default state.
  std::optional<std::int32_t> ms_seed;
  ValueOrigin origin;
  // Lines that read as the user hardly meant them, one message each (without
  // a routine prefix): a line that resembles a keyword but matches none, an
  // OUTPUT name cut short, a seed that RANLUX replaces by its default.
  std::vector<std::string> warnings;
  // Lines that match no keyword but resemble one: where, the line as shown
  // and the keyword.  Such a line whose keyword no line then sets stops the
  // run (check_near_misses).
  struct NearMiss {
    int line = 0;
    std::string text;
    std::string keyword;
  };
  std::vector<NearMiss> near_misses;
  // Lines of text after END, which are not read: the message naming the
  // first and how many follow it (also among the warnings); empty when only
  // blanks and comments follow END.
  std::optional<std::string> after_end;
  bool created = false;  // the file did not exist and was created empty
};

// Reads the command file at path.  A missing file is created empty (and reads
// as all zeros).  Throws InputError naming the file, line, keyword and text
// of an unreadable value, or the system's reason when the file cannot be
// opened or created.
CommandFile parse_command_file(const std::string& path);

// Parses command-file text already in memory; file_label is used in messages.
CommandFile parse_command_text(std::string_view text, std::string_view file_label);

// Throws InputError naming every line of cf that resembles a keyword which
// no line of cf sets ("lodex.cmd line 12 'EVENT 2000' looks like EVENTS,
// which is not set"): the value meant for it was never read.
void check_near_misses(const CommandFile& cf);

// Seed used when the command file has no ISEED line: RLUXGO's own default.
inline constexpr std::int32_t k_default_iseed = 314159265;

// Largest seed RANMAR's standard initialisation takes from one integer.
inline constexpr std::int32_t k_ms_seed_max = 900000000;

// Where the values of the last read_parameters came from.
inline ValueOrigin parameter_origin;
// One value of a command file under its keyword, in the type of the member
// it sets (OUTPUT without its trailing blanks, ISEED the seed in effect).
struct CommandValue {
  using Value = std::variant<float, std::int32_t, double, std::string>;
  std::string_view keyword;
  Value value;
};

// Every keyword's value in effect in cf, in the order of the keyword table;
// MS_SEED and an opt-in value (SURFACE_VARIANTS, SURFACE_MODEL) only when a
// line set them.
std::vector<CommandValue> command_values(const CommandFile& cf);

// The command file read_parameters last read, with iseed holding the seed
// it handed to seedinit.
const CommandFile& run_command_file();

// Forgets the command file read_parameters read, and where its values came
// from (a new run in the same process).
void forget_run_command_file();

// Reads "lodex.cmd" in the working directory into rock2, cs_params,
// cosmu_flux, outinfo and site_files, keeps where each value came from in
// parameter_origin, writes the reader's warnings on standard error (one line
// each, "read_parameters: warning: ..."), then seeds the generator through
// seedinit and, when MS_SEED is set, the Gaussian stream through RMARIN.
void read_parameters();

}  // namespace lodex
