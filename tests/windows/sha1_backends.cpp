// Test helper for the Windows runs: every SHA-1 backend the build has and
// the CPU can run, against the portable one, over every block count up to
// 40 and every misalignment, with the stack misaligned by each multiple of
// 8 bytes below 32 (a backend's 32-byte spills must not need an aligned
// stack). Prints "NAME ok" or "NAME FAILED" a line; exits 1 on any failure.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "sha1/sha1.h"

namespace {

using binsign::sha1::Backend;
using binsign::sha1::DigestState;

bool Agrees(binsign::sha1::BlocksFunction blocks, const std::vector<std::uint8_t>& data) {
  for (std::size_t misalignment = 0; misalignment < 64; ++misalignment) {
    for (std::size_t count = 0; count <= 40; ++count) {
      DigestState expected;
      DigestState tested;
      binsign::sha1::Sha1Init(expected);
      binsign::sha1::Sha1Init(tested);
      binsign::sha1::Sha1BlocksPortable(expected, data.data() + misalignment, count);
      blocks(tested, data.data() + misalignment, count);
      if (!(expected == tested)) return false;
    }
  }
  return true;
}

// Runs the check below a stack frame of `depth` extra bytes.
[[gnu::noinline]] bool AgreesAtDepth(binsign::sha1::BlocksFunction blocks,
                                     const std::vector<std::uint8_t>& data, int depth) {
  volatile char pad[32];
  std::memset(const_cast<char*>(pad), depth, sizeof pad);
  auto* frame = static_cast<char*>(__builtin_alloca(static_cast<std::size_t>(depth)));
  frame[0] = pad[0];
  return Agrees(blocks, data) && frame[0] == pad[0];
}

}  // namespace

int main() {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(64 * 40 + 64);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  int status = 0;
  for (const Backend backend : binsign::sha1::kAllBackends) {
    const binsign::sha1::BlocksFunction blocks = binsign::sha1::BlocksFor(backend);
    if (blocks == nullptr || !binsign::sha1::BackendAvailable(backend)) continue;
    bool ok = true;
    for (int depth = 8; depth <= 32; depth += 8) ok = ok && AgreesAtDepth(blocks, data, depth);
    std::printf("%s %s\n", std::string(binsign::sha1::BackendName(backend)).c_str(),
                ok ? "ok" : "FAILED");
    if (!ok) status = 1;
  }
  return status;
}
