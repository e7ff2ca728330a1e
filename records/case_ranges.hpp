#pragma once
// The shape of the Unicode case-mapping tables: runs of code points that map by a fixed offset.
#include <algorithm>
#include <iterator>
#include <span>

namespace utf8 {

// Code points first..last, every `step`-th one, map to themselves plus `delta`.
struct CaseRange {
  char32_t first;
  char32_t last;
  int delta;
  int step;
};

// cp mapped by the range that holds it (ranges sorted and apart), or cp itself.
inline char32_t map_by_ranges(std::span<const CaseRange> ranges, char32_t cp) {
  const auto next = std::ranges::upper_bound(ranges, cp, {}, &CaseRange::first);
  if (next == ranges.begin()) return cp;
  const CaseRange& r = *std::prev(next);
  if (cp > r.last || (cp - r.first) % static_cast<char32_t>(r.step) != 0) return cp;
  return static_cast<char32_t>(static_cast<int>(cp) + r.delta);
}

}  // namespace utf8
