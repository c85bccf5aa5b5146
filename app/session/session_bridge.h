#pragma once

#include "app/session/stream_pipeline.h"
#include "core/link/host_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

// The one route of a live session between the host server and the stream
// pipeline, used by the controller, the test harness and the end-to-end
// benchmark alike. A session's start logs and attaches its link to the
// pipeline, its end logs and detaches it, and its messages go straight to
// the pipeline, without a hop through the main thread.
//
// When the host decides to end the session, control ends at once (the
// pipeline lets go of its link), though the end is told, and the hook run,
// only when the server reports it.
//
// The server calls the route on "zelvo.host"; the pipeline hops to
// "zelvo.pipeline" by itself. An end is acted on only for the session last
// started: one told after a newer start, or a second time, is only logged.
// The pipeline is held weakly: once it is gone a session's start and end
// are only logged.
class SessionBridge {
public:
  struct Hooks {
    // On "zelvo.pipeline", right after the pipeline has attached or detached
    // the link, so that whatever they post keeps its place among the
    // pipeline's own callbacks (a disconnect action sent just before the
    // close is seen before the end). Because both queues are serial, an old
    // session's end comes before a newer one's start, as the server reports
    // them.
    std::function<void(const std::shared_ptr<HostLink>& link)> started;
    std::function<void(const std::shared_ptr<HostLink>& link, const std::optional<LinkError>& error)> ended;
    // On "zelvo.host", each message just before the pipeline gets it.
    std::function<void(const std::shared_ptr<HostLink>& link, const WireMessage& message)> received;
  };

  // Installs the server's onSessionStart, onSessionEnding, onSessionEnd and
  // onMessage; call it before the server starts (or on its queue).
  static void connect(HostServer& server, std::weak_ptr<StreamPipeline> pipeline, Hooks hooks = {});

  // For programs that print the port for a client to use: waits (polling,
  // at most `limit`) until a started server's listener is ready. Its port,
  // or nothing when it did not become ready in time.
  static std::optional<std::uint16_t> waitForPort(const HostServer& server,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(5));
};

}  // namespace zelvo
