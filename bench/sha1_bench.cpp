// Throughput of each SHA-1 backend's block function, from one block to
// 16 MiB, in one process so the figures compare directly.
#include <benchmark/benchmark.h>

#include <vector>

#include "sha1/sha1.h"
#include "sha1/sha1_stream.h"

namespace {

using binsign::sha1::Backend;

void BlocksThroughput(benchmark::State& state, Backend backend) {
  if (!binsign::sha1::BackendAvailable(backend) || binsign::sha1::BlocksFor(backend) == nullptr) {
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

void StreamWithPadding(benchmark::State& state, Backend backend) {
  if (!binsign::sha1::BackendAvailable(backend) || binsign::sha1::BlocksFor(backend) == nullptr) {
    state.SkipWithError("backend not available");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data(size, 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(binsign::sha1::Sha1Of(data, backend));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

BENCHMARK_CAPTURE(BlocksThroughput, portable, Backend::kPortable)
    ->RangeMultiplier(16)
    ->Range(64, 16 << 20);
BENCHMARK_CAPTURE(BlocksThroughput, sha_ni, Backend::kShaNi)
    ->RangeMultiplier(16)
    ->Range(64, 16 << 20);
BENCHMARK_CAPTURE(StreamWithPadding, portable, Backend::kPortable)->Arg(100)->Arg(4096);
BENCHMARK_CAPTURE(StreamWithPadding, sha_ni, Backend::kShaNi)->Arg(100)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
