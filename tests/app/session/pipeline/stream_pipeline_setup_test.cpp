// Stream set-up: hellos that come again or in bursts, and the first picture
// of a source whose configuration waits behind input.
#include "app/session/pipeline_feed.h"
#include "tests/app/session/pipeline/keyboard_paced_sink.h"
#include "tests/app/session/pipeline/pipeline_harness.h"

#include <future>
#include <string>

namespace zelvo {
namespace {

using M = ControlMessage;

// Where in what the link sent the first control message of `Case` is.
template <typename Case>
std::ptrdiff_t indexOf(const std::vector<WireMessage>& sent) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (const auto* control = std::get_if<ControlMessage>(&sent[i]);
        control && std::holds_alternative<Case>(*control)) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

class StreamSetup : public PipelineHarness {
public:
  // The encode requests of the current encoder that carry `picture`.
  std::vector<FakeFrameEncoder::Request> requestsOf(const PixelBufferRef& picture) {
    std::vector<FakeFrameEncoder::Request> found;
    if (const auto current = encoder()) {
      for (const auto& request : current->requests()) {
        if (request.picture == picture) {
          found.push_back(request);
        }
      }
    }
    return found;
  }

  // A stream whose first picture went out with the encoder's configuration.
  void streamOnePicture(std::vector<VideoCodec> codecs) {
    startStream(std::move(codecs));
    pushFrame(MediaTime{1});
    completeEncode(0, encoded(1, true, EncodedFrame::Config{64, 40, {Bytes{0x40, 0x01}}}));
    receive(M::FrameAck{1});
    settle();
  }

  // Streaming with a sink that types at a keyboard's pace, control allowed.
  void streamWithSink() {
    pipeline->configure(source, sink, std::nullopt);
    pipeline->attach(link);
    hello();
    openInput();
  }

