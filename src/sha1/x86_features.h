// Which x86 SHA-1 backends a CPU can run, decided from the words CPUID and
// XGETBV report: a pure function, so that every combination can be tested
// whatever the machine that runs the tests.
#pragma once

#include <cstdint>

namespace binsign::sha1 {

struct X86CpuWords {
  std::uint32_t leaf1_ecx = 0;  // CPUID leaf 1
  bool has_leaf7 = false;       // CPUID reaches leaf 7
  std::uint32_t leaf7_ebx = 0;  // CPUID leaf 7, subleaf 0
  std::uint32_t xcr0 = 0;       // XGETBV(0), read only where OSXSAVE allows
};

struct X86Features {
  bool ssse3 = false;
  bool sse41 = false;
  bool sha = false;
  // AVX2, BMI1 and BMI2, and an operating system that saves the AVX state
  // (the 256-bit registers) across context switches.
  bool avx2_bmi2 = false;
};

constexpr X86Features X86FeaturesFrom(const X86CpuWords& words) {
  const auto bit = [](std::uint32_t word, int n) { return (word >> n & 1U) != 0; };
  X86Features features;
  features.ssse3 = bit(words.leaf1_ecx, 9);
  features.sse41 = bit(words.leaf1_ecx, 19);
  const bool osxsave = bit(words.leaf1_ecx, 27);
  const bool avx = bit(words.leaf1_ecx, 28);
  if (words.has_leaf7) {
    features.sha = bit(words.leaf7_ebx, 29);
    // XCR0 bits 1 and 2: the operating system saves the SSE and AVX state.
    const bool os_saves_avx = osxsave && (words.xcr0 & 6U) == 6U;
    features.avx2_bmi2 = avx && os_saves_avx && bit(words.leaf7_ebx, 5) &&
                         bit(words.leaf7_ebx, 3) && bit(words.leaf7_ebx, 8);
  }
  return features;
}

}  // namespace binsign::sha1
