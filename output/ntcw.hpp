// Event record parent, the histogram package's working memory pawc, and the
// ntuple writer ntcw.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

namespace lodex {

// One stored event: 13 contiguous 32-bit words, read by the ntuple writer
// straight from this memory.  Filled only by the run driver.
struct Parent {
  std::int32_t nt_id{};    // record type, always 1
  float nt_emu0{};         // muon energy at the surface, GeV
  float nt_emu{};          // muon energy at depth, GeV
  float nt_pos[3]{};       // final position, cm from the entry point
  float nt_dir[3]{};       // final direction cosines
  float nt_time{};         // transit time, ns
  float nt_weight{};       // flux weight, 1/(cm^2 s)
  float nt_nweight{};      // spallation-neutron weight
  float nt_neute{};        // spallation-neutron energy, GeV
};
static_assert(sizeof(Parent) == 52);
static_assert(std::is_standard_layout_v<Parent>);

inline Parent parent;

// Working memory of the histogram package: 1,000,000 32-bit words.
inline constexpr int k_pawc_words = 1000000;
struct Pawc {
  std::array<std::int32_t, k_pawc_words> words{};
};
inline Pawc pawc;

// Ntuple writer: 0 opens the file and books the ntuple, 1 stores parent as
// one row, 2 writes out and closes; other codes do nothing.
void ntcw(int iaction);

// True when the event ntuple is not a complete record of the run: the file
// named in outinfo could not be created by action 0, or a write, flush or
// close of it failed (disk full, I/O error), or rows were refused because
// the file reached the RZ limit of 32000 records (about 2.4 million rows).
// The run goes on regardless; the driver asks this after action 2, prints
// ntuple_failure() on standard error and ends with a failure status.
bool ntuple_failed();

// One line saying what went wrong and what the file holds, naming the file;
// empty when ntuple_failed() is false.
std::string ntuple_failure();

// Rows the ntuple file holds: the rows stored since the open, less those the
// histogram package refused; 0 when the file could not be created.
std::int64_t ntuple_rows();

// Returns ntcw to its start-up state (first-call flag true, no failure
// recorded).  A run never needs it; it lets one process run several
// writer lifecycles (tests, tools).
void ntcw_restart();

}  // namespace lodex
