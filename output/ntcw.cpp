// Event ntuple writer: books column-wise ntuple 1 in the HBOOK file named by
// outinfo and stores the event record parent as one row per call.
#include "output/ntcw.hpp"

#include <string_view>

#include "cern/hbook/hbook.hpp"
#include "common/free_format.hpp"
#include "common/parameters.hpp"
#include "output/output_file.hpp"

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

// The file is written under claim.temporary and renamed onto its name by
// action 2 once it is complete and closed (output_file.hpp).
OutputClaim claim;
bool closed = false;          // action 2 has run after a successful open
bool publish_failed = false;  // the closed file could not take its name
std::string publish_failure;
std::int64_t rows_offered = 0;  // action-1 calls since the open
bool hold_publication = false;  // action 2 leaves the closed file unnamed
bool pending = false;           // the closed file waits for its name

// A write failed, and the file was closed with some of the rows in it.
bool kept_after_failure() { return hbook_salvaged() && hbook_rows_kept() > 0; }

}  // namespace

void ntcw(int iaction) {
  switch (iaction) {
    case 0: {
      if (!first_call) return;
      hlimit(pawc.words);
      const std::string_view field(outinfo.outfile.data(), outinfo.outfile.size());
      print_free({ff::text("NTUPLE FILE NAME: "), ff::text(field)});
      hmdir(k_memory_directory, "S");
      file_name = outinfo.name();
      std::string claim_error;
      int istat = 0;
      if (!claim_output_file(file_name, claim, claim_error)) {
        istat = 1;
      } else {
        hropen(k_unit, k_top, claim.temporary, "N", k_record_length, istat);
        if (istat != 0) {
          claim_error = hbook_failure();
          discard_output_file(claim);
        }
      }
      if (istat != 0) {
        print_free({ff::text(" Could not make event ntuple! ")});
        if (!open_failed) {
          open_failed = true;
          open_failure = claim_error;
          if (open_failure.empty()) open_failure = "HROPEN status " + std::to_string(istat);
        }
        return;
      }
      closed = false;
      publish_failed = false;
      publish_failure.clear();
      rows_offered = 0;
      first_call = false;
      hbnt(k_ntuple, "Event ntuple", "D");
      hbname(k_ntuple, "parent", &parent, k_form);
      return;
    }
    case 1:
      hcdir(k_memory_directory, " ");
      hfnt(k_ntuple);
      if (!first_call && !closed) ++rows_offered;
      return;
    case 2: {
      hcdir(k_memory_directory, " ");
      hcdir(k_file_directory, " ");
      int icycle = 0;
      hrout(k_ntuple, icycle, "T");
      hrend(k_top);
      // Unit 99 was never attached to the file: nothing more to close.
      if (!first_call && !closed) {
        closed = true;
        if (hbook_io_failed() && !kept_after_failure()) {
          // Unreadable or empty: an earlier file of the name is worth more.
          discard_output_file(claim);
        } else if (hold_publication) {
          pending = true;
        } else if (!publish_output_file(claim, publish_failure)) {
          publish_failed = true;
        }
      }
      return;
    }
    default:
      return;
  }
}

bool ntuple_failed() {
  return open_failed || (!first_call && (hbook_failed() || publish_failed));
}

bool ntuple_write_failed() { return !first_call && hbook_io_failed(); }

bool ntuple_full() { return !first_call && !hbook_io_failed() && hbook_rows_refused() > 0; }

void ntcw_hold_publication() { hold_publication = true; }

std::string ntuple_pending_file() { return pending ? claim.temporary : std::string{}; }

bool ntuple_publish_with(const std::string& summary_temporary, const std::string& summary_path,
                         std::string& error) {
  if (!pending) {
    error = "no closed ntuple waits for its name";
    return false;
  }
  pending = false;
  if (!publish_output_pair(claim, summary_temporary, summary_path, error)) {
    publish_failed = true;
    publish_failure = error;
    return false;
  }
  return true;
}

std::int64_t ntuple_rows() {
  if (first_call) return 0;
  if (hbook_io_failed()) return closed && kept_after_failure() ? hbook_rows_kept() : 0;
  return rows_offered - hbook_rows_refused();
}

std::string ntuple_failure() {
  if (open_failed) {
    return "event ntuple file '" + file_name + "' could not be created (" + open_failure +
           "); no events were stored";
  }
  if (first_call) return {};
  const std::string name = "event ntuple file '" + file_name + "'";
  const std::string earlier = claim.target_existed
                                  ? "the earlier '" + file_name + "' is left as it was"
                                  : "no file '" + file_name + "' was made";
  if (hbook_io_failed() && closed && kept_after_failure()) {
    const std::int64_t stored = rows_offered - hbook_rows_refused();
    std::string text = name + " is incomplete (" + hbook_failure() + "): it is readable and holds " +
                       "the first " + std::to_string(hbook_rows_kept()) + " of the " +
                       std::to_string(stored) + " rows stored before the failure";
    if (publish_failed) text += "; " + publish_failure;
    return text;
  }
  if (hbook_io_failed()) {
    const std::int64_t lost = rows_offered - hbook_rows_refused();
    return name + " could not be written (" + hbook_failure() + "): " +
           (closed ? "not one whole buffer of rows could be kept, so the partial file was removed, "
                     "and "
                   : "") +
           earlier + "; none of the " + std::to_string(lost) + " rows stored before the failure " +
           "is kept";
  }
  if (hbook_failed()) {
    std::string text = name + " is readable but holds only the first " +
                       std::to_string(ntuple_rows()) + " rows: " + hbook_failure();
    if (const auto refused = hbook_rows_refused(); refused > 0) {
      text += "; " + std::to_string(refused) + (refused == 1 ? " row was" : " rows were") + " not stored";
    }
    if (publish_failed) text += "; " + publish_failure;
    return text;
  }
  if (publish_failed) {
    return name + " was written with " + std::to_string(ntuple_rows()) + " rows but " +
           publish_failure;
  }
  return {};
}


void ntcw_restart() {
  if (!first_call && (!closed || pending)) discard_output_file(claim);
  release_output_claim(claim);
  first_call = true;
  closed = false;
  publish_failed = false;
  publish_failure.clear();
  rows_offered = 0;
  hold_publication = false;
  pending = false;
  open_failed = false;
  open_failure.clear();
  file_name.clear();
}

}  // namespace lodex
