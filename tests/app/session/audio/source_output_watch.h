#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zelvo::testing {

// Counts the recording streams (source outputs) of a sound server from the
// server's own change events, so a test can wait for a count without
// polling. Its own connection records nothing.
class SourceOutputWatch {
public:
  // Connects to `server` (a PulseAudio server string; nothing: $PULSE_SERVER
  // or the default one); connected() tells whether that worked.
  explicit SourceOutputWatch(const std::optional<std::string>& server = std::nullopt);
  ~SourceOutputWatch();
  SourceOutputWatch(const SourceOutputWatch&) = delete;
  SourceOutputWatch& operator=(const SourceOutputWatch&) = delete;

  bool connected() const;
  // The count now, or -1 when the server cannot be asked.
  int count();
  // Waits until the server has `count` recording streams; false when that
  // did not happen within `limit` (a guard against a hang, not a timing).
  bool await(int count, std::chrono::milliseconds limit = std::chrono::seconds(15));

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace zelvo::testing
