#include "signer/digest_lane.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace binsign {
namespace {

constexpr std::array<std::uint8_t, kTotalLengthSize> kZeroField{};

// The lane's thread: takes one chunk at a time from the reading thread and
// hands it back hashed, so that the chunk's buffer can be reused. Both
// sides wait on one atomic word (a futex), never on a lock.
class LaneThread {
 public:
  explicit LaneThread(DigestLane& lane) : lane_(lane), thread_([this] { Run(); }) {}
  ~LaneThread() {
    WaitIdle();
    state_.store(kStop, std::memory_order_release);
    state_.notify_one();
    thread_.join();
  }
  LaneThread(const LaneThread&) = delete;
  LaneThread& operator=(const LaneThread&) = delete;

  void Post(std::span<const std::uint8_t> chunk) {
    work_ = chunk;
    state_.store(kPosted, std::memory_order_release);
    state_.notify_one();
  }

  // Waits until the posted chunk is hashed; passes on what the lane raised.
  void Finish() {
    WaitIdle();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  static constexpr std::uint32_t kIdle = 0, kPosted = 1, kStop = 2;

  void WaitIdle() {
    while (state_.load(std::memory_order_acquire) == kPosted) {
      state_.wait(kPosted, std::memory_order_acquire);
    }
  }

  void Run() noexcept {
    for (;;) {
      std::uint32_t now = state_.load(std::memory_order_acquire);
      while (now == kIdle) {
        state_.wait(kIdle, std::memory_order_acquire);
        now = state_.load(std::memory_order_acquire);
      }
      if (now == kStop) return;
      if (!failure_) {
        try {
          lane_.Update(work_);
        } catch (...) {
          failure_ = std::current_exception();
        }
      }
      state_.store(kIdle, std::memory_order_release);
      state_.notify_one();
    }
  }

  DigestLane& lane_;
  std::span<const std::uint8_t> work_;
  std::exception_ptr failure_;
  std::atomic<std::uint32_t> state_{kIdle};
  std::thread thread_;  // last: it starts once everything above is ready
};

// Hands `chunk`, read at `offset`, to `take` with the length field's four
// bytes replaced by `field`.
template <typename Take>
void WithField(std::uint64_t offset, std::span<const std::uint8_t> chunk,
               std::span<const std::uint8_t, kTotalLengthSize> field, Take take) {
  const std::uint64_t end = offset + chunk.size();
  if (end <= kTotalLengthOffset || offset >= kMinimumContentLength) {
    take(chunk);
    return;
  }
  // The range starts at 0 and holds 36 bytes or more, so the first chunk
  // holds the whole field.
  take(chunk.first(static_cast<std::size_t>(kTotalLengthOffset - offset)));
  take(field);
  take(chunk.subspan(static_cast<std::size_t>(kMinimumContentLength - offset)));
}

}  // namespace

void DigestWithLane(ImageFile& image, std::uint64_t sha1_end,
                    const std::optional<LengthField>& length_field, sha1::Sha1Stream& sha1,
                    DigestLane& lane, std::uint64_t lane_end, std::uint64_t threshold) {
  std::optional<LaneThread> thread;
  if (lane_end >= threshold) thread.emplace(lane);
  std::uint64_t offset = 0;
  const auto update_sha1 = [&sha1](std::span<const std::uint8_t> bytes) { sha1.Update(bytes); };
  const auto update_lane = [&lane](std::span<const std::uint8_t> bytes) { lane.Update(bytes); };
  ReadImageRange(
      image, 0, sha1_end,
      [&](std::span<const std::uint8_t> chunk) {
        const std::span<const std::uint8_t> for_lane = chunk.first(static_cast<std::size_t>(
            std::min<std::uint64_t>(chunk.size(), lane_end > offset ? lane_end - offset : 0)));
        const bool holds_field = offset < kMinimumContentLength;
        if (thread && !holds_field && !for_lane.empty()) thread->Post(for_lane);
        if (length_field) {
          WithField(offset, chunk, *length_field, update_sha1);
        } else {
          sha1.Update(chunk);
        }
        if (!thread || holds_field) {
          WithField(offset, for_lane, kZeroField, update_lane);
        } else if (!for_lane.empty()) {
          thread->Finish();
        }
        offset += chunk.size();
      },
      threshold, thread ? kLaneChunkSize : sha1::kReadChunkSize);
  if (thread) thread->Finish();
}

}  // namespace binsign
