/*
 * Decides which part of a load file's data is the image. DisjointRuns sorts the runs and removes
 * repeated bytes, and its result feeds both Regions, which groups runs across small gaps, and
 * SelectImage, which returns one region or throws. RegionsMessage words the case where several
 * regions are left and the user has to pick.
 */
#include "formats/image_selection.h"

#include <algorithm>
#include <cstdio>

#include "formats/format_error.h"
#include "signer/layout.h"

namespace binsign::formats {

std::string HexAddress(std::uint64_t address) {
  // Eight digits are the minimum, not the maximum: a 64-bit address takes up to 16, which with the
  // prefix and the terminator is 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

std::vector<Run> DisjointRuns(const SparseImage& data) {
  std::vector<Run> sorted = data.runs();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Run& a, const Run& b) { return a.address < b.address; });
  std::vector<Run> disjoint;
  disjoint.reserve(sorted.size());
  std::uint64_t covered = 0;  // the end of the data so far
  // The run that reaches `covered`. It starts no later than the current run, so it holds every
  // overlapping byte; the run just before might be a short one nested inside it. The pointer stays
  // valid because `sorted` is not changed in the loop.
  const Run* furthest = nullptr;
  for (const Run& run : sorted) {
    Run rest = run;
    if (furthest != nullptr && run.address < covered) {
      // The overlapping part must repeat what is there.
      const std::uint64_t overlap_end = std::min(covered, run.end());
      const auto before = data.Bytes(*furthest).subspan(run.address - furthest->address);
      const auto again = data.Bytes(run);
      for (std::uint64_t a = run.address; a < overlap_end; ++a) {
        if (before[a - run.address] != again[a - run.address]) {
          throw OverlapError("overlapping records with different bytes at " + HexAddress(a), a);
        }
      }
      // Only the new tail is kept. After a run 0x100 to 0x120, one from 0x110 to 0x130 is compared
      // over 0x10 bytes and goes on as 0x120 to 0x130; a run that adds nothing ends with size 0
      // and is dropped.
      const std::uint64_t skip = overlap_end - run.address;
      rest.address += skip;
      rest.offset += skip;
      rest.size -= skip;
    }
    if (rest.size > 0) disjoint.push_back(rest);
    if (run.end() > covered || furthest == nullptr) {
      covered = std::max(covered, run.end());
      furthest = &run;
    }
  }
  return disjoint;
}

std::vector<Region> Regions(const std::vector<Run>& disjoint, std::uint64_t max_gap) {
  std::vector<Region> regions;
  for (const Run& run : disjoint) {
    // Needs sorted, disjoint runs, or the subtraction would wrap. A gap of exactly max_gap still
    // joins: with 0x100, a region ending at 0x1000 takes in a run at 0x1100 but not one at 0x1101.
    if (!regions.empty() && run.address - regions.back().end <= max_gap) {
      regions.back().end = run.end();
    } else {
      regions.push_back({run.address, run.end()});
    }
  }
  return regions;
}

Region SelectImage(const std::vector<Run>& disjoint, const SelectionRules& rules) {
  if (rules.range) {
    // Starts inside out, so it stays empty unless some run meets the range. The result shrinks to
    // the data: range 0x1000:0x2000 over data at 0xF00 to 0x1100 and 0x1800 to 0x1900 gives 0x1000
    // to 0x1900. max_gap plays no part here.
    Region image{~std::uint64_t{0}, 0};
    for (const Run& run : disjoint) {
      const std::uint64_t start = std::max(run.address, rules.range->start);
      const std::uint64_t end = std::min(run.end(), rules.range->end);
      if (start >= end) continue;
      image.start = std::min(image.start, start);
      image.end = std::max(image.end, end);
    }
    if (image.start >= image.end) {
      throw FormatError("no data in the range " + HexAddress(rules.range->start) + ":" +
                        HexAddress(rules.range->end));
    }
    return image;
  }
  std::vector<Region> regions = Regions(disjoint, rules.max_gap);
  if (regions.empty()) throw FormatError("no data");
  if (regions.size() == 1) return regions.front();
  throw RegionsError(std::move(regions));
}

std::string RegionsMessage(const std::vector<Region>& regions, const SelectionRules& rules,
                           std::uint64_t signed_end) {
  std::string list = "data in " + std::to_string(regions.size()) + " separate regions (more than " +
                     std::to_string(rules.max_gap) + " bytes apart):";
  for (const Region& region : regions) {
    list += "\n  start " + HexAddress(region.start) + "  end " + HexAddress(region.end) +
            "  size " + std::to_string(region.size());
  }
  // `regions` must not be empty. `signed_end` is where the first region ends with its trailer, so
  // the suggested window has room for both.
  const Region& first = regions.front();
  list +=
      "\npick the image with --range START:END, the window it lies in with its 36-byte "
      "trailer; for the first region --range " +
      HexAddress(first.start) + ":" + HexAddress(signed_end) + " (the trailer at " +
      HexAddress(signed_end - kTrailerSize) + ":" + HexAddress(signed_end) +
      (rules.verifying ? "; the rest is not checked)" : "; the rest is copied unchanged)") +
      ", or allow larger gaps with --max-gap";
  return list;
}

}  // namespace binsign::formats
