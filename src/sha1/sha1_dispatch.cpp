// Chooses the compression backend once per process. The build defines
// BINSIGN_HAVE_<BACKEND> for each backend it compiles in (src/CMakeLists.txt
// is the one place that decides); this file asks the CPU whether it can run
// them.
#include "sha1/sha1.h"

#if BINSIGN_HAVE_SHANI || BINSIGN_HAVE_SSSE3
#include <cpuid.h>
#endif
#if BINSIGN_HAVE_ARMV8
#include <sys/auxv.h>
#endif

namespace binsign::sha1 {
namespace {

#if BINSIGN_HAVE_SHANI || BINSIGN_HAVE_SSSE3
struct X86Features {
  bool ssse3 = false;
  bool sse41 = false;
  bool sha = false;
};

X86Features QueryX86() {
  X86Features features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.ssse3 = (ecx & (1U << 9)) != 0;
  features.sse41 = (ecx & (1U << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    features.sha = (ebx & (1U << 29)) != 0;
  }
  return features;
}

const X86Features& X86() {
  static const X86Features features = QueryX86();
  return features;
}
#endif

#if BINSIGN_HAVE_ARMV8
bool ArmHasSha1() {
  // HWCAP_SHA1 (bit 5 of AT_HWCAP) on Linux arm64.
  static const bool sha1 = (::getauxval(AT_HWCAP) & (1UL << 5)) != 0;
  return sha1;
}
#endif

}  // namespace

BlocksFunction BlocksFor(Backend backend) {
  switch (backend) {
    case Backend::kPortable:
      return &Sha1BlocksPortable;
    case Backend::kSsse3:
#if BINSIGN_HAVE_SSSE3
      return &Sha1BlocksSsse3;
#else
      return nullptr;
#endif
    case Backend::kShaNi:
#if BINSIGN_HAVE_SHANI
      return &Sha1BlocksShaNi;
#else
      return nullptr;
#endif
    case Backend::kArmV8:
#if BINSIGN_HAVE_ARMV8
      return &Sha1BlocksArmV8;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

bool BackendAvailable(Backend backend) {
  if (BlocksFor(backend) == nullptr) return false;
  switch (backend) {
    case Backend::kPortable:
      return true;
    case Backend::kSsse3:
#if BINSIGN_HAVE_SSSE3
      return X86().ssse3;
#else
      return false;
#endif
    case Backend::kShaNi:
#if BINSIGN_HAVE_SHANI
      return X86().ssse3 && X86().sse41 && X86().sha;
#else
      return false;
#endif
    case Backend::kArmV8:
#if BINSIGN_HAVE_ARMV8
      return ArmHasSha1();
#else
      return false;
#endif
  }
  return false;
}

std::string_view BackendName(Backend backend) {
  switch (backend) {
    case Backend::kPortable:
      return "portable";
    case Backend::kSsse3:
      return "ssse3";
    case Backend::kShaNi:
      return "sha-ni";
    case Backend::kArmV8:
      return "armv8-sha1";
  }
  return "unknown";
}

Backend ActiveBackend() {
  // Fastest first.
  static const Backend active = [] {
    for (const Backend backend : {Backend::kShaNi, Backend::kArmV8, Backend::kSsse3}) {
      if (BackendAvailable(backend)) return backend;
    }
    return Backend::kPortable;
  }();
  return active;
}

void Sha1Block(DigestState& state, std::span<const std::uint8_t, kBlockSize> block) {
  BlocksFor(ActiveBackend())(state, block.data(), 1);
}

}  // namespace binsign::sha1
