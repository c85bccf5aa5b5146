#include "tests/e2e/link_peers.h"
#include "tests/e2e/stream_client.h"
#include "tests/e2e/stream_pictures.h"

#include "app/session/encode/frame_encoder_factory.h"
#include "app/session/encode/process_threads.h"
#include "app/session/pipeline_feed.h"
#include "app/session/session_bridge.h"
#include "app/session/stream_pipeline.h"
#include "app/session/test_pattern_source.h"
#include "tests/support/fake_main_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

constexpr int pictureWidth = 320;
constexpr int pictureHeight = 200;

DisplayInfo patternDisplay() {
  DisplayInfo info;
  info.id = 7;
  info.name = "Pattern";
  info.bounds = Rect{0, 0, TestPatternSource::canvasWidth, TestPatternSource::canvasHeight};
  info.pixelWidth = static_cast<std::int64_t>(TestPatternSource::canvasWidth);
  info.pixelHeight = static_cast<std::int64_t>(TestPatternSource::canvasHeight);
  return info;
}

// Waits (bounded) for a condition that other threads make true.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

template <typename Case>
std::ptrdiff_t firstIndexOf(const StreamReceived& received) {
  const auto found = std::find_if(received.messages.begin(), received.messages.end(), [](const WireMessage& m) {
    const auto* control = std::get_if<ControlMessage>(&m);
    return control && std::holds_alternative<Case>(*control);
  });
  return found == received.messages.end() ? -1 : found - received.messages.begin();
}

std::ptrdiff_t firstVideoIndex(const StreamReceived& received) {
  const auto found = std::find_if(received.messages.begin(), received.messages.end(),
                                  [](const WireMessage& m) { return std::holds_alternative<VideoPacket>(m); });
  return found == received.messages.end() ? -1 : found - received.messages.begin();
}

// A host as the controller wires it, through the session bridge: the
// server's session start attaches the session's link to the stream
// pipeline, its end detaches it, and its messages go to the pipeline. The pipeline encodes with the real encoders
// and is fed by the test pattern, which is also its input sink; control is
// allowed.
class StreamSessionTest : public ::testing::Test {
protected:
  StreamSessionTest() {
    StreamPipeline::Options options;
    options.makeEncoder = [this](VideoCodec codec, PixelSize size, std::int64_t bitRate) {
      encodersMade += 1;
      return makeFrameEncoder(codec, size, bitRate);
    };
    options.main = main;
    pipeline = StreamPipeline::create(std::move(options));

    // Logged once the pipeline has the link, as the controller's hooks run.
    SessionBridge::connect(
        *host.server, pipeline,
        SessionBridge::Hooks{
            .started =
                [this](const std::shared_ptr<HostLink>& link) {
                  host.log.add("start:" + std::to_string(link->sessionID()));
                },
            .ended =
                [this](const std::shared_ptr<HostLink>& link, const std::optional<LinkError>& error) {
                  host.log.add("end:" + std::to_string(link->sessionID()) + ":" + describe(error));
                },
            .received =
                [this](const std::shared_ptr<HostLink>& link, const WireMessage& message) {
                  if (const auto* control = std::get_if<ControlMessage>(&message)) {
                    host.log.add("message:" + std::to_string(link->sessionID()) + ":" +
                                 std::string(control->caseName()));
                  }
                },
        });
    host.trustDevice(deviceKey, "Phone");
    port = host.listen();

    pipeline->setAllowInput(true);
    PipelineFeed::start(pipeline, source, source);
  }

  ~StreamSessionTest() override {
    source->stop();
    host.server->stop(CloseReason::hostStopped);
    host.queue->sync([] {});
    pipeline->currentStats();
    // Posted statistics hold the pipeline: run them so that it can go.
    main->runPending();
  }

  std::unique_ptr<StreamClient> connect(std::vector<VideoCodec> codecs, std::vector<ControlMessage> afterHello = {}) {
    auto client =
        std::make_unique<StreamClient>(Route::host("127.0.0.1", port), clientConfig(deviceKey, host.fingerprint()),
                                       StreamClient::Options{std::move(codecs), std::move(afterHello)}, testSettings());
    client->start();
    return client;
  }

  std::atomic<int> encodersMade{0};
  std::shared_ptr<FakeMainScheduler> main = std::make_shared<FakeMainScheduler>();
  std::shared_ptr<StreamPipeline> pipeline;
  std::shared_ptr<TestPatternSource> source =
      std::make_shared<TestPatternSource>(patternDisplay(), PixelSize{pictureWidth, pictureHeight});
  TestHost host;
  Ed25519PrivateKey deviceKey = Ed25519PrivateKey::generate();
  std::uint16_t port = 0;
};

