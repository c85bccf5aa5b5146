#pragma once

#include <cstdint>
#include <optional>

namespace zelvo {

// Retry delays that double from `base` up to `cap`, for at most `maxAttempts`
// attempts. A value; used on its owner's queue.
class Backoff {
public:
  Backoff(std::int64_t maxAttempts, double base, double cap) : maxAttempts_(maxAttempts), base_(base), cap_(cap) {}

  // jitter * min(base * 2^attempt, cap) in seconds, then the next attempt;
  // nothing once maxAttempts delays were given.
  std::optional<double> next(double jitter);
  void reset() { attempt_ = 0; }

  std::int64_t attempt() const { return attempt_; }
  std::int64_t maxAttempts() const { return maxAttempts_; }
  double base() const { return base_; }
  double cap() const { return cap_; }

private:
  std::int64_t maxAttempts_;
  double base_;
  double cap_;
  std::int64_t attempt_ = 0;
};

}  // namespace zelvo
