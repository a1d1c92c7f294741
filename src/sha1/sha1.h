// SHA-1 (FIPS 180-4): the chaining state, the compression of whole blocks and
// the backends that provide it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace binsign::sha1 {

inline constexpr std::size_t kBlockSize = 64;
inline constexpr std::size_t kDigestSize = 20;

using Digest = std::array<std::uint8_t, kDigestSize>;

// The chaining value H0..H4. After a digest is finished it holds the digest,
// H0 first.
struct DigestState {
  std::uint32_t H0 = 0;
  std::uint32_t H1 = 0;
  std::uint32_t H2 = 0;
  std::uint32_t H3 = 0;
  std::uint32_t H4 = 0;

  friend bool operator==(const DigestState&, const DigestState&) = default;
};

constexpr std::uint32_t Rol32(std::uint32_t value, unsigned count) {
  return (value << (count & 31U)) | (value >> ((32U - count) & 31U));
}

// Sets the state to the initial hash value of FIPS 180-4, section 5.3.1.
void Sha1Init(DigestState& state);

// The one seam between the padding driver and the backends: compress
// `blocks` consecutive 64-byte blocks starting at `data` (any alignment).
using BlocksFunction = void (*)(DigestState& state, const std::uint8_t* data, std::size_t blocks);

// Every backend, whether or not this build or this CPU has it.
enum class Backend { kPortable, kSsse3, kShaNi, kArmV8, kAvx2 };
inline constexpr Backend kAllBackends[] = {Backend::kPortable, Backend::kSsse3, Backend::kShaNi,
                                           Backend::kArmV8, Backend::kAvx2};

// Whether the running CPU can execute the backend.
bool BackendAvailable(Backend backend);
// The backend's compression function, or nullptr when the build lacks it.
BlocksFunction BlocksFor(Backend backend);
std::string_view BackendName(Backend backend);
// The fastest backend this build has and this CPU can run, decided once per
// process.
Backend ActiveBackend();

// Compresses one block with the active backend; the caller's bytes are not
// changed.
void Sha1Block(DigestState& state, std::span<const std::uint8_t, kBlockSize> block);

// The standard 20-byte digest string: each word most significant byte first.
Digest DigestBytes(const DigestState& state);

// Implementations, declared here so that the dispatcher and the tests can
// name them directly.
void Sha1BlocksPortable(DigestState& state, const std::uint8_t* data, std::size_t blocks);
void Sha1BlocksSsse3(DigestState& state, const std::uint8_t* data, std::size_t blocks);
void Sha1BlocksAvx2(DigestState& state, const std::uint8_t* data, std::size_t blocks);
void Sha1BlocksShaNi(DigestState& state, const std::uint8_t* data, std::size_t blocks);
void Sha1BlocksArmV8(DigestState& state, const std::uint8_t* data, std::size_t blocks);

}  // namespace binsign::sha1
