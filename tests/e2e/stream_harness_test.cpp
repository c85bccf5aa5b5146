#include "tests/e2e/harness_process.h"
#include "tests/e2e/link_peers.h"
#include "tests/e2e/stream_client.h"
#include "tests/e2e/stream_pictures.h"

#include "core/link/invitation.h"
#include "tests/app/session/encode/hevc_test_decoder.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>

namespace zelvo {
namespace {

constexpr int patternWidth = 1280;
constexpr int patternHeight = 800;

// The NAL unit type of a bare HEVC NAL unit.
int nalType(const std::vector<std::uint8_t>& unit) { return unit.empty() ? -1 : (unit[0] >> 1) & 0x3F; }

void expectPattern(const DecodedPicture& picture) {
  EXPECT_EQ(picture.width, patternWidth);
  EXPECT_EQ(picture.height, patternHeight);
  const PatternMeans means = patternMeans(picture);
  EXPECT_GT(means.blueRight, means.blueLeft + 100);
  EXPECT_GT(means.greenBottom, means.greenTop + 60);
}

// The harness streaming its test pattern, paired through its invitation.
class StreamHarnessTest : public ::testing::Test {
protected:
  StreamHarnessTest()
      : harness({"--data-dir", data.path().string(), "--port", "0", "--invite", "--approve", "--stream", "pattern",
                 "--no-advertise"}) {}

  // Reads the harness's first line: its port, fingerprint and invitation.
  void readFirstLine() {
    ASSERT_TRUE(harness.lines.waitUntil([](const auto& lines) { return !lines.empty(); }));
    auto first = boost::json::parse(harness.lines.events().front()).as_object();
    fingerprint = std::string(first.at("fingerprint").as_string());
    auto parsed = Invitation::parse(std::string(first.at("invitation").as_string()), std::chrono::system_clock::now());
    ASSERT_TRUE(std::holds_alternative<Invitation>(parsed));
    invitation = std::get<Invitation>(parsed);
    ASSERT_EQ(invitation->routes.size(), 1u);
  }

  std::unique_ptr<StreamClient> connect(std::vector<VideoCodec> codecs, bool pairing) {
    auto config = clientConfig(deviceKey, fingerprint);
    if (pairing) {
      config.invitation = ClientHandshake::InvitationSecret{invitation->id, invitation->secret};
    }
    auto client = std::make_unique<StreamClient>(invitation->routes.front(), std::move(config),
                                                 StreamClient::Options{std::move(codecs), {}}, testSettings());
    client->start();
    return client;
  }

  TempFolder data;
  HarnessProcess harness;
  std::string fingerprint;
  std::optional<Invitation> invitation;
  Ed25519PrivateKey deviceKey = Ed25519PrivateKey::generate();
};

TEST_F(StreamHarnessTest, HevcClientDecodesThePatternAndAJpegOnlyClientGetsJpeg) {
  ASSERT_NO_FATAL_FAILURE(readFirstLine());

  // A client that offers HEVC pairs and receives HEVC.
  auto hevcClient = connect({VideoCodec::hevc, VideoCodec::jpeg}, true);
  constexpr std::size_t wantedFrames = 8;
  ASSERT_TRUE(hevcClient->waitUntil([](const StreamReceived& r) { return r.videos().size() >= wantedFrames; }))
      << "closed: " << hevcClient->received().closed.has_value();
  StreamReceived received = hevcClient->received();
  ASSERT_TRUE(received.established);
  EXPECT_EQ(received.established->sessionID, 1u);

  const auto configs = received.controls<ControlMessage::CodecConfig>();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].codec, VideoCodec::hevc);
  EXPECT_EQ(configs[0].width, patternWidth);
  EXPECT_EQ(configs[0].height, patternHeight);
  std::vector<int> types;
  for (const auto& set : configs[0].parameterSets) {
    types.push_back(nalType(set));
  }
  EXPECT_EQ(types, (std::vector<int>{32, 33, 34}));  // VPS, SPS, PPS

