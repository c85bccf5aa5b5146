#pragma once

#include "app/session/stream_pipeline.h"
#include "app/session/test_pattern_source.h"
#include "core/link/host_link.h"
#include "core/protocol/wire_message.h"

#include <memory>

namespace zelvo {

// The harness's live stream: a test pattern drawn at 1280 x 800 and 30
// frames a second feeds a stream pipeline, which encodes HEVC for a client
// that offers it and JPEG otherwise; the pattern also takes the client's
// admitted input (control is allowed), so clicks and typing show in the
// picture. The server's callbacks hand it sessions and messages from
// "zelvo.host"; the pipeline runs on its own queue. Its statistics are not
// published (the pipeline logs them every 30 packets).
class PatternStream {
public:
  static constexpr double width = 1280;
  static constexpr double height = 800;

  // Starts drawing at once.
  PatternStream();
  ~PatternStream();
  PatternStream(const PatternStream&) = delete;
  PatternStream& operator=(const PatternStream&) = delete;

  void sessionStarted(const std::shared_ptr<HostLink>& link);
  void sessionEnded(const std::shared_ptr<HostLink>& link);
  void received(const std::shared_ptr<HostLink>& link, WireMessage message);

  // Stops drawing and waits until the pipeline has handled everything given
  // to it so far.
  void stop();

private:
  std::shared_ptr<StreamPipeline> pipeline_;
  std::shared_ptr<TestPatternSource> source_;
};

}  // namespace zelvo
