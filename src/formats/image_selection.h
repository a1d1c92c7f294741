// Which bytes of a load file form the image: its data sorted and checked
// for conflicting overlaps, split into regions where it lies more than the
// largest gap apart, and cut to a chosen range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/load_file.h"

namespace binsign::formats {

inline constexpr std::uint64_t kDefaultMaxGap = 64 * 1024;

// Addresses from `start` up to, not including, `end`.
struct Region {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size() const { return end - start; }
  bool Contains(std::uint64_t address) const { return address >= start && address < end; }
};

struct SelectionRules {
  std::optional<Region> range;  // --range; without it every byte is the image's
  std::uint64_t max_gap = kDefaultMaxGap;
};

// The data's runs in address order with overlaps cut away, so that no two
// share an address. Overlapping runs must hold the same bytes: raises
// FormatError naming the first address where they differ.
std::vector<Run> DisjointRuns(const SparseImage& data);

// Groups of runs whose gaps are at most `max_gap` bytes.
std::vector<Region> Regions(const std::vector<Run>& disjoint, std::uint64_t max_gap);

// From the lowest to the highest address of the data inside the range (or
// of all data, when it forms one region). Raises FormatError listing the
// regions, with a hint to pick one with --range, or for a range without
// data.
Region SelectImage(const std::vector<Run>& disjoint, const SelectionRules& rules);

// "0x" and eight hex digits (more for addresses past 4 GiB).
std::string HexAddress(std::uint64_t address);

}  // namespace binsign::formats
