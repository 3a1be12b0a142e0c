// FortranArray: a fixed-size array indexed from 1 with the first index
// varying fastest, so table code reads like its formulas (cs2(i, j, k)).
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <type_traits>

namespace lodex {

template <class T, int... Dims>
struct FortranArray {
  static_assert(sizeof...(Dims) >= 1 && ((Dims > 0) && ...));
  static constexpr int rank = sizeof...(Dims);
  static constexpr std::array<int, rank> dims{Dims...};
  static constexpr std::size_t size = (static_cast<std::size_t>(Dims) * ...);

  std::array<T, size> data{};  // storage order: first index fastest

  // Zero-based storage offset of the 1-based index tuple.
  template <class... I>
  static constexpr std::size_t offset(I... index) noexcept {
    static_assert(sizeof...(I) == rank, "one index per dimension");
    const std::array<int, rank> idx{static_cast<int>(index)...};
    std::size_t off = 0;
    for (int r = rank - 1; r >= 0; --r) {
      assert(idx[r] >= 1 && idx[r] <= dims[r]);
      off = off * static_cast<std::size_t>(dims[r]) + static_cast<std::size_t>(idx[r] - 1);
    }
    return off;
  }

  template <class... I>
  constexpr T& operator()(I... index) noexcept {
    return data[offset(index...)];
  }
  template <class... I>
  constexpr const T& operator()(I... index) const noexcept {
    return data[offset(index...)];
  }
};

}  // namespace lodex
