#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zelvo::testing {

// Counts the recording streams (source outputs) of a sound server from the
// server's own change events, so a test can wait for a count without
// polling. Its connection, which records nothing, is held by a program of
// its own (source_output_counter.cpp says why).
class SourceOutputWatch {
public:
  // Connects to `server` (a PulseAudio server string; nothing: $PULSE_SERVER
  // or the default one); connected() tells whether that worked.
  explicit SourceOutputWatch(const std::optional<std::string>& server = std::nullopt);
  ~SourceOutputWatch();
  SourceOutputWatch(const SourceOutputWatch&) = delete;
  SourceOutputWatch& operator=(const SourceOutputWatch&) = delete;

  bool connected() const;
  // The latest count the server told (the one when this was made, or after
  // its latest change), or -1 when it cannot be asked.
  int count();
  // Waits until the server has `count` recording streams; false when that
  // did not happen within `limit` (a guard against a hang, not a timing).
  bool await(int count, std::chrono::milliseconds limit = std::chrono::seconds(15));

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace zelvo::testing
