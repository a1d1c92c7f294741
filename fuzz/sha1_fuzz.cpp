// Streaming SHA-1 fed in pieces chosen by the input must equal the one-shot
// digest, and every backend this CPU has must agree with the portable one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sha1/sha1.h"
#include "sha1/sha1_stream.h"

using binsign::sha1::Backend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the piece sizes; the rest is the message.
  const std::uint8_t seed = data[0];
  const std::span<const std::uint8_t> message(data + 1, size - 1);

  const auto one_shot = binsign::sha1::Sha1Of(message, Backend::kPortable);
  for (const Backend backend : binsign::sha1::kAllBackends) {
    if (!binsign::sha1::BackendAvailable(backend)) continue;
    if (binsign::sha1::Sha1Of(message, backend) != one_shot) std::abort();
    binsign::sha1::Sha1Stream stream(backend);
    std::size_t offset = 0;
    unsigned state = seed + 1U;
    while (offset < message.size()) {
      state = state * 1103515245U + 12345U;
      const std::size_t piece = std::min<std::size_t>((state >> 16) % 130, message.size() - offset);
      stream.Update(message.subspan(offset, piece));
      offset += piece;
    }
    if (stream.Finish() != one_shot) std::abort();
  }
  return 0;
}