  // Parameter sets from the configuration, then every packet's NAL units in
  // order: each packet gives one picture of the pattern.
  testing::HevcTestDecoder decoder;
  ASSERT_TRUE(decoder.opened());
  const auto videos = received.videos();
  ASSERT_TRUE(videos.front().isKeyframe);
  std::optional<testing::HevcTestDecoder::Picture> previous;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(videos[i].sequence, i + 1);
    auto decoded =
        decoder.decode(i == 0 ? configs[0].parameterSets : std::vector<std::vector<std::uint8_t>>{}, videos[i].data);
    ASSERT_TRUE(decoded);
    expectPattern(DecodedPicture{decoded->width, decoded->height, decoded->bgrx});
    if (previous) {
      EXPECT_NE(decoded->bgrx, previous->bgrx);
    }
    previous = std::move(decoded);
  }

  // The same device, now paired, comes back offering only JPEG: its session
  // replaces the first and streams JPEG pictures of the same pattern.
  auto jpegClient = connect({VideoCodec::jpeg}, false);
  ASSERT_TRUE(jpegClient->waitUntil([](const StreamReceived& r) { return r.videos().size() >= 3; }))
      << "closed: " << jpegClient->received().closed.has_value();
  ASSERT_TRUE(hevcClient->waitUntil([](const StreamReceived& r) { return r.closed.has_value(); }));
  EXPECT_EQ(describe(*hevcClient->received().closed), "closed(replaced)");

  received = jpegClient->received();
  ASSERT_TRUE(received.established);
  EXPECT_EQ(received.established->sessionID, 2u);
  const auto jpegConfigs = received.controls<ControlMessage::CodecConfig>();
  ASSERT_EQ(jpegConfigs.size(), 1u);
  EXPECT_EQ(jpegConfigs[0].codec, VideoCodec::jpeg);
  EXPECT_EQ(jpegConfigs[0].width, patternWidth);
  EXPECT_EQ(jpegConfigs[0].height, patternHeight);
  EXPECT_TRUE(jpegConfigs[0].parameterSets.empty());
  for (const VideoPacket& video : received.videos()) {
    EXPECT_TRUE(video.isKeyframe);
    auto picture = decodeJpeg(video.data);
    ASSERT_TRUE(picture);
    expectPattern(*picture);
  }
  // The harness prints what the clients sent, acknowledgements included.
  EXPECT_TRUE(harness.lines.waitUntil([](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with(R"({"clientHello":)") && line.find(R"(["jpeg"])") != std::string::npos;
    });
  }));
  EXPECT_TRUE(harness.lines.waitUntil([](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with(R"({"frameAck":)"); });
  }));

  // Stopping ends the session with hostStopped and the harness exits cleanly.
  harness.terminate();
  ASSERT_TRUE(jpegClient->waitUntil([](const StreamReceived& r) { return r.closed.has_value(); }));
  EXPECT_EQ(describe(*jpegClient->received().closed), "closed(hostStopped)");
  const int status = harness.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The harness streaming the X server's main display (the test script's
// Xvfb): a paired JPEG client decodes a picture of the announced size.
TEST(StreamHarnessScreenTest, JpegClientDecodesTheMainDisplay) {
  TempFolder data;
  HarnessProcess harness({"--data-dir", data.path().string(), "--port", "0", "--invite", "--approve", "--stream",
                          "screen", "--no-advertise"});
  ASSERT_TRUE(harness.lines.waitUntil([](const auto& lines) { return !lines.empty(); }));
  auto first = boost::json::parse(harness.lines.events().front()).as_object();
  auto parsed = Invitation::parse(std::string(first.at("invitation").as_string()), std::chrono::system_clock::now());
  ASSERT_TRUE(std::holds_alternative<Invitation>(parsed)) << harness.lines.events().front();
  const auto invitation = std::get<Invitation>(parsed);
  const auto deviceKey = Ed25519PrivateKey::generate();
  auto config = clientConfig(deviceKey, std::string(first.at("fingerprint").as_string()));
  config.invitation = ClientHandshake::InvitationSecret{invitation.id, invitation.secret};
  StreamClient client(invitation.routes.front(), std::move(config), StreamClient::Options{{VideoCodec::jpeg}, {}},
                      testSettings());
  client.start();
  ASSERT_TRUE(client.waitUntil([](const StreamReceived& r) { return !r.videos().empty(); }));
  const auto received = client.received();
  const auto configs = received.controls<ControlMessage::CodecConfig>();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].codec, VideoCodec::jpeg);
  auto picture = decodeJpeg(received.videos().front().data);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, configs[0].width);
  EXPECT_EQ(picture->height, configs[0].height);
  EXPECT_GT(picture->width, 0);

  harness.terminate();
  ASSERT_TRUE(client.waitUntil([](const StreamReceived& r) { return r.closed.has_value(); }));
  EXPECT_EQ(describe(*client.received().closed), "closed(hostStopped)");
  const int status = harness.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zelvo
