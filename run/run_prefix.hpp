// The part of a run that its ntuple holds whole.
//
// When the file cannot take every row (a full disk, a file-size limit, an
// I/O error, the RZ quota of the file), the file keeps the first rows only:
// after a write failure the rows of whole column buffers (a multiple of 1008
// rows), after the quota the rows before the first one refused.  The run's
// estimates then describe a prefix of the run: the events before the one
// whose row is the first the file lacks, and the sums of the rows the file
// holds.  The events after the last row kept that stored nothing are part
// of that prefix; ending it just before the next stored row makes the count
// of muons among the events a negative-binomial sample, so sum/N stays an
// unbiased estimate.
//
// The driver records, as it offers each row, which event it came from and
// the sums before it, at every buffer boundary and at the first row the
// file refuses; RunPrefix keeps those marks in memory reserved at the start
// (nothing is allocated per event).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "results/run_estimates.hpp"

namespace lodex {

// The state of a run just before one of its rows is offered to the file.
struct RowMark {
  std::int64_t event = 0;  // the event the row belongs to
  RunSums sums;            // sums of the rows before it (sums.stored of them)
  double wt_sum = 0.0;     // the driver's running sums behind the two
  double wt_e_sum = 0.0;   // "Estimated" lines, before the row
  std::int64_t slot = -1;  // where RunPrefix keeps it (see slots()); -1: not kept
};

class RunPrefix {
 public:
  // Rows of a column buffer: the unit in which rows reach the disk.
  static constexpr std::int64_t k_buffer_rows = 1008;

  // For a run of up to `events` events.
  explicit RunPrefix(std::int64_t events);

  // After a row of event `event` was offered to the file, which then holds
  // (or will hold once closed) `rows_in_file` rows; sums, wt_sum and
  // wt_e_sum are the run's before that row.  A mark is made of them only
  // where one is kept.  Returns the slot in which it was kept (0 to
  // slots() - 1), or -1 when it was not: the caller keeps state of its own
  // for the same row (the surface variants' sums) in the same slot.
  std::int64_t row_offered(std::int64_t event, const RunSums& sums, double wt_sum, double wt_e_sum,
                           std::int64_t rows_in_file);

  // How many marks can be kept: the buffer boundaries and the first row
  // refused.
  std::size_t slots() const { return max_marks_ + 1; }

  // The mark of the first row a file holding `rows_kept` of the rows lacks:
  // its event less one is the prefix's event count, its sums the sums of
  // the rows kept.  Nothing when the file holds every row offered, or when
  // no mark records that row.
  std::optional<RowMark> first_lost(std::int64_t rows_kept) const;

 private:
  std::int64_t offered_ = 0;
  std::size_t max_marks_ = 0;       // boundary marks that can be kept
  std::vector<RowMark> marks_;      // at rows 0, 1008, 2016, ... (reserved)
  std::optional<RowMark> refused_;  // the first row the file did not take
};

}  // namespace lodex
