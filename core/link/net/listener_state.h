#pragma once

#include <string>

namespace zelvo {

// What the host's TCP listener reports: accepting, failed for good (with
// the system's reason), or cancelled by its owner. A value nobody set is
// `setup` (not listening yet): only ready() claims to accept.
struct ListenerState {
  enum class Kind { setup, ready, failed, cancelled };
  Kind kind = Kind::setup;
  std::string reason;  // failed only

  static ListenerState ready() { return ListenerState{Kind::ready, {}}; }
  static ListenerState failed(std::string reason) { return ListenerState{Kind::failed, std::move(reason)}; }
  static ListenerState cancelled() { return ListenerState{Kind::cancelled, {}}; }

  // "setup", "ready", "failed(<reason>)", "cancelled", for log lines and
  // the user's "Couldn't start listening: " text.
  std::string text() const {
    switch (kind) {
      case Kind::setup:
        return "setup";
      case Kind::ready:
        return "ready";
      case Kind::failed:
        return "failed(" + reason + ")";
      case Kind::cancelled:
        return "cancelled";
    }
    return "cancelled";
  }
  bool operator==(const ListenerState&) const = default;
};

}  // namespace zelvo
