/*
 * Splits the signed output into address-ordered pieces and feeds them to a record writer.
 * OutputPieces makes the list, HighestAddress finds the last byte's address in it, and WritePieces
 * fetches each piece from the flat view or from the data as read, depending on whether
 * `view_offset` is set.
 */
#include "formats/write_load_file.h"

#include <algorithm>

namespace binsign::formats {
namespace {

constexpr std::size_t kPieceChunk = 64 * 1024;

}  // namespace

std::vector<Piece> OutputPieces(const std::vector<Run>& disjoint,
                                const std::optional<Region>& range, FlatView& view) {
  std::vector<Piece> pieces;
  for (const Region& occupied : view.Occupied()) {
    pieces.push_back({view.base() + occupied.start, occupied.size(), occupied.start, 0});
  }
  if (range) {
    // The signed image lies inside the range (signing refuses one whose
    // trailer would end past END), so these parts never overlap it.
    for (const Run& run : disjoint) {
      // The parts of the run before and after the range.
      const Region parts[2] = {{run.address, std::min(run.end(), range->start)},
                               {std::max(run.address, range->end), run.end()}};
      // A run from 0x1000 to 0x5000 around a range from 0x2000 to 0x4000 leaves 0x1000 to 0x2000
      // and 0x4000 to 0x5000; the second part starts 0x3000 into the run's data.
      for (const Region& part : parts) {
        if (part.start >= part.end) continue;
        pieces.push_back(
            {part.start, part.size(), std::nullopt, run.offset + (part.start - run.address)});
      }
    }
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.address < b.address; });
  return pieces;
}

std::uint64_t HighestAddress(const std::vector<Piece>& pieces) {
  std::uint64_t highest = 0;
  // Pieces must not be empty: size 0 at address 0 would wrap to the highest 64-bit value.
  for (const Piece& piece : pieces) highest = std::max(highest, piece.address + piece.size - 1);
  return highest;
}

void WritePieces(RecordWriter& writer, const std::vector<Piece>& pieces, const SparseImage& data,
                 FlatView& view) {
  std::vector<std::uint8_t> chunk;
  for (const Piece& piece : pieces) {
    if (!piece.view_offset) {
      const Run run{piece.address, piece.data_offset, piece.size};
      writer.Data(piece.address, data.Bytes(run));
      continue;
    }
    // A piece of 150000 bytes goes out as 65536, 65536 and 18928.
    for (std::uint64_t done = 0; done < piece.size;) {
      chunk.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(kPieceChunk, piece.size - done)));
      view.ReadAt(*piece.view_offset + done, chunk);
      writer.Data(piece.address + done, chunk);
      done += chunk.size();
    }
  }
  writer.Finish();
}

}  // namespace binsign::formats
