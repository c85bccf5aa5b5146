#include "app/session/pipeline_feed.h"
#include "tests/app/session/pipeline/pipeline_harness.h"
#include "tests/support/captured_log.h"

#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Flow = PipelineHarness;

TEST_F(Flow, OneFrameWaitsAndReplacedFramesCountAsDropped) {
  startStream();
  const auto first = pushFrame();
  ASSERT_EQ(encoder()->requestCount(), 1u);
  pushFrame();
  const auto third = pushFrame();
  // The frame being encoded is not counted; the replaced waiting one is.
  EXPECT_EQ(settle().dropped, 1);
  EXPECT_EQ(encoder()->requestCount(), 1u);
  EXPECT_EQ(encoder()->requests()[0].picture, first);

  completeEncode(0, encoded(1, true));
  ASSERT_EQ(encoder()->requestCount(), 2u);
  EXPECT_EQ(encoder()->requests()[1].picture, third);
  EXPECT_EQ(settle().dropped, 1);
  EXPECT_EQ(settle().sent, 1);
}

TEST_F(Flow, APacedSourceIsAskedForAFrameOnlyWhileTheEncoderIsFree) {
  auto paced = std::make_shared<FakeFrameSource>(display(1, "Paced"), PixelSize{64, 40}, false);
  pipeline->configure(paced, nullptr, std::nullopt);
  pipeline->attach(link);
  hello();
  settle();
  EXPECT_TRUE(paced->paced());
  // One wish, which stands until a frame comes.
  EXPECT_EQ(paced->framesWanted(), 1);

  pushFrame();
  ASSERT_EQ(encoder()->requestCount(), 1u);
  EXPECT_EQ(paced->framesWanted(), 1) << "asked while the encoder is busy";
  completeEncode(0, encoded(1, true));
  EXPECT_EQ(paced->framesWanted(), 2);
  receive(ControlMessage::FrameAck{1});
  settle();
  EXPECT_EQ(paced->framesWanted(), 2);

  pushFrame();
  ASSERT_EQ(encoder()->requestCount(), 2u);
  EXPECT_EQ(paced->framesWanted(), 2) << "asked while the encoder is busy";
  completeEncode(1, encoded(2));
  EXPECT_EQ(paced->framesWanted(), 3);
  pushFrame();
  completeEncode(2, encoded(3));
  EXPECT_EQ(paced->framesWanted(), 4);
  // Two packets unacknowledged: frames are still wanted (the newest waits),
  // so that a stall is noticed.
  pushFrame();
  EXPECT_EQ(encoder()->requestCount(), 3u);
  EXPECT_EQ(paced->framesWanted(), 5);
}

TEST_F(Flow, FramesBeforeTheHelloAreKeptAndTheNewestIsEncoded) {
  pipeline->configure(source, source, std::nullopt);
  pipeline->attach(link);
  pushFrame();
  const auto newest = pushFrame();
  EXPECT_EQ(settle().dropped, 1);
  hello();
  settle();
  ASSERT_EQ(encoder()->requestCount(), 1u);
  EXPECT_EQ(encoder()->requests()[0].picture, newest);
  EXPECT_TRUE(encoder()->requests()[0].forceKeyframe);
}

TEST_F(Flow, AtMostTwoPacketsAreUnacknowledged) {
  startStream();
  pushFrame();
  completeEncode(0, encoded(1, true));
  pushFrame();
  completeEncode(1, encoded(2));
  pushFrame();
  pushFrame();
  EXPECT_EQ(encoder()->requestCount(), 2u);
  EXPECT_EQ(link->videos().size(), 2u);

  receive(ControlMessage::FrameAck{1});
  settle();
  ASSERT_EQ(encoder()->requestCount(), 3u);
  completeEncode(2, encoded(3));
  pushFrame();
  EXPECT_EQ(encoder()->requestCount(), 3u);

  // An acknowledgement with nothing in flight does not go below zero.
  receive(ControlMessage::FrameAck{2});
  receive(ControlMessage::FrameAck{3});
  receive(ControlMessage::FrameAck{3});
  settle();
  ASSERT_EQ(encoder()->requestCount(), 4u);
  completeEncode(3, encoded(4));
  pushFrame();
  completeEncode(4, encoded(5));
  pushFrame();
  EXPECT_EQ(encoder()->requestCount(), 5u);
}

struct StallCase {
  const char* name;
  std::chrono::nanoseconds waited;
  bool reset;
};

