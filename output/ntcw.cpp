// Event ntuple writer: books column-wise ntuple 1 in the HBOOK file named by
// outinfo and stores the event record parent as one row per call.
#include "output/ntcw.hpp"

#include <string_view>

#include "cern/hbook/hbook.hpp"
#include "common/free_format.hpp"
#include "common/parameters.hpp"

namespace lodex {

namespace {

constexpr std::string_view k_memory_directory = "//PAWC/EVTNT";
constexpr std::string_view k_file_directory = "//EVTNT";
constexpr std::string_view k_top = "EVTNT";
constexpr int k_unit = 99;
constexpr int k_record_length = 1024;
constexpr int k_ntuple = 1;
// Column description of the block parent (the blanks are part of it).
constexpr std::string_view k_form =
    "id:I,emu0:R,emu:R,pos(3):R,dir(3):R,time:R,"
    "                      "
    "weight:R,nwt:R,ne:R";
static_assert(k_form.size() == 84);

bool first_call = true;
bool open_failed = false;
std::string open_failure;
std::string file_name;  // trimmed name of the file opened or tried
std::int64_t rows_offered = 0;  // action-1 calls while the file was open

}  // namespace

void ntcw(int iaction) {
  switch (iaction) {
    case 0: {
      if (!first_call) return;
      hlimit(pawc.words);
      const std::string_view field(outinfo.outfile.data(), outinfo.outfile.size());
      print_free({ff::text("NTUPLE FILE NAME: "), ff::text(field)});
      hmdir(k_memory_directory, "S");
      int istat = 0;
      hropen(k_unit, k_top, field, "N", k_record_length, istat);
      file_name = outinfo.name();
      if (istat != 0) {
        print_free({ff::text(" Could not make event ntuple! ")});
        if (!open_failed) {
          open_failed = true;
          open_failure = hbook_failure();
          if (open_failure.empty()) open_failure = "HROPEN status " + std::to_string(istat);
        }
        return;
      }
      first_call = false;
      rows_offered = 0;
      hbnt(k_ntuple, "Event ntuple", "D");
      hbname(k_ntuple, "parent", &parent, k_form);
      return;
    }
    case 1:
      hcdir(k_memory_directory, " ");
      hfnt(k_ntuple);
      if (!first_call) ++rows_offered;
      return;
    case 2: {
      hcdir(k_memory_directory, " ");
      hcdir(k_file_directory, " ");
      int icycle = 0;
      hrout(k_ntuple, icycle, "T");
      hrend(k_top);
      // Unit 99 was never attached to the file: nothing more to close.
      return;
    }
    default:
      return;
  }
}

bool ntuple_failed() { return open_failed || (!first_call && hbook_failed()); }

std::string ntuple_failure() {
  if (open_failed) {
    return "event ntuple file '" + file_name + "' could not be created (" + open_failure +
           "); no events were stored";
  }
  if (!first_call && hbook_failed()) {
    std::string text = "event ntuple file '" + file_name + "' is incomplete: " + hbook_failure();
    if (const auto refused = hbook_rows_refused(); refused > 0) {
      text += "; " + std::to_string(refused) + " rows were not stored";
    }
    return text;
  }
  return {};
}

std::int64_t ntuple_rows() { return first_call ? 0 : rows_offered - hbook_rows_refused(); }

void ntcw_restart() {
  first_call = true;
  rows_offered = 0;
  open_failed = false;
  open_failure.clear();
  file_name.clear();
}

}  // namespace lodex
