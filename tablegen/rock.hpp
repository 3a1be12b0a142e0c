// Choosing the rock of the tables: the run's command file, or explicit options.
#pragma once

#include <string>
#include <vector>

#include "common/parameters.hpp"
#include "tablegen/material.hpp"
#include "transport/table_rock.hpp"

namespace lodex::tablegen {

// The rock a command file describes by N_Z, N_A and N_RHO (its rock2 block).
// A value the file does not set (zero) is taken from standard rock, with a
// note.  When the three values are those of standard rock, the result is
// standard_rock() with its PDG density-effect set; otherwise a one-element
// rock whose I and density-effect parameters come from the elemental fit and
// the Sternheimer-Peierls formulas, again with a note.  Throws
// std::invalid_argument for non-physical values.
Material rock_from_command_block(const Rock2& rock, std::vector<std::string>& notes);

// The stamp of the tables of m (lodex-tables.rock): the values the run takes
// from lodex.cmd and the whole composition behind them.
TableRockStamp table_stamp(const Material& m);

}  // namespace lodex::tablegen