  std::shared_ptr<KeyboardPacedSink> sink = std::make_shared<KeyboardPacedSink>(*this);
};

TEST_F(StreamSetup, AHelloThatChangesNothingKeepsTheEncoderAndSendsTheGeometryAndAKeyframeAgain) {
  streamOnePicture({VideoCodec::hevc, VideoCodec::jpeg});
  const auto kept = encoder();
  const std::uint64_t revision = currentRevision();
  const auto config = link->controlsOf<M::CodecConfig>();
  ASSERT_EQ(config.size(), 1u);
  // One encode under way when the hello comes: its result is of the stream
  // before, as a new encoder's would be.
  const PixelBufferRef last = pushFrame(MediaTime{2});
  ASSERT_EQ(kept->requestCount(), 2u);
  link->clear();

  // The same offer in another order.
  hello({VideoCodec::jpeg, VideoCodec::hevc, VideoCodec::jpeg});
  settle();
  EXPECT_EQ(encodersMade(), 1u);
  EXPECT_EQ(kept->invalidations(), 0);
  EXPECT_EQ(link->controlsOf<M::Geometry>(), (std::vector<M::Geometry>{{revision, source->info()}}));

  completeEncode(1, encoded(2));
  EXPECT_TRUE(link->videos().empty()) << "a picture of the stream before the hello went out";
  // The last picture again, as a keyframe; the kept encoder has told its
  // configuration already, so the pipeline tells it again first.
  ASSERT_EQ(kept->requestCount(), 3u);
  EXPECT_EQ(kept->requests()[2].picture, last);
  EXPECT_TRUE(kept->requests()[2].forceKeyframe);
  completeEncode(2, encoded(3, true));
  const auto sent = link->sent();
  EXPECT_EQ(link->controlsOf<M::CodecConfig>(), config);
  ASSERT_EQ(link->videos().size(), 1u);
  EXPECT_TRUE(link->videos()[0].isKeyframe);
  EXPECT_LT(indexOf<M::Geometry>(sent), indexOf<M::CodecConfig>(sent));
  EXPECT_EQ(std::get_if<VideoPacket>(&sent.back())->sequence, 2u);

  // Later keyframes that carry no configuration are not preceded by one.
  receive(M::RequestKeyframe{});
  settle();
  completeEncode(3, encoded(4, true));
  EXPECT_EQ(link->controlsOf<M::CodecConfig>().size(), 1u);
}

TEST_F(StreamSetup, AConfigurationThatCameWithAPictureNotSentIsToldBeforeTheNextKeyframe) {
  startStream();
  pushFrame(MediaTime{1});
  const auto kept = encoder();
  ASSERT_EQ(kept->requestCount(), 1u);
  // The encoder's first picture, with its configuration, is of the stream
  // before the hello; the encoder will not repeat it.
  hello();
  settle();
  const EncodedFrame::Config config{64, 40, {Bytes{0x40, 0x01}}};
  completeEncode(0, encoded(1, true, config));
  EXPECT_TRUE(link->videos().empty());
  ASSERT_EQ(kept->requestCount(), 2u);
  completeEncode(1, encoded(2, true));
  const auto sent = link->sent();
  EXPECT_EQ(link->controlsOf<M::CodecConfig>(),
            (std::vector<M::CodecConfig>{{currentRevision(), VideoCodec::hevc, 64, 40, config.parameterSets}}));
  ASSERT_EQ(link->videos().size(), 1u);
  EXPECT_LT(indexOf<M::CodecConfig>(sent), static_cast<std::ptrdiff_t>(sent.size() - 1));
}

struct HelloBurst {
  const char* name;
  std::vector<VideoCodec> first;                // the stream's offer before the burst
  std::vector<std::vector<VideoCodec>> offers;  // repeated in turn
  std::size_t encodersBuilt;
  VideoCodec codec;  // of the encoder the stream ends with
};

TEST_F(StreamSetup, OfABurstOfHellosOnlyTheNewestSetsTheStreamUpInItsPlace) {
  constexpr int burst = 200;
  const HelloBurst cases[] = {
      {"the same offer", {VideoCodec::hevc}, {{VideoCodec::hevc}}, 0, VideoCodec::hevc},
      {"alternating, ending on a change",
       {VideoCodec::hevc},
       {{VideoCodec::hevc}, {VideoCodec::jpeg}},
       1,
       VideoCodec::jpeg},
      {"alternating, ending where it began",
       {VideoCodec::jpeg},
       {{VideoCodec::hevc}, {VideoCodec::jpeg}},
       0,
       VideoCodec::jpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    streamOnePicture(c.first);
    const std::size_t before = encodersMade();
    link->clear();

    std::promise<void> held = holdQueue();
    for (int i = 0; i < burst; ++i) {
      hello(c.offers[static_cast<std::size_t>(i) % c.offers.size()]);
    }
    receive(M::Ping{77});
    held.set_value();
    settle();

    EXPECT_EQ(encodersMade() - before, c.encodersBuilt);
    EXPECT_EQ(encoder()->codec(), c.codec);
    // Set up once, for the newest, in its place: before the ping behind it.
    const auto sent = link->sent();
    EXPECT_EQ(link->controlsOf<M::Geometry>().size(), 1u);
    ASSERT_EQ(link->controlsOf<M::Pong>(), (std::vector<M::Pong>{{77}}));
    EXPECT_LT(indexOf<M::Geometry>(sent), indexOf<M::Pong>(sent));
    // The client gets a keyframe of the last picture.
    const auto requests = encoder()->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().forceKeyframe);
    completeEncode(requests.size() - 1, encoded(2, true));
    ASSERT_EQ(link->videos().size(), 1u);
    EXPECT_TRUE(link->videos()[0].isKeyframe);
  }
}

TEST_F(StreamSetup, AHelloOfAnotherVersionInABurstStillEndsTheSession) {
  startStream();
  std::promise<void> held = holdQueue();
  hello({VideoCodec::hevc}, 2);
  hello({VideoCodec::hevc});
  held.set_value();
  settle();
  EXPECT_EQ(link->closes(), (std::vector<CloseReason>{CloseReason::protocolError}));
}

// The controller's way: the new source is configured, then started, and
// what it captures is pushed as its own.
std::shared_ptr<FakeFrameSource> startedSource(const std::shared_ptr<StreamPipeline>& pipeline,
                                               const std::shared_ptr<InputSink>& sink, std::uint32_t id) {
  auto next = std::make_shared<FakeFrameSource>(PipelineHarness::display(id, "Display " + std::to_string(id)),
                                                PixelSize{64, 40}, false);
  PipelineFeed::start(pipeline, next, sink);
  return next;
}

TEST_F(StreamSetup, TheFirstPictureOfASourceWhoseConfigurationWaitsBehindATextIsEncodedOnceItActs) {
  streamWithSink();
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), std::string(StreamPipeline::maxTextCharacters, 'a')});
  auto next = startedSource(pipeline, sink, 2);
  // Its only picture on a still screen comes while the text is typed.
  const PixelBufferRef first = picture();
  ASSERT_TRUE(next->deliver(first, MediaTime{5}));
  held.set_value();
  await([&] { return !requestsOf(first).empty(); });

  ASSERT_EQ(requestsOf(first).size(), 1u) << "the new display's picture was not encoded";
  EXPECT_EQ(sink->typedBytes(), StreamPipeline::maxTextCharacters);
  EXPECT_EQ(link->controlsOf<M::Geometry>().back().display, next->info());
  EXPECT_TRUE(requestsOf(first)[0].forceKeyframe);
  completeEncode(encoder()->requestCount() - 1, encoded(1, true));
  EXPECT_EQ(link->videos().size(), 1u);

  // Kept as the last picture: a keyframe request finds it.
  receive(M::RequestKeyframe{});
  settle();
  const auto again = requestsOf(first);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[1].forceKeyframe);
}

TEST_F(StreamSetup, ABurstOfSwitchesBehindInputEndsWithThePictureOfTheLastSource) {
  streamWithSink();
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), std::string(200, 'a')});
  std::vector<std::shared_ptr<FakeFrameSource>> sources;
  std::vector<PixelBufferRef> pictures;
  for (std::uint32_t i = 0; i < 10; ++i) {
    sources.push_back(startedSource(pipeline, sink, 2 + i % 2));
    pictures.push_back(picture());
    ASSERT_TRUE(sources.back()->deliver(pictures.back(), MediaTime{i}));
  }
  held.set_value();
  await([&] { return !requestsOf(pictures.back()).empty(); });
  EXPECT_EQ(sink->typedBytes(), 200u);
  EXPECT_EQ(requestsOf(pictures.back()).size(), 1u);
  EXPECT_EQ(link->controlsOf<M::Geometry>().back().display, sources.back()->info());
  for (std::size_t i = 0; i + 1 < pictures.size(); ++i) {
    EXPECT_TRUE(requestsOf(pictures[i]).empty()) << "picture " << i;
  }

  // A source replaced since: what it still delivers is not the stream's.
  completeEncode(encoder()->requestCount() - 1, encoded(1, true));
  const PixelBufferRef late = picture();
  sources[sources.size() - 2]->deliver(late, MediaTime{20});
  receive(M::FrameAck{1});
  settle();
  EXPECT_TRUE(requestsOf(late).empty());
}

}  // namespace
}  // namespace zelvo
