#pragma once

#include "core/link/client_link.h"
#include "core/link/link_error.h"
#include "core/protocol/control_message.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/wire_message.h"
#include "tests/support/control_cases.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

// What a streaming client has received so far, in arrival order.
struct StreamReceived {
  std::optional<AuthResult> established;
  // Set once the link has ended, with its error (none for an orderly end).
  std::optional<std::optional<LinkError>> closed;
  std::vector<WireMessage> messages;

  template <typename Case>
  std::vector<Case> controls() const {
    std::vector<ControlMessage> all;
    for (const WireMessage& message : messages) {
      if (const auto* control = std::get_if<ControlMessage>(&message)) all.push_back(*control);
    }
    return casesOf<Case>(all);
  }

  std::vector<VideoPacket> videos() const {
    std::vector<VideoPacket> found;
    for (const WireMessage& message : messages) {
      if (const auto* video = std::get_if<VideoPacket>(&message)) {
        found.push_back(*video);
      }
    }
    return found;
  }
};

// The client's side of a live session over a real ClientLink: it says hello
// with its codecs once admitted, acknowledges every geometry and every video
// packet as it arrives, and sends input under the geometry revision it
// acknowledged last, with rising sequence numbers. Its link runs on its own
// queue; the test thread waits on what arrives.
class StreamClient {
public:
  struct Options {
    std::vector<VideoCodec> codecs;
    // Sent right behind the hello, before anything of the host can have been
    // answered.
    std::vector<ControlMessage> afterHello;
  };

  StreamClient(const Route& route, ClientLink::Config config, Options options, LinkSettings settings)
      : options_(std::move(options)) {
    queue_->sync([&] {
      link_ = ClientLink::create(route, std::move(config), queue_, std::move(settings));
      link_->onEstablished = [this](const AuthResult& result) { established(result); };
      link_->onMessage = [this](WireMessage message) { arrived(std::move(message)); };
      link_->onClosed = [this](std::optional<LinkError> error) {
        update([&](StreamReceived& received) { received.closed = std::move(error); });
      };
    });
  }

  ~StreamClient() {
    queue_->sync([&] {
      link_->onEstablished = nullptr;
      link_->onMessage = nullptr;
      link_->onClosed = nullptr;
      link_.reset();
    });
  }

  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  void start(std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
    queue_->sync([&] { link_->start(timeout); });
  }

  // Waits until the predicate holds for what has arrived; false when it did
  // not within the limit.
  bool waitUntil(const std::function<bool(const StreamReceived&)>& predicate,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return predicate(received_); });
  }

  StreamReceived received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // The revision this client acknowledged last; nothing before the first
  // geometry.
  std::optional<std::uint64_t> acknowledgedRevision() const {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }

  // One input event under the acknowledged revision with the next sequence
  // number; returns that number.
  std::uint64_t sendInput(InputAction action) {
    std::uint64_t revision = 0;
    std::uint64_t sequence = 0;
    {
      std::lock_guard lock(mutex_);
      revision = acknowledged_.value_or(0);
      sequence = nextSequence_++;
    }
    send(ControlMessage::Input{revision, sequence, std::move(action)});
    return sequence;
  }

  void send(ControlMessage message) { link_->send(WireMessage(std::move(message))); }
  void close(CloseReason reason) { link_->close(reason); }

  // Holds the client's queue, after what was sent before, until the
  // returned promise is kept or dropped: meanwhile nothing that arrives is
  // read (a phone that does not read), and nothing more is sent.
  std::promise<void> stopReading() {
    std::promise<void> resume;
    queue_->post([held = resume.get_future().share()] { held.wait(); });
    return resume;
  }

private:
  // On the client queue.
  void established(const AuthResult& result) {
    update([&](StreamReceived& received) { received.established = result; });
    send(ControlMessage::ClientHello{1, options_.codecs, "e2e"});
    for (const ControlMessage& message : options_.afterHello) {
      send(message);
    }
  }

  // On the client queue: acknowledge before recording, so that a test that
  // saw a message knows its acknowledgement is on its way.
  void arrived(WireMessage message) {
    if (const auto* control = std::get_if<ControlMessage>(&message)) {
      if (const auto* geometry = std::get_if<ControlMessage::Geometry>(control)) {
        {
          std::lock_guard lock(mutex_);
          acknowledged_ = geometry->revision;
        }
        send(ControlMessage::GeometryAck{geometry->revision});
      }
    } else if (const auto* video = std::get_if<VideoPacket>(&message)) {
      send(ControlMessage::FrameAck{video->sequence});
    }
    update([&](StreamReceived& received) { received.messages.push_back(std::move(message)); });
  }

  template <typename Change>
  void update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change(received_);
    }
    changed_.notify_all();
  }

  const Options options_;
  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("zelvo.client");
  std::shared_ptr<ClientLink> link_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  StreamReceived received_;
  std::optional<std::uint64_t> acknowledged_;
  std::uint64_t nextSequence_ = 1;
};

}  // namespace zelvo
