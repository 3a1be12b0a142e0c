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
  float nt_weight{};       // importance weight: flux per weight x sum / events is a flux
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
//
// The file named in outinfo is claimed first (a lock beside it: a second run
// on the same name is refused) and written under a hidden temporary name in
// its folder; action 2 renames the complete, closed file onto the name.  An
// existing file of that name is untouched until then, and is kept whole when
// the run fails to write (see output_file.hpp).
void ntcw(int iaction);

// True when the event ntuple is not a complete record of the run: the file
// named in outinfo could not be claimed or created by action 0, or a write,
// flush or close of it failed (disk full, file-size limit, I/O error), or
// rows were refused because the file reached the RZ limit of 32000 records
// (about 2.4 million rows), or the closed file could not be renamed onto its
// name.  The driver asks this after action 0 (and stops: there is nowhere
// to put the events) and after action 2, prints ntuple_failure() on
// standard error and ends with a failure status.
bool ntuple_failed();

// True when writing the file failed (ntuple_failed() for a disk full, a
// file-size limit, an I/O error): no further row can be stored.  Action 2
// then keeps the rows whose buffers reached the disk (in whole buffers of
// 1008 rows) in a readable file and gives it its name, or, when nothing
// can be kept, removes it and leaves an earlier file of the name as it was.
// Cheap enough to ask after every row.
bool ntuple_write_failed();

// True once the file refused a row because it reached the RZ limit of 32000
// records (ntuple_failed() is then true as well): it takes no further row,
// so a run stops at the event of that row instead of transporting events
// it cannot store.  Cheap enough to ask after every row.
bool ntuple_full();

// Rows the file holds (or, before action 2, will hold once closed): the
// rows stored, without those refused; after a write failure, the rows kept
// by action 2 (0 before it).
std::int64_t ntuple_rows();

// One line saying what went wrong and exactly what the file holds (or that
// no file was kept, and whether an earlier file of the name survives),
// naming the file; empty when ntuple_failed() is false.
std::string ntuple_failure();

// Action 2 gives the closed file its name at once, unless this was called
// before: then the closed file waits under its temporary name until
// ntuple_publish_with() gives it its name together with its run summary.
void ntcw_hold_publication();

// The closed file waiting for its name (after action 2 under
// ntcw_hold_publication()), or "" when no file waits.
std::string ntuple_pending_file();

// Gives the waiting file its name and the summary written beside it under
// summary_temporary (an empty name: no summary could be written) the name
// summary_path, with every catchable signal held across the renames (see
// publish_output_pair in output_file.hpp).  Returns false when no file
// waits, or when a rename failed: ntuple_failed() and ntuple_failure() then
// say so and error says what each name now holds.
bool ntuple_publish_with(const std::string& summary_temporary, const std::string& summary_path,
                         std::string& error);

// Returns ntcw to its start-up state (first-call flag true, no failure
// recorded; a file still open is abandoned and its claim released).  A run never needs it; it lets one process run several
// writer lifecycles (tests, tools).
void ntcw_restart();

}  // namespace lodex
