// Which bytes of a load file form the image: its data sorted and checked
// for conflicting overlaps, split into regions where it lies more than the
// largest gap apart, and cut to a chosen range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/format_error.h"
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

// What a --range means: the window the signed image, trailer included,
// lies in. The image is the data inside it, from its lowest to its highest
// address; signing refuses an image whose trailer would end past END, so
// signing again and verifying with the same range see the same bytes.
struct SelectionRules {
  std::optional<Region> range;  // --range; without it every byte is the image's
  std::uint64_t max_gap = kDefaultMaxGap;
  bool verifying = false;  // for the wording of the hint: nothing is copied
};

// What a refusal of separate regions needs to say how to pick one: the
// regions, the gap that parted them, and where the first region's signed
// image would end.
struct RangeHint {
  std::vector<Region> regions;
  std::uint64_t max_gap = 0;
  std::uint64_t signed_end = 0;
  bool verifying = false;
};

// Data in more than one region and no range to pick one: not a malformed
// file, but a request that does not say which image is meant.
class RegionsError : public FormatError {
 public:
  explicit RegionsError(std::vector<Region> regions)
      : FormatError("data in separate regions"), hint_{std::move(regions)} {}
  RegionsError(const std::string& message, RangeHint hint)
      : FormatError(message), hint_(std::move(hint)) {}
  const std::vector<Region>& regions() const { return hint_.regions; }
  const RangeHint& hint() const { return hint_; }

 private:
  RangeHint hint_;
};

// The refusal for separate regions: each region listed, and the --range
// that signs the first, its trailer's place given (`signed_end` is where
// the first region's signed image ends).
std::string RegionsMessage(const std::vector<Region>& regions, const SelectionRules& rules,
                           std::uint64_t signed_end);

// The data's runs in address order with overlaps cut away, so that no two
// share an address. Overlapping runs must hold the same bytes: raises
// OverlapError naming the first address where they differ.
std::vector<Run> DisjointRuns(const SparseImage& data);

// Groups of runs whose gaps are at most `max_gap` bytes.
std::vector<Region> Regions(const std::vector<Run>& disjoint, std::uint64_t max_gap);

// From the lowest to the highest address of the data inside the range (or
// of all data, when it forms one region). Raises RegionsError for data in
// several regions without a range, FormatError for a range without data.
Region SelectImage(const std::vector<Run>& disjoint, const SelectionRules& rules);

// "0x" and eight hex digits (more for addresses past 4 GiB).
std::string HexAddress(std::uint64_t address);

}  // namespace binsign::formats
