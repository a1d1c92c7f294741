// Writing a signed image out: the signed region from the flat view, the
// data outside the range as it was read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/flat_view.h"
#include "formats/image_selection.h"
#include "formats/load_file.h"
#include "formats/record_writer.h"

namespace binsign::formats {

// A piece of the output: `view_offset` set for bytes of the signed image,
// else bytes of the load file's data at `address`.
struct Piece {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> view_offset;
  std::uint64_t data_offset = 0;
};

// The output's data in address order: the view's occupied bytes and, with
// a range, the data outside it. Raises FormatError when the signed image
// would grow into data outside the range.
std::vector<Piece> OutputPieces(const std::vector<Run>& disjoint,
                                const std::optional<Region>& range, FlatView& view);

// The address of the last byte the pieces hold.
std::uint64_t HighestAddress(const std::vector<Piece>& pieces);

void WritePieces(RecordWriter& writer, const std::vector<Piece>& pieces, const SparseImage& data,
                 FlatView& view);

}  // namespace binsign::formats
