/*
 * Polls a lock attempt with growing pauses until it is settled or the time limit is reached.
 */
#include "signer/lock_wait.h"

#include <algorithm>
#include <thread>

namespace binsign {

Attempt RetryWhileBusy(const LockWait& wait, const std::string& path,
                       const std::function<Attempt()>& attempt) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::chrono::milliseconds pause{1};
  bool said = false;
  for (;;) {
    const Attempt result = attempt();
    const Clock::duration waited = Clock::now() - start;
    // Checked after the attempt, so even a zero limit gets one try.
    if (result != Attempt::kBusy || waited >= wait.limit) return result;
    if (!said && waited >= std::chrono::seconds(1) && wait.notice) {
      wait.notice("waiting for another process that holds " + path);
      said = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait.limit - waited);
    // The cast drops fractions of a millisecond, so the extra one keeps the last sleep from being
    // zero and lets it reach the limit.
    std::this_thread::sleep_for(std::min(pause, left + std::chrono::milliseconds(1)));
    // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::string StillHeldProblem(const LockWait& wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count();
  return "still held by another process after " + std::to_string(seconds) + " s";
}

}  // namespace binsign