TEST_F(Flow, StalledAcknowledgementsResetAfterMoreThanTwoSeconds) {
  const StallCase cases[] = {
      {"exactly 2.0 s", 2s, false},
      {"just over", 2s + 1ns, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    startStream();
    const std::size_t base = encoder()->requestCount();
    pushFrame();
    completeEncode(base, encoded(1, true));  // in flight: 1, the stall clock starts
    pushFrame();
    completeEncode(base + 1, encoded(2));
    advanceClock(c.waited);
    pushFrame();
    if (c.reset) {
      ASSERT_EQ(encoder()->requestCount(), base + 3);
      EXPECT_TRUE(encoder()->requests()[base + 2].forceKeyframe);
    } else {
      EXPECT_EQ(encoder()->requestCount(), base + 2);
    }
  }
}

TEST_F(Flow, AnAcknowledgementRestartsTheStallClock) {
  startStream();
  pushFrame();
  completeEncode(0, encoded(1, true));
  advanceClock(1500ms);
  receive(ControlMessage::FrameAck{1});  // in flight 0, clock refreshed
  pushFrame();
  completeEncode(1, encoded(2));
  pushFrame();
  completeEncode(2, encoded(3));
  advanceClock(1900ms);
  pushFrame();
  // 3.4 s since the first packet, but only 1.9 s since the acknowledgement.
  EXPECT_EQ(encoder()->requestCount(), 3u);
}

struct StaleCase {
  const char* name;
  bool encoderCompletesOnInvalidate;
  // The change made while the first encode is outstanding.
  void (*change)(PipelineHarness& harness, std::shared_ptr<FakeSessionLink>& newLink);
};

TEST_F(Flow, StaleCompletionsSendNothingButLetTheStreamGoOn) {
  const StaleCase cases[] = {
      {"new link", true,
       [](PipelineHarness& h, std::shared_ptr<FakeSessionLink>& newLink) {
         newLink = std::make_shared<FakeSessionLink>();
         h.pipeline->attach(newLink);
         h.pipeline->receive(WireMessage(ControlMessage::ClientHello{1, {VideoCodec::hevc}, "x"}), newLink);
       }},
      {"new link, encoder silent on invalidate", false,
       [](PipelineHarness& h, std::shared_ptr<FakeSessionLink>& newLink) {
         newLink = std::make_shared<FakeSessionLink>();
         h.pipeline->attach(newLink);
         h.pipeline->receive(WireMessage(ControlMessage::ClientHello{1, {VideoCodec::hevc}, "x"}), newLink);
       }},
      {"new source, new encoder", true,
       [](PipelineHarness& h, std::shared_ptr<FakeSessionLink>&) {
         h.pipeline->configure(h.source, h.source, std::nullopt);
       }},
      {"new encoder that never completed", false,
       [](PipelineHarness& h, std::shared_ptr<FakeSessionLink>&) {
         h.pipeline->configure(h.source, h.source, std::nullopt);
       }},
      {"second hello: same revision, new encoder", false,
       [](PipelineHarness& h, std::shared_ptr<FakeSessionLink>&) {
         h.pipeline->receive(WireMessage(ControlMessage::ClientHello{1, {VideoCodec::jpeg}, "x"}), h.link);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    setEncodersCompleteOnInvalidate(c.encoderCompletesOnInvalidate);
    startStream();
    const auto old = encoder();
    pushFrame();
    ASSERT_EQ(old->requestCount(), 1u);

    std::shared_ptr<FakeSessionLink> newLink;
    c.change(*this, newLink);
    settle();
    const auto current = newLink ? newLink : link;
    current->clear();
    link->clear();
    old->complete(0, encoded(9, true));  // late; may already have been completed
    settle();
    EXPECT_TRUE(link->videos().empty());
    EXPECT_TRUE(current->videos().empty());

    // The stream goes on with the current encoder.
    ASSERT_NE(encoder(), old);
    pushFrame();
    const std::size_t last = encoder()->requestCount() - 1;
    EXPECT_TRUE(encoder()->complete(last, encoded(10, true)));
    settle();
    EXPECT_EQ(current->videos().size(), 1u);
  }
}

TEST_F(Flow, ResultOfAnOlderRevisionIsDroppedAndTheNextFrameStarts) {
  startStream();
  pushFrame();
  pipeline->configure(nullptr, nullptr, "Capture stopped.");
  settle();
  EXPECT_EQ(link->controlsOf<ControlMessage::StreamStopped>().back().reason, "Capture stopped.");
  // The encoder stays; with an encode outstanding the new frame waits.
  const auto kept = encoder();
  EXPECT_EQ(kept->invalidations(), 0);
  pushFrame();
  EXPECT_EQ(kept->requestCount(), 1u);
  link->clear();
  completeEncode(0, encoded(1, true));
  EXPECT_TRUE(link->videos().empty());
  EXPECT_EQ(kept->requestCount(), 2u);
}

TEST_F(Flow, OneFrameGoesOutAsCodecConfigurationRegionAndVideo) {
  auto cropping = std::make_shared<FakeFrameSource>(display(2, "Cropping"), PixelSize{64, 40}, true);
  pipeline->configure(cropping, source, std::nullopt);
  pipeline->attach(link);
  hello();
  settle();
  const EncodedFrame::Config config{64, 40, {Bytes{0x40, 0x01}, Bytes{0x42, 0x01}}};

  pushFrame(MediaTime{1ms});
  completeEncode(0, encoded(1, true, config));
  receive(ControlMessage::FrameAck{1});
  const Rect zoom{0.25, 0.25, 0.5, 0.5};
  receive(ControlMessage::Viewport{zoom});
  settle();
  ASSERT_EQ(cropping->regionRequests(), std::vector<std::optional<Rect>>{zoom});
  cropping->completeRegion(0, MediaTime{50ms});
  settle();

  // Captured before the crop took effect: still the whole display.
  pushFrame(MediaTime{40ms});
  ASSERT_EQ(encoder()->requestCount(), 2u);
  EXPECT_FALSE(encoder()->requests()[1].forceKeyframe);
  completeEncode(1, encoded(2));
  receive(ControlMessage::FrameAck{2});

  link->clear();
  pushFrame(MediaTime{50ms});
  ASSERT_EQ(encoder()->requestCount(), 3u);
  EXPECT_TRUE(encoder()->requests()[2].forceKeyframe);  // the region changed
  completeEncode(2, encoded(3, true, config));
  const std::vector<WireMessage> expected = {
      ControlMessage::CodecConfig{1, VideoCodec::hevc, 64, 40, config.parameterSets},
      ControlMessage::Region{zoom, 3},
      VideoPacket{3, 1, true, 3000, Bytes{3}},
  };
  EXPECT_EQ(link->sent(), expected);
}

TEST_F(Flow, ViewportNeedsHEVCAndASourceThatCrops) {
  auto cropping = std::make_shared<FakeFrameSource>(display(2, "Cropping"), PixelSize{64, 40}, true);
  pipeline->configure(cropping, source, std::nullopt);
  pipeline->attach(link);
  hello({VideoCodec::jpeg});
  receive(ControlMessage::Viewport{Rect{0, 0, 0.5, 0.5}});
  settle();
  EXPECT_TRUE(cropping->regionRequests().empty());

  // With HEVC, but the test pattern cannot crop: frames stay whole.
  pipeline->configure(source, source, std::nullopt);
  hello({VideoCodec::hevc});
  receive(ControlMessage::Viewport{Rect{0, 0, 0.5, 0.5}});
  pushFrame();
  completeEncode(0, encoded(1, true));
  EXPECT_TRUE(link->controlsOf<ControlMessage::Region>().empty());
}

TEST_F(Flow, LateCropCompletionForAReplacedSourceIsIgnored) {
  auto cropping = std::make_shared<FakeFrameSource>(display(2, "Cropping"), PixelSize{64, 40}, true);
  pipeline->configure(cropping, source, std::nullopt);
  pipeline->attach(link);
  hello();
  receive(ControlMessage::Viewport{Rect{0, 0, 0.5, 0.5}});
  settle();
  auto other = std::make_shared<FakeFrameSource>(display(3, "Other"), PixelSize{64, 40}, true);
  pipeline->configure(other, source, std::nullopt);
  settle();
  cropping->completeRegion(0, MediaTime{0});
  settle();
  pushFrame(MediaTime{1s});
  completeEncode(0, encoded(1, true));
  EXPECT_TRUE(link->controlsOf<ControlMessage::Region>().empty());
}

TEST_F(Flow, SequenceNumbersContinueAcrossSessions) {
  startStream();
  pushFrame();
  completeEncode(0, encoded(1, true));
  pushFrame();
  completeEncode(1, encoded(2));
  EXPECT_EQ(settle().sent, 2);

  pipeline->detach(link);
  auto second = std::make_shared<FakeSessionLink>();
  pipeline->attach(second);
  EXPECT_EQ(settle(), StreamPipeline::Stats{});  // fresh, codec "–"
  receive(ControlMessage::ClientHello{1, {VideoCodec::hevc}, "x"}, second);
  pushFrame();
  completeEncode(0, encoded(3, true));
  const auto videos = second->videos();
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].sequence, 3u);
  EXPECT_EQ(link->videos().back().sequence, 2u);
  EXPECT_EQ(settle().codec, "hevc");
}

struct KeyframeCase {
  const char* name;
  bool framePending;
  bool request;
  bool expectForced;
};

TEST_F(Flow, KeyframeRequestReencodesOrForcesThePendingFrame) {
  const KeyframeCase cases[] = {
      {"nothing pending: the last frame again", false, true, true},
      {"a frame pending: that one", true, true, true},
      {"no request: pending frame as a delta", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    startStream();
    const auto last = pushFrame();
    const std::size_t first = encoder()->requestCount() - 1;
    completeEncode(first, encoded(1, true));
    receive(ControlMessage::FrameAck{0});
    PixelBufferRef expected = last;
    if (c.framePending) {
      pushFrame();             // encoding
      expected = pushFrame();  // waiting
    }
    if (c.request) {
      receive(ControlMessage::RequestKeyframe{});
    }
    settle();
    if (c.framePending) {
      completeEncode(first + 1, encoded(2));
    }
    const auto requests = encoder()->requests();
    if (!c.request && !c.framePending) {
      EXPECT_EQ(requests.size(), first + 1);
      continue;
    }
    ASSERT_GT(requests.size(), first + (c.framePending ? 2u : 1u));
    const auto& made = requests.back();
    EXPECT_EQ(made.picture, expected);
    EXPECT_EQ(made.forceKeyframe, c.expectForced);
  }
}

TEST_F(Flow, HelloBeforeAnySourceStopsTheStreamUntilASourceComes) {
  pipeline->attach(link);
  hello();
  settle();
  EXPECT_EQ(link->controls(),
            std::vector<ControlMessage>{ControlMessage::StreamStopped{"No display selected on the computer."}});
  EXPECT_EQ(encodersMade(), 0u);

  pipeline->configure(source, source, std::nullopt);
  settle();
  ASSERT_EQ(encodersMade(), 1u);
  const auto geometries = link->controlsOf<ControlMessage::Geometry>();
  ASSERT_EQ(geometries.size(), 1u);
  EXPECT_EQ(geometries[0].revision, 1u);
  EXPECT_EQ(geometries[0].display, source->info());
  EXPECT_EQ(link->controlsOf<ControlMessage::InputState>().back(),
            (ControlMessage::InputState{false, std::string(StreamPipeline::viewOnlyReason)}));
  pushFrame();
  EXPECT_EQ(encoder()->requestCount(), 1u);
}

struct CodecCase {
  const char* name;
  std::vector<VideoCodec> offered;
  bool hevcAvailable;
  std::string codec;
};

TEST_F(Flow, CodecFollowsTheOfferAndWhatCanBeMade) {
  const CodecCase cases[] = {
      {"hevc offered", {VideoCodec::jpeg, VideoCodec::hevc}, true, "hevc"},
      {"only jpeg offered", {VideoCodec::jpeg}, true, "jpeg"},
      {"hevc cannot be made", {VideoCodec::hevc}, false, "jpeg"},
      {"nothing offered", {}, true, "jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    setHEVCAvailable(c.hevcAvailable);
    startStream(c.offered);
    EXPECT_EQ(settle().codec, c.codec);
    EXPECT_EQ(encoder()->codec(), c.codec == "hevc" ? VideoCodec::hevc : VideoCodec::jpeg);
  }
}

TEST_F(Flow, WithoutAnyEncoderTheClientIsToldAndNothingIsEncoded) {
  setHEVCAvailable(false);
  setJPEGAvailable(false);
  startStream();
  EXPECT_EQ(requestedCodecs(), (std::vector<VideoCodec>{VideoCodec::hevc, VideoCodec::jpeg}));
  const auto stopped = link->controlsOf<ControlMessage::StreamStopped>();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].reason, "Couldn't start video encoding on the computer.");
  EXPECT_TRUE(link->controlsOf<ControlMessage::Geometry>().empty());
  pushFrame();
  EXPECT_EQ(encodersMade(), 0u);
  EXPECT_TRUE(link->videos().empty());
}

TEST_F(Flow, EveryThirtiethPacketPublishesStatistics) {
  startStream();
  for (std::uint8_t i = 0; i < 31; ++i) {
    pushFrame();
    completeEncode(i, encoded(i, i == 0));
    receive(ControlMessage::FrameAck{i});
  }
  const auto published = publishedStats();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].sent, 30);
  EXPECT_EQ(published[0].codec, "hevc");
}

