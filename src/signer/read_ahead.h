// Reading a range of the image front to back for the digest, with the reads
// overlapped with the hashing when the range is large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "sha1/read_chunk.h"
#include "signer/image_file.h"

namespace binsign {

// Ranges of this many bytes or more are read by a second thread while the
// calling thread hashes. Below it, starting the thread costs more than the
// overlap saves (see the README's performance section for how it was
// chosen).
inline constexpr std::uint64_t kReadAheadThreshold = std::uint64_t{32} << 20;
// The reading thread stays at most this many chunks ahead.
inline constexpr std::size_t kReadAheadChunks = 4;

using ChunkConsumer = std::function<void(std::span<const std::uint8_t>)>;

// Hands the image's bytes from `begin` to `end` to `consume`, in order, in
// chunks of at most kReadChunkSize bytes, with a fixed amount of memory
// whatever the range's length. A range of `threshold` bytes or more is read
// ahead by a second thread into a ring of kReadAheadChunks buffers, unless
// the process already runs a reading thread for every two cores (threads
// signing side by side). An image held in memory is handed over in place,
// without a copy.
//
// Raises an "EInOutError" ToolError when a read fails or the file ends
// before `end`, and passes on whatever `consume` raises. The reading thread
// has always ended when this function returns or raises.
// `chunk_size` may be larger for consumers that hand each chunk on to
// another thread, so that handing over costs little per byte.
void ReadImageRange(ImageFile& image, std::uint64_t begin, std::uint64_t end,
                    const ChunkConsumer& consume, std::uint64_t threshold = kReadAheadThreshold,
                    std::size_t chunk_size = sha1::kReadChunkSize);

}  // namespace binsign
