// Chooses the compression backend once per process.
#include "sha1/sha1.h"

// The build defines BINSIGN_HAVE_<BACKEND> for each backend it compiles in.
#if BINSIGN_HAVE_SHANI
#include <cpuid.h>
#endif

namespace binsign::sha1 {
namespace {

bool CpuHasShaExtensions() {
#if BINSIGN_HAVE_SHANI
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1U << 9)) != 0;
  const bool sse41 = (ecx & (1U << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1U << 29)) != 0;
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

}  // namespace

bool BackendAvailable(Backend backend) {
  switch (backend) {
    case Backend::kPortable:
      return true;
    case Backend::kShaNi: {
      static const bool available = CpuHasShaExtensions();
      return available;
    }
  }
  return false;
}

BlocksFunction BlocksFor(Backend backend) {
  switch (backend) {
    case Backend::kPortable:
      return &Sha1BlocksPortable;
    case Backend::kShaNi:
#if BINSIGN_HAVE_SHANI
      return &Sha1BlocksShaNi;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

std::string_view BackendName(Backend backend) {
  switch (backend) {
    case Backend::kPortable:
      return "portable";
    case Backend::kShaNi:
      return "sha-ni";
  }
  return "unknown";
}

Backend ActiveBackend() {
  static const Backend active =
      BackendAvailable(Backend::kShaNi) ? Backend::kShaNi : Backend::kPortable;
  return active;
}

void Sha1Block(DigestState& state, std::span<const std::uint8_t, kBlockSize> block) {
  BlocksFor(ActiveBackend())(state, block.data(), 1);
}

}  // namespace binsign::sha1
