// Throughput of each SHA-1 backend's block function, from one block to
// 16 MiB, in one process so the figures compare directly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sha1/sha1.h"
#include "sha1/sha1_stream.h"

namespace {

using binsign::sha1::Backend;

// Times the bare block function: the digest state is set up once and carried from one iteration
// into the next, so neither initialisation nor padding is measured. The size must be a multiple of
// kBlockSize, since the division drops a partial block that SetBytesProcessed would still count.
void BlocksThroughput(benchmark::State& state, Backend backend) {
  if (!binsign::sha1::BackendAvailable(backend)) {
    state.SkipWithError("backend not available");
    return;
  }
  const auto blocks = binsign::sha1::BlocksFor(backend);
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data(size, 0x5A);
  binsign::sha1::DigestState digest;
  binsign::sha1::Sha1Init(digest);
  for (auto _ : state) {
    blocks(digest, data.data(), size / binsign::sha1::kBlockSize);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

// Times a complete digest per iteration, set-up and padding included, while only message bytes
// count towards the throughput. Padding therefore weighs most on short messages: 100 bytes hash as
// two 64-byte blocks, 4096 bytes as 65.
void StreamWithPadding(benchmark::State& state, Backend backend) {
  if (!binsign::sha1::BackendAvailable(backend)) {
    state.SkipWithError("backend not available");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data(size, 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(binsign::sha1::Sha1Of(data, backend));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

// Every backend by name ("BlocksThroughput/sha-ni/1048576"); those this
// build or CPU lacks report an error.
const bool kRegistered = [] {
  // Runs during static initialisation, so the benchmarks are registered before the main function
  // from BENCHMARK_MAIN looks for them.
  for (const Backend backend : binsign::sha1::kAllBackends) {
    const std::string name(binsign::sha1::BackendName(backend));
    benchmark::RegisterBenchmark(("BlocksThroughput/" + name).c_str(), BlocksThroughput, backend)
        ->RangeMultiplier(16)
        ->Range(64, 16 << 20);
    benchmark::RegisterBenchmark(("StreamWithPadding/" + name).c_str(), StreamWithPadding, backend)
        ->Arg(100)
        ->Arg(4096);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
