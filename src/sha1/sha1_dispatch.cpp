// Chooses the compression backend once per process. The build defines
// BINSIGN_HAVE_<BACKEND> for each backend it compiles in (src/CMakeLists.txt
// is the one place that decides); this file asks the CPU whether it can run
// them.
#include "sha1/sha1.h"

#if BINSIGN_HAVE_SHANI || BINSIGN_HAVE_SSSE3 || BINSIGN_HAVE_AVX2
#include <cpuid.h>
#endif
#if BINSIGN_HAVE_ARMV8
#include <sys/auxv.h>
#endif

namespace binsign::sha1 {
namespace {

#if BINSIGN_HAVE_SHANI || BINSIGN_HAVE_SSSE3 || BINSIGN_HAVE_AVX2
struct X86Features {
  bool ssse3 = false;
  bool sse41 = false;
  bool sha = false;
  // AVX2, BMI1 and BMI2, and an operating system that saves the AVX state
  // (the 256-bit registers) across context switches.
  bool avx2_bmi2 = false;
};

// Whether the operating system has enabled saving the SSE and AVX state
// (XCR0 bits 1 and 2), read with xgetbv, which CPUID's OSXSAVE bit allows.
bool OsSavesAvxState() {
  unsigned eax = 0, edx = 0;
  asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (eax & 6U) == 6U;
}

X86Features QueryX86() {
  X86Features features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.ssse3 = (ecx & (1U << 9)) != 0;
  features.sse41 = (ecx & (1U << 19)) != 0;
  const bool osxsave = (ecx & (1U << 27)) != 0;
  const bool avx = (ecx & (1U << 28)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    features.sha = (ebx & (1U << 29)) != 0;
    const bool avx2 = (ebx & (1U << 5)) != 0;
    const bool bmi1 = (ebx & (1U << 3)) != 0;
    const bool bmi2 = (ebx & (1U << 8)) != 0;
    features.avx2_bmi2 = osxsave && avx && avx2 && bmi1 && bmi2 && OsSavesAvxState();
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

bool Always() { return true; }

// The backends this build has, fastest first, each with the check that the
// CPU can run it.
struct Entry {
  Backend backend;
  BlocksFunction blocks;
  bool (*cpu_can_run)();
};

constexpr Entry kBuilt[] = {
#if BINSIGN_HAVE_SHANI
    {Backend::kShaNi, &Sha1BlocksShaNi, [] { return X86().ssse3 && X86().sse41 && X86().sha; }},
#endif
#if BINSIGN_HAVE_ARMV8
    {Backend::kArmV8, &Sha1BlocksArmV8, &ArmHasSha1},
#endif
#if BINSIGN_HAVE_AVX2
    {Backend::kAvx2, &Sha1BlocksAvx2, [] { return X86().avx2_bmi2; }},
#endif
#if BINSIGN_HAVE_SSSE3
    {Backend::kSsse3, &Sha1BlocksSsse3, [] { return X86().ssse3; }},
#endif
    {Backend::kPortable, &Sha1BlocksPortable, &Always},
};

const Entry* Find(Backend backend) {
  for (const Entry& entry : kBuilt) {
    if (entry.backend == backend) return &entry;
  }
  return nullptr;
}

}  // namespace

BlocksFunction BlocksFor(Backend backend) {
  const Entry* entry = Find(backend);
  return entry != nullptr ? entry->blocks : nullptr;
}

bool BackendAvailable(Backend backend) {
  const Entry* entry = Find(backend);
  return entry != nullptr && entry->cpu_can_run();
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
    case Backend::kAvx2:
      return "avx2-bmi2";
  }
  return "unknown";
}

Backend ActiveBackend() {
  static const Backend active = [] {
    for (const Entry& entry : kBuilt) {
      if (entry.cpu_can_run()) return entry.backend;
    }
    return Backend::kPortable;
  }();
  return active;
}

void Sha1Block(DigestState& state, std::span<const std::uint8_t, kBlockSize> block) {
  BlocksFor(ActiveBackend())(state, block.data(), 1);
}

}  // namespace binsign::sha1