TEST_F(StreamSessionTest, JpegClientGetsTheStreamAcknowledgesItAndDrivesTheTestPattern) {
  // Sent behind the hello, so that it reaches the pipeline before the client
  // can have acknowledged any geometry: refused.
  const ControlMessage tooEarly = ControlMessage::Input{1, 0, InputAction::MoveAbsolute{5, 5}};
  auto client = connect({VideoCodec::jpeg}, {tooEarly});

  constexpr std::size_t wantedFrames = 6;
  ASSERT_TRUE(client->waitUntil([](const StreamReceived& r) {
    const auto states = r.controls<ControlMessage::InputState>();
    return r.videos().size() >= wantedFrames &&
           std::any_of(states.begin(), states.end(), [](const auto& state) { return state.allowed; });
  })) << "closed: "
      << client->received().closed.has_value();
  const StreamReceived received = client->received();

  ASSERT_TRUE(received.established);
  EXPECT_EQ(received.established->sessionID, 1u);

  // The stream opens with the geometry, the input state and the codec's
  // configuration, in that order, before any picture.
  const auto geometries = received.controls<ControlMessage::Geometry>();
  ASSERT_EQ(geometries.size(), 1u);
  EXPECT_EQ(geometries[0].revision, 1u);
  EXPECT_EQ(geometries[0].display, patternDisplay());
  const auto states = received.controls<ControlMessage::InputState>();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], (ControlMessage::InputState{false, std::nullopt}));
  // Answer to the acknowledgement of revision 1.
  EXPECT_EQ(states[1], (ControlMessage::InputState{true, std::nullopt}));
  const auto configs = received.controls<ControlMessage::CodecConfig>();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0], (ControlMessage::CodecConfig{1, VideoCodec::jpeg, pictureWidth, pictureHeight, {}}));
  const auto geometryAt = firstIndexOf<ControlMessage::Geometry>(received);
  const auto stateAt = firstIndexOf<ControlMessage::InputState>(received);
  const auto configAt = firstIndexOf<ControlMessage::CodecConfig>(received);
  EXPECT_LT(geometryAt, stateAt);
  EXPECT_LT(stateAt, configAt);
  EXPECT_LT(configAt, firstVideoIndex(received));

  // Pictures numbered from 1 without gaps, each a JPEG of the pattern at the
  // output size; the pattern moves, so no two of them are the same.
  const auto videos = received.videos();
  std::optional<DecodedPicture> previous;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(videos[i].sequence, i + 1);
    EXPECT_EQ(videos[i].revision, 1u);
    EXPECT_TRUE(videos[i].isKeyframe);
    auto picture = decodeJpeg(videos[i].data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, pictureWidth);
    EXPECT_EQ(picture->height, pictureHeight);
    const PatternMeans means = patternMeans(*picture);
    EXPECT_GT(means.blueRight, means.blueLeft + 100);
    EXPECT_GT(means.greenBottom, means.greenTop + 60);
    if (previous) {
      EXPECT_NE(picture->bgrx, previous->bgrx);
    }
    previous = std::move(picture);
  }
  // Acknowledged frames keep the stream going past the two-packet limit.
  EXPECT_TRUE(host.log.waitFor("message:1:geometryAck"));
  EXPECT_TRUE(host.log.waitFor("message:1:frameAck"));

  // Taking the link released whatever was held (nothing yet).
  const std::vector<InputAction> atStart = {InputAction::ReleaseAll{}};
  ASSERT_EQ(source->handledActions(), atStart);

  // Input under the acknowledged revision with rising sequence numbers
  // reaches the pattern; a repeated number does not.
  ASSERT_EQ(client->acknowledgedRevision(), 1u);
  const std::vector<InputAction> admitted = {
      InputAction::MoveAbsolute{100, 200},
      InputAction::Button{MouseButton::left, true, 1},
      InputAction::Button{MouseButton::left, false, 1},
      InputAction::Key{KeyCode::a, true, Modifiers{}},
      InputAction::Key{KeyCode::a, false, Modifiers{}},
      InputAction::Button{MouseButton::left, true, 1},  // still held when the client leaves
  };
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    last = client->sendInput(admitted[i]);
    if (i == 2) {
      client->send(ControlMessage::Input{1, last, InputAction::Scroll{0, 40}});
    }
  }
  EXPECT_EQ(last, admitted.size());
  client->send(ControlMessage::Text{Uuid::random(), "hi"});

  // The text reaches the pattern a character at a time, after the input.
  ASSERT_TRUE(eventually([&] { return source->typed() == "hi"; }));
  std::vector<InputAction> expected = atStart;
  expected.insert(expected.end(), admitted.begin(), admitted.end());
  EXPECT_EQ(source->handledActions(), expected);
  EXPECT_EQ(source->typed(), "hi");
  EXPECT_EQ(source->cursor(), (Point{100, 200}));
  EXPECT_EQ(source->scrollY(), 0.0);
  const StreamPipeline::Stats stats = pipeline->currentStats();
  EXPECT_EQ(stats.inputs, static_cast<std::int64_t>(admitted.size()) + 1);
  EXPECT_EQ(stats.rejectedInputs, 2);  // before the acknowledgement, and the repeat
  EXPECT_EQ(stats.codec, "jpeg");

  // Leaving ends the session; the pipeline has the sink let go of what it
  // holds, the button among it.
  ASSERT_TRUE(source->buttonDown());
  client->close(CloseReason::userDisconnected);
  ASSERT_TRUE(host.log.waitFor("end:1:closed(userDisconnected)"));
  ASSERT_TRUE(eventually([&] { return source->handledActions().size() == expected.size() + 1; }));
  EXPECT_EQ(source->handledActions().back(), InputAction(InputAction::ReleaseAll{}));
  EXPECT_FALSE(source->buttonDown());
}

