// Waiting, for a bounded time, for other processes that hold an image.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace binsign {

inline constexpr std::chrono::milliseconds kDefaultLockWait{60'000};

struct LockWait {
  std::chrono::milliseconds limit = kDefaultLockWait;  // whole seconds
  // Receives a line for standard error (without its line end): once a wait
  // has lasted a second, and when the file system has no locks.
  std::function<void(const std::string&)> notice;
};

enum class Attempt { kTaken, kBusy, kFailed };

// Calls `attempt` until it answers other than kBusy or `wait.limit` has
// passed, pausing a little between calls; says once, after a second, that
// it is waiting for the process that holds `path`. Returns the last answer.
Attempt RetryWhileBusy(const LockWait& wait, const std::string& path,
                       const std::function<Attempt()>& attempt);

// The reason given when the limit passed, in whole seconds.
std::string StillHeldProblem(const LockWait& wait);

}  // namespace binsign
