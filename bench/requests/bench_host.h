#pragma once

#include "app/host/host_controller.h"
#include "core/link/client_link.h"
#include "core/protocol/serial_queue.h"
#include "tests/support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::bench {

// A client on loopback that behaves as the phone does: it acknowledges
// every geometry and every video frame, and keeps the newest control
// message of each kind and the times its pongs came.
class Phone {
public:
  using Clock = std::chrono::steady_clock;
  Phone(std::uint16_t port, const Ed25519PrivateKey& key, const std::string& fingerprint);
  ~Phone();

  // Any thread.
  void send(ControlMessage message);
  void send(WireMessage message);
  // Sends a ping; its pong's value.
  std::uint64_t ping();
  // When the pong came, if it has.
  std::optional<Clock::time_point> pongAt(std::uint64_t value);
  // The geometry revision last acknowledged; 0 before the first.
  std::uint64_t revision() const { return revision_; }
  std::size_t videoFrames() const { return videoFrames_; }
  // Why the link ended, once it has ("none" for an orderly end).
  std::optional<std::string> closed();

  // The last message of a kind, if one came; cheap enough to ask for at
  // every turn of the event loop.
  template <typename Case>
  std::optional<Case> last() {
    std::lock_guard lock(mutex_);
    for (const auto& [kind, message] : lastOfKind_) {
      if (const auto* found = std::get_if<Case>(&message)) return *found;
    }
    return std::nullopt;
  }

private:
  void receive(WireMessage message);

  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("bench.phone");
  std::shared_ptr<ClientLink> link_;
  std::mutex mutex_;
  // The newest message of each kind, which is all the checks ask for: a
  // record that grows with the burst would count as memory the host kept.
  std::map<std::size_t, ControlMessage> lastOfKind_;
  std::map<std::uint64_t, Clock::time_point> pongs_;
  std::optional<std::string> closed_;
  std::atomic<std::uint64_t> nextPing_{1};
  std::atomic<std::uint64_t> revision_{0};
  std::atomic<std::size_t> videoFrames_{0};
};

// The controller as the application makes it, on the system's real
// services (the X server in $DISPLAY, the sound server, the installed
// applications), with its trust file, settings and received files kept
// apart, and a trusted client connected that has said hello and streams.
struct BenchHost {
  TempFolder folder;
  std::shared_ptr<MainScheduler> scheduler;
  Ed25519PrivateKey clientKey = Ed25519PrivateKey::generate();
  std::unique_ptr<HostController> controller;
  std::unique_ptr<Phone> phone;

  // `control`: the user allows control.
  bool make(bool control);
  ~BenchHost();

  // Runs the event loop until `done` holds; false after `limit`.
  static bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));
};

}  // namespace zelvo::bench
