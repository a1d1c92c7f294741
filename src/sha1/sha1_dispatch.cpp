// Chooses the compression backend once per process. The build defines
// BINSIGN_HAVE_<BACKEND> for each backend it compiles in (src/CMakeLists.txt
// is the one place that decides); this file asks the CPU whether it can run
// them.
#include "sha1/sha1.h"
#include "sha1/x86_features.h"

#if BINSIGN_HAVE_SHANI || BINSIGN_HAVE_SSSE3 || BINSIGN_HAVE_AVX2
#include <cpuid.h>
#endif
#if BINSIGN_HAVE_ARMV8
#include <sys/auxv.h>
#endif

namespace binsign::sha1 {
namespace {

#if BINSIGN_HAVE_SHANI || BINSIGN_HAVE_SSSE3 || BINSIGN_HAVE_AVX2
// The words the features are decided from; XGETBV only where CPUID's
// OSXSAVE bit allows it (it faults otherwise).
X86Features QueryX86() {
  X86CpuWords words;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return {};
  words.leaf1_ecx = ecx;
  if ((ecx & (1U << 27)) != 0) {
    unsigned xcr0_low = 0, xcr0_high = 0;
    asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    words.xcr0 = xcr0_low;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    words.has_leaf7 = true;
    words.leaf7_ebx = ebx;
  }
  return X86FeaturesFrom(words);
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