// The log's statistics line counts the video bytes sent on the link, not
// the size of the packet that happened to be the thirtieth.
TEST_F(Flow, TheStatisticsLineCountsTheVideoBytesSent) {
  CapturedLog log;
  startStream();
  std::size_t sent = 0;
  std::vector<std::size_t> atLines;
  for (std::size_t i = 0; i < 60; ++i) {
    pushFrame();
    completeEncode(i, EncodedFrame{Bytes(i + 1, 0xAB), i == 0, i * 1000u, std::nullopt});
    receive(ControlMessage::FrameAck{i});
    sent += i + 1;
    if ((i + 1) % 30 == 0) {
      atLines.push_back(sent);
    }
  }
  settle();
  const std::string text = log.text();
  for (const std::size_t bytes : atLines) {
    EXPECT_NE(text.find(" video_bytes=" + std::to_string(bytes) + "\n"), std::string::npos) << text;
  }
}

TEST_F(Flow, AnEncodeWithoutResultIsSkipped) {
  startStream();
  pushFrame();
  pushFrame();
  completeEncode(0, std::nullopt);
  EXPECT_TRUE(link->videos().empty());
  ASSERT_EQ(encoder()->requestCount(), 2u);
  // The keyframe that was asked for came to nothing; the region check alone
  // does not force the next one.
  EXPECT_FALSE(encoder()->requests()[1].forceKeyframe);
}

