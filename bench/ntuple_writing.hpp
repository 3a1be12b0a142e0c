// The event ntuple's call sequence for benchmarks that write rows: open the
// file and book the ntuple, then HCDIR + HFNT per row, then HROUT + HREND.
#pragma once

#include <cstdlib>
#include <string>

#include "cern/hbook/hbook.hpp"
#include "output/ntcw.hpp"

namespace lodex::bench {

inline constexpr const char* k_ntuple_form =
    "id:I,emu0:R,emu:R,pos(3):R,dir(3):R,time:R,                      weight:R,nwt:R,ne:R";

// Opens path and books ntuple 1 on record (which must outlive the file);
// false when the file cannot be created (hbook_failure() says why), so that
// the benchmark stops with the reason and its scratch files are removed.
[[nodiscard]] inline bool open_ntuple(const std::string& path, Parent& record) {
  hlimit(pawc.words);
  hmdir("//PAWC/EVTNT", "S");
  int istat = 1;
  hropen(99, "EVTNT", path, "N", 1024, istat);
  if (istat != 0) return false;
  hbnt(1, "Event ntuple", "D");
  hbname(1, "parent", &record, k_ntuple_form);
  return true;
}

inline void store_row() {
  hcdir("//PAWC/EVTNT", " ");
  hfnt(1);
}

inline void close_ntuple() {
  hcdir("//PAWC/EVTNT", " ");
  hcdir("//EVTNT", " ");
  int icycle = 0;
  hrout(1, icycle, "T");
  hrend("EVTNT");
}

}  // namespace lodex::bench
