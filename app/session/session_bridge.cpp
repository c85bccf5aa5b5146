#include "app/session/session_bridge.h"

#include "core/protocol/diag.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace zelvo {

void SessionBridge::connect(HostServer& server, std::weak_ptr<StreamPipeline> pipeline, Hooks hooks) {
  // The number of the session last started, 0 once it has ended.
  auto current = std::make_shared<std::atomic<std::uint64_t>>(0);
  server.onSessionStart = [pipeline, current, started = hooks.started](const std::shared_ptr<HostLink>& link) {
    current->store(link->sessionID());
    auto device = link->device();
    Diag::log("session start " + (device ? device->name : std::string("?")) + " from " + link->remoteDescription());
    auto live = pipeline.lock();
    if (!live) {
      return;
    }
    std::function<void()> then;
    if (started) {
      then = [started, link] { started(link); };
    }
    live->attach(link, std::move(then));
  };
  server.onSessionEnd = [pipeline, current, ended = hooks.ended](const std::shared_ptr<HostLink>& link,
                                                                 std::optional<LinkError> error) {
    Diag::log("session end error=" + (error ? error->text() : std::string("none")));
    // An end told after a newer session began is that older session's
    // alone: the newer one keeps its link and everything the hook would
    // end.
    if (current->load() != link->sessionID()) {
      Diag::log("session " + std::to_string(link->sessionID()) +
                " is no longer the current one: its end changes nothing");
      return;
    }
    current->store(0);
    auto live = pipeline.lock();
    if (!live) {
      return;
    }
    std::function<void()> then;
    if (ended) {
      then = [ended, link, error = std::move(error)] { ended(link, error); };
    }
    live->detach(link, std::move(then));
  };
  // The host's decision to end the session ends control at once: the close
  // may linger for seconds behind a peer that does not read, and nothing
  // may be typed meanwhile. The hook waits for the end itself.
  server.onSessionEnding = [pipeline, current](const std::shared_ptr<HostLink>& link, CloseReason reason) {
    if (current->load() != link->sessionID()) {
      return;
    }
    Diag::log("session " + std::to_string(link->sessionID()) + " ending: " + std::string(toString(reason)));
    if (auto live = pipeline.lock()) {
      live->detach(link);
    }
  };
  server.onMessage = [pipeline, received = std::move(hooks.received)](const std::shared_ptr<HostLink>& link,
                                                                      WireMessage message) {
    if (received) {
      received(link, message);
    }
    if (auto live = pipeline.lock()) {
      live->receive(std::move(message), link);
    }
  };
}

std::optional<std::uint16_t> SessionBridge::waitForPort(const HostServer& server, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto port = server.port()) {
      return port;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zelvo
