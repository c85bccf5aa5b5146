#pragma once

#include "app/session/session_bridge.h"
#include "app/session/stream_pipeline.h"
#include "core/link/host_server.h"
#include "core/session/frame_source.h"
#include "core/session/input_sink.h"

#include <memory>
#include <string>

namespace zelvo {

// The harness's live stream: a capture source feeds a stream pipeline, which
// encodes HEVC for a client that offers it and JPEG otherwise, and the
// client's admitted input goes to the input sink (control is allowed). Two
// feeds: a test pattern drawn at 1280 x 800 and 30 frames a second, which
// is also its own input sink (clicks and typing show in the picture), or the
// main X display captured for real with XTest input. The session bridge
// hands it sessions and messages from "zelvo.host"; the pipeline runs on its
// own queue. Its statistics are not published (the pipeline logs them every
// 30 packets).
class HarnessStream {
public:
  static constexpr double patternWidth = 1280;
  static constexpr double patternHeight = 800;

  // The test pattern, drawing at once.
  static std::unique_ptr<HarnessStream> pattern();
  // The main display of the X server in $DISPLAY, once capture runs;
  // nothing with `error` set when it cannot.
  static std::unique_ptr<HarnessStream> screen(std::string& error);

  HarnessStream(std::shared_ptr<FrameSource> source, std::shared_ptr<InputSink> sink);
  ~HarnessStream();
  HarnessStream(const HarnessStream&) = delete;
  HarnessStream& operator=(const HarnessStream&) = delete;

  // Routes the server's sessions and messages to the pipeline, as the
  // application does.
  void connect(HostServer& server, SessionBridge::Hooks hooks);

  // Stops capture and waits until the pipeline has handled everything given
  // to it so far.
  void stop();

private:
  // Starts the source and waits for the outcome.
  StartResult startFeeding();

  std::shared_ptr<StreamPipeline> pipeline_;
  std::shared_ptr<FrameSource> source_;
  std::shared_ptr<InputSink> sink_;
};

}  // namespace zelvo
