/*
 * Presents a region of a sparse image as a flat file that can be read, written and cut without
 * touching the load file's bytes. A read is built in layers: fill, zeros past a cut, the runs'
 * data, then the writes in the order they were made. WriteAt and Truncate only change the lengths
 * and the lists of writes, and Occupied works out from the same state which offsets hold
 * something.
 */
#include "formats/flat_view.h"

#include <algorithm>
#include <cstring>

namespace binsign::formats {

// Clips each run to the image and moves its data offset by as much as its start. With an image
// from 0x1000, a run at 0xFF0 of 0x20 bytes and offset 0 becomes address 0x1000, offset 0x10, size
// 0x10.
FlatView::FlatView(const SparseImage& data, const std::vector<Run>& disjoint, const Region& image,
                   std::uint8_t fill)
    : data_(data), base_(image.start), fill_(fill), length_(image.size()), kept_(image.size()) {
  for (const Run& run : disjoint) {
    const std::uint64_t start = std::max(run.address, image.start);
    const std::uint64_t end = std::min(run.end(), image.end);
    if (start >= end) continue;
    runs_.push_back({start, run.offset + (start - run.address), end - start});
  }
}

std::vector<Region> FlatView::Occupied() const {
  std::vector<Region> pieces;
  const std::uint64_t kept = std::min(kept_, length_);
  for (const Run& run : runs_) {
    const std::uint64_t start = run.address - base_;
    const std::uint64_t end = std::min(run.end() - base_, kept);
    if (start < end) pieces.push_back({start, end});
  }
  for (const Region& region : written_) {
    if (region.start < region.end) pieces.push_back(region);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Region& a, const Region& b) { return a.start < b.start; });
  std::vector<Region> merged;
  for (const Region& piece : pieces) {
    // Pieces that merely touch are joined as well, so a trailer written right after the data does
    // not become a piece of its own.
    if (!merged.empty() && piece.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, piece.end);
    } else {
      merged.push_back(piece);
    }
  }
  return merged;
}

std::size_t FlatView::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= length_) return 0;
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset)));
  const std::uint64_t end = offset + out.size();
  // The data that is still there, over the fill; zeros past a cut.
  const std::uint64_t kept_end = std::min(end, std::max(kept_, offset));
  // With kept_ at 100, a read of 90 to 120 gets 10 fill bytes and 20 zeros. A read that starts
  // past kept_ gets no fill at all.
  std::memset(out.data(), fill_, static_cast<std::size_t>(kept_end - offset));
  std::memset(out.data() + (kept_end - offset), 0, static_cast<std::size_t>(end - kept_end));
  const std::uint64_t first = base_ + offset;
  const std::uint64_t last = base_ + kept_end;
  auto run = std::upper_bound(runs_.begin(), runs_.end(), first,
                              [](std::uint64_t a, const Run& r) { return a < r.address; });
  // The search finds the first run that starts after the read does; the one before it may still
  // reach into the read. This relies on the runs being sorted and disjoint.
  if (run != runs_.begin()) --run;
  for (; run != runs_.end() && run->address < last; ++run) {
    const std::uint64_t start = std::max(run->address, first);
    const std::uint64_t stop = std::min(run->end(), last);
    if (start >= stop) continue;
    std::memcpy(out.data() + (start - first), data_.Bytes(*run).data() + (start - run->address),
                static_cast<std::size_t>(stop - start));
  }
  // Replayed oldest first, so where writes overlap the latest wins.
  for (const Write& write : writes_) {
    const std::uint64_t start = std::max(write.offset, offset);
    const std::uint64_t stop = std::min(write.offset + write.bytes.size(), end);
    if (start >= stop) continue;
    std::memcpy(out.data() + (start - offset), write.bytes.data() + (start - write.offset),
                static_cast<std::size_t>(stop - start));
  }
  return out.size();
}

bool FlatView::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (data.empty()) return true;
  // kept_ does not grow with length_, so a gap left by a write past the end reads as zeros, not as
  // fill.
  kept_ = std::min(kept_, length_);
  writes_.push_back({offset, {data.begin(), data.end()}});
  written_.push_back({offset, offset + data.size()});
  length_ = std::max(length_, offset + data.size());
  return true;
}

bool FlatView::Truncate(std::uint64_t length) {
  // Lengthening leaves kept_ where it was, so the added bytes read as zeros.
  kept_ = std::min({kept_, length_, length});
  length_ = length;
  // Writes are trimmed for good; otherwise a later extension would bring the cut bytes back.
  for (Write& write : writes_) {
    if (write.offset >= length) {
      write.bytes.clear();
    } else if (write.offset + write.bytes.size() > length) {
      write.bytes.resize(static_cast<std::size_t>(length - write.offset));
    }
  }
  // A region wholly past the cut becomes empty but stays in the list: 120 to 130 cut at 100
  // becomes 100 to 100, which Occupied skips.
  for (Region& region : written_) {
    region.end = std::min(region.end, length);
    region.start = std::min(region.start, region.end);
  }
  return true;
}

}  // namespace binsign::formats
