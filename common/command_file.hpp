// Command-file reader: read_parameters and the parser behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/parameters.hpp"

namespace lodex {

// The content of one command file, as read into blocks of its own.
struct CommandFile {
  Rock2 rock2;
  CsParams cs_params;
  CosmuFlux cosmu_flux;
  Outinfo outinfo;
  std::optional<std::int32_t> iseed;  // empty when no ISEED line was read
};

// Reads the command file at path.  A missing file is created empty (and reads
// as all zeros).  Throws InputError naming the file, line, keyword and text
// of an unreadable value, or the system's reason when the file cannot be
// opened or created.
CommandFile parse_command_file(const std::string& path);

// Parses command-file text already in memory; file_label is used in messages.
CommandFile parse_command_text(std::string_view text, std::string_view file_label);

// Seed used when the command file has no ISEED line: RLUXGO's own default.
inline constexpr std::int32_t k_default_iseed = 314159265;

// One value of a command file under its keyword, in the type of the member
// it sets (OUTPUT without its trailing blanks, ISEED the seed in effect).
struct CommandValue {
  using Value = std::variant<float, std::int32_t, double, std::string>;
  std::string_view keyword;
  Value value;
};

// Every keyword's value in effect in cf, in the order of the keyword table.
std::vector<CommandValue> command_values(const CommandFile& cf);

// The command file read_parameters last read, with iseed holding the seed
// it handed to seedinit.
const CommandFile& run_command_file();

// Reads "lodex.cmd" in the working directory into rock2, cs_params,
// cosmu_flux and outinfo, then seeds the generator through seedinit.
void read_parameters();

}  // namespace lodex