// The sink knows what it holds down, so it is the one told to let go, once.
TEST_F(Flow, DetachHasTheSinkReleaseEverythingItHolds) {
  startStream();
  openInput();
  const std::uint64_t revision = currentRevision();
  const InputAction presses[] = {
      InputAction::Key{KeyCode::shift, true, Modifiers::shift},
      InputAction::Button{MouseButton::right, true, 1},
      InputAction::Key{KeyCode::a, true, Modifiers::shift},
      InputAction::Button{MouseButton::left, true, 2},
  };
  std::uint64_t sequence = 1;
  for (const auto& press : presses) {
    receive(ControlMessage::Input{revision, sequence++, press});
  }
  settle();
  ASSERT_TRUE(source->buttonDown());
  const std::size_t before = source->handledActions().size();
  pipeline->detach(link);
  settle();
  const auto handled = source->handledActions();
  const std::vector<InputAction> releases(handled.begin() + static_cast<std::ptrdiff_t>(before), handled.end());
  EXPECT_EQ(releases, std::vector<InputAction>{InputAction::ReleaseAll{}});
  EXPECT_FALSE(source->buttonDown());
}

TEST_F(Flow, DetachOfAnotherLinkChangesNothing) {
  startStream();
  pushFrame();
  pipeline->detach(std::make_shared<FakeSessionLink>());
  completeEncode(0, encoded(1, true));
  EXPECT_EQ(link->videos().size(), 1u);
  // A message from a link that is not the current one is ignored.
  receive(ControlMessage::Ping{5}, std::make_shared<FakeSessionLink>());
  settle();
  EXPECT_TRUE(link->controlsOf<ControlMessage::Pong>().empty());
}

TEST_F(Flow, TestPatternFramesStreamThroughThePipeline) {
  startStream();
  source->start(PipelineFeed::frameHandler(pipeline, source), nullptr);
  // Frames arrive by the source's own timer. The bound only keeps a broken
  // timer from hanging the test.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (encoder()->requestCount() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "no frames from the test pattern";
    const std::size_t next = encoder()->requestCount();
    if (next > 0) {
      encoder()->complete(next - 1, encoded(static_cast<std::uint8_t>(next), next == 1));
      receive(ControlMessage::FrameAck{next});
    }
    settle();
    std::this_thread::yield();
  }
  source->stop();
  const auto requests = encoder()->requests();
  EXPECT_EQ(requests[0].picture->width(), 64);
  EXPECT_EQ(requests[0].picture->height(), 40);
  EXPECT_LT(requests[0].pts, requests[1].pts);
}

}  // namespace
}  // namespace zelvo