TEST_F(StreamSessionTest, ANewSessionOfTheDeviceReplacesTheOldOneAndTheNumberingGoesOn) {
  auto first = connect({VideoCodec::jpeg});
  ASSERT_TRUE(first->waitUntil([](const StreamReceived& r) { return r.videos().size() >= 3; }));

  auto second = connect({VideoCodec::jpeg});
  ASSERT_TRUE(first->waitUntil([](const StreamReceived& r) { return r.closed.has_value(); }));
  EXPECT_EQ(describe(*first->received().closed), "closed(replaced)");
  // The old session is reported ended before the new one starts.
  ASSERT_TRUE(host.log.waitFor("start:2"));
  const auto events = host.log.events();
  const auto ended = std::find(events.begin(), events.end(), "end:1:closed(replaced)");
  const auto started = std::find(events.begin(), events.end(), "start:2");
  EXPECT_LT(ended, started);

  ASSERT_TRUE(second->waitUntil([](const StreamReceived& r) { return r.videos().size() >= 3; }));
  const StreamReceived received = second->received();
  ASSERT_TRUE(received.established);
  EXPECT_EQ(received.established->sessionID, 2u);
  // The same geometry revision (no new source), announced afresh with the
  // codec's configuration for the new client.
  const auto geometries = received.controls<ControlMessage::Geometry>();
  ASSERT_EQ(geometries.size(), 1u);
  EXPECT_EQ(geometries[0].revision, 1u);
  EXPECT_EQ(received.controls<ControlMessage::CodecConfig>().size(), 1u);
  // Video numbering continues where the first session's stopped.
  const std::uint64_t firstLast = first->received().videos().back().sequence;
  const auto videos = received.videos();
  EXPECT_GT(videos.front().sequence, firstLast);
  for (std::size_t i = 1; i < videos.size(); ++i) {
    EXPECT_EQ(videos[i].sequence, videos[i - 1].sequence + 1);
  }
  auto picture = decodeJpeg(videos.back().data);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, pictureWidth);
}

TEST_F(StreamSessionTest, ABurstOfTheSameHelloKeepsTheEncoderAndThePingBehindItIsAnswered) {
  // Sent together behind the first hello: each of them, set up afresh, would
  // make a new HEVC encoder and its threads.
  constexpr std::size_t burst = 100;
  std::vector<ControlMessage> after(burst, ControlMessage::ClientHello{1, {VideoCodec::hevc}, "e2e"});
  after.push_back(ControlMessage::Ping{4242});
  const std::size_t threadsBefore = threadIds().size();
  auto client = connect({VideoCodec::hevc}, std::move(after));

  // Answered, and a keyframe after the last geometry.
  ASSERT_TRUE(client->waitUntil([](const StreamReceived& r) {
    if (r.controls<ControlMessage::Pong>().empty()) {
      return false;
    }
    bool keyframeSinceGeometry = false;
    for (const WireMessage& message : r.messages) {
      if (const auto* control = std::get_if<ControlMessage>(&message)) {
        keyframeSinceGeometry = keyframeSinceGeometry && !std::holds_alternative<ControlMessage::Geometry>(*control);
      } else if (const auto* video = std::get_if<VideoPacket>(&message)) {
        keyframeSinceGeometry = keyframeSinceGeometry || video->isKeyframe;
      }
    }
    return keyframeSinceGeometry;
  }));
  const StreamReceived received = client->received();
  EXPECT_EQ(received.controls<ControlMessage::Pong>(), (std::vector<ControlMessage::Pong>{{4242}}));
  EXPECT_EQ(encodersMade.load(), 1);
  // After the last geometry the codec's configuration comes before the
  // first picture, so that a client that set its decoder up afresh can
  // decode it.
  bool configured = false;
  bool pictureFirst = false;
  for (const WireMessage& message : received.messages) {
    if (const auto* control = std::get_if<ControlMessage>(&message)) {
      if (std::holds_alternative<ControlMessage::Geometry>(*control)) {
        configured = false;
        pictureFirst = false;
      }
      configured = configured || std::holds_alternative<ControlMessage::CodecConfig>(*control);
    } else if (std::holds_alternative<VideoPacket>(message)) {
      pictureFirst = pictureFirst || !configured;
    }
  }
  EXPECT_TRUE(configured);
  EXPECT_FALSE(pictureFirst);
  // The session's and one encoder's threads, not a hundred encoders'.
  constexpr std::size_t oneEncodersThreads = 32;
  EXPECT_LE(threadIds().size(), threadsBefore + oneEncodersThreads);
}

}  // namespace
}  // namespace zelvo
