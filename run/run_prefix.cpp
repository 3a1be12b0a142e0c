// The part of a run that its ntuple holds whole (see run_prefix.hpp).
#include "run/run_prefix.hpp"

#include <algorithm>

namespace lodex {

namespace {
// More marks than rows one file can take (the RZ quota stops a file near
// 2.5 million rows): the marks never outgrow what was reserved.
constexpr std::int64_t k_max_marks = 4096;
}  // namespace

RunPrefix::RunPrefix(std::int64_t events)
    : max_marks_(static_cast<std::size_t>(std::min(events / k_buffer_rows + 2, k_max_marks))) {
  marks_.reserve(max_marks_);
}

std::int64_t RunPrefix::row_offered(std::int64_t event, const RunSums& sums, double wt_sum, double wt_e_sum,
                                    std::int64_t rows_in_file) {
  const std::int64_t row = offered_++;  // rows before this one
  std::int64_t slot = -1;
  if (row % k_buffer_rows == 0 && marks_.size() < max_marks_) {
    slot = static_cast<std::int64_t>(marks_.size());
    marks_.push_back({event, sums, wt_sum, wt_e_sum, slot});
  }
  if (rows_in_file <= row && !refused_) {
    // The same state as a boundary mark of this row, if there is one.
    if (slot < 0) slot = static_cast<std::int64_t>(max_marks_);
    refused_ = RowMark{event, sums, wt_sum, wt_e_sum, slot};
  }
  return slot;
}

std::optional<RowMark> RunPrefix::first_lost(std::int64_t rows_kept) const {
  if (rows_kept >= offered_) return std::nullopt;
  if (refused_ && refused_->sums.stored == rows_kept) return refused_;
  if (rows_kept % k_buffer_rows == 0) {
    const auto k = static_cast<std::size_t>(rows_kept / k_buffer_rows);
    if (k < marks_.size()) return marks_[k];
  }
  return std::nullopt;
}

}  // namespace lodex
