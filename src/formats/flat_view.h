// The image as the signer sees it: a flat file from the selected region's
// lowest address, with the gaps between runs reading as the fill byte. It
// is an ImageFile, so the signing sequence that signs a .bin on disk signs
// it, byte for byte; its writes are kept in memory beside the load file's
// bytes and never copy the image.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image_selection.h"
#include "formats/load_file.h"
#include "signer/image_file.h"

namespace binsign::formats {

class FlatView final : public ImageFile {
 public:
  // `disjoint` (from DisjointRuns) must outlive the view, as must `data`.
  FlatView(const SparseImage& data, const std::vector<Run>& disjoint, const Region& image,
           std::uint8_t fill);

  std::uint64_t base() const { return base_; }
  // Where the view was written to, as offsets from the base, in order.
  const std::vector<Region>& written() const { return written_; }
  // The offsets that hold data or were written, merged, in order: what a
  // text format writes; the gaps between them stay gaps.
  std::vector<Region> Occupied() const;

  std::uint64_t Size() override { return length_; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  bool Truncate(std::uint64_t length) override;
  bool Sync() override { return true; }
  std::string LastFailure() const override { return {}; }

 private:
  struct Write {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };

  const SparseImage& data_;
  std::vector<Run> runs_;  // the disjoint runs inside the image
  std::uint64_t base_;
  std::uint8_t fill_;
  std::uint64_t length_;
  // Bytes from here on were cut off once and read as zeros where nothing
  // was written since, as a truncated and re-extended file's do.
  std::uint64_t kept_;
  std::vector<Write> writes_;
  std::vector<Region> written_;
};

}  // namespace binsign::formats
