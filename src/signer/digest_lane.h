// A second digest of the image fed from the same read as the trailer's
// SHA-1, each on its own core: a keyed image's SHA-256 costs no second pass
// over the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sha1/sha1_stream.h"
#include "signer/image_file.h"
#include "signer/layout.h"
#include "signer/read_ahead.h"

namespace binsign {

// Whatever takes the image's bytes besides the SHA-1, in order, in pieces.
class DigestLane {
 public:
  virtual ~DigestLane() = default;
  virtual void Update(std::span<const std::uint8_t> bytes) = 0;
};

// A range that large or larger is hashed by the two digests side by side,
// in chunks this large: each chunk is handed to the lane's thread and back,
// and with the 256 KiB chunks of one digest the handing over (a thread
// woken and put to sleep per chunk) made signing a 1 GiB image 1.5 times
// slower than without the lane; with 4 MiB it costs nothing measurable.
// bench/keyed_vs_unkeyed.sh measures it.
inline constexpr std::size_t kLaneChunkSize = std::size_t{4} << 20;

using LengthField = std::array<std::uint8_t, kTotalLengthSize>;

// Reads the image's first `sha1_end` bytes once, at least 36. `sha1` takes
// them with the length field replaced by `length_field` when one is given
// (as read otherwise); `lane` takes the first `lane_end` of them (36 to
// sha1_end) with the length field as zeros, on a second thread. Raises what
// the read or either digest raises; the lane's thread has ended by then.
void DigestWithLane(ImageFile& image, std::uint64_t sha1_end,
                    const std::optional<LengthField>& length_field, sha1::Sha1Stream& sha1,
                    DigestLane& lane, std::uint64_t lane_end,
                    std::uint64_t threshold = kReadAheadThreshold);

}  // namespace binsign
