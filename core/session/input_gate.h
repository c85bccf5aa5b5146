#pragma once

#include <cstdint>
#include <optional>

namespace zelvo {

// Whether client input is admitted: the client must have acknowledged the
// current geometry revision, the user at this computer must allow control,
// and every event must carry that revision and a sequence number above the
// last one accepted. A plain value, confined to the pipeline's queue.
struct InputGate {
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> acknowledgedRevision;
  std::optional<std::uint64_t> lastSequence;
  bool hostAllowsInput = false;

  InputGate() = default;
  explicit InputGate(std::uint64_t revision) : revision(revision) {}

  bool isOpen() const { return hostAllowsInput && acknowledgedRevision == revision; }

  // A new session at `value`: nothing acknowledged, no sequence; the allow
  // switch stays as it is.
  void restart(std::uint64_t value);

  // Raises the revision when `value` is larger; true when it did.
  bool advance(std::uint64_t value);

  // Records the acknowledgement when it names the current revision.
  void acknowledge(std::uint64_t value);

  // True (and the sequence recorded) when the gate is open, the event carries
  // the current revision and its sequence is above the last accepted one.
  bool accept(std::uint64_t eventRevision, std::uint64_t sequence);

  friend bool operator==(const InputGate&, const InputGate&) = default;
};

}  // namespace zelvo
