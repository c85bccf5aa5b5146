/*
 * Feeds generated tone buffers to an AudioRelay and compares the packets it sends with those of a
 * separate encoder given the same input. Packets come in through the callback of Received, which
 * stores them under a lock, and the test thread blocks in waitFor until enough have arrived.
 * Sequence numbers, timestamps and bytes are then checked by index. Received and CapturedLog have
 * to outlive the relay, since its callback and log lines write into them.
 */
#include "app/session/audio/audio_relay.h"

#include "app/session/audio/aac_encoder_ffmpeg.h"
#include "core/protocol/diag.h"
#include "tests/app/session/audio/tone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::twoTones;

// Collects what the relay sends.
class Received {
public:
  AudioRelay::Send callback() {
    return [this](AudioPacket packet) {
      std::lock_guard guard(lock_);
      packets_.push_back(std::move(packet));
      changed_.notify_all();
    };
  }
  // Waits (only as a guard against a hang) until `count` packets came.
  std::vector<AudioPacket> waitFor(std::size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 60s, [&] { return packets_.size() >= count; });
    // Returns a copy, also when the time runs out with fewer packets, so callers check the size
    // before they index.
    return packets_;
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<AudioPacket> packets_;
};

class CapturedLog {
public:
  CapturedLog() : file_(std::tmpfile()) {
    previous_ = Diag::replaceSinksForTesting({file_, [](const std::string&) {}});
  }
  ~CapturedLog() {
    // The sinks are put back before the file closes, or a later log line would be written to a
    // closed file.
    Diag::replaceSinksForTesting(previous_);
    std::fclose(file_);
  }
  std::vector<std::string> lines() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> all;
    // A line of more than 511 characters would come back as several entries.
    char line[512];
    while (std::fgets(line, sizeof line, file_)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') {
        text.pop_back();
      }
      all.push_back(text);
    }
    return all;
  }

private:
  std::FILE* file_;
  Diag::Sinks previous_;
};

// What an encoder of its own makes of the same buffers: the packets the
// relay must send, byte for byte.
std::vector<Bytes> referencePackets(const std::vector<PcmBuffer>& buffers) {
  // The encoder is not drained at the end, so frames that do not yet yield a packet are missing
  // from the result.
  auto encoder = AACEncoder::create();
  std::vector<Bytes> packets;
  for (const auto& buffer : buffers) {
    auto ready = encoder->encode(buffer);
    packets.insert(packets.end(), ready.begin(), ready.end());
  }
  return packets;
}

std::vector<PcmBuffer> toneBuffers(std::size_t count, std::size_t frames, std::size_t offset = 0) {
  std::vector<PcmBuffer> buffers;
  for (std::size_t i = 0; i < count; ++i) {
    // Each buffer starts where the one before it ended: with frames 1024 and offset 5120, buffer 2
    // starts at 7168.
    buffers.push_back(twoTones(frames, offset + i * frames));
  }
  return buffers;
}

TEST(AudioRelay, NumbersAndTimesEveryPacketAndLogsEvery200th) {
  const auto buffers = toneBuffers(215, 1000);
  const auto expected = referencePackets(buffers);
  // 215 buffers of 1000 frames hold 215000 frames, about 209 blocks of 1024. Between 201 and 400
  // packets, exactly two log lines are due, for packets 1 and 201.
  ASSERT_GE(expected.size(), 201u);
  ASSERT_LT(expected.size(), 401u);

  CapturedLog log;
  Received received;
  {
    auto relay = AudioRelay::create();
    relay->setSend(received.callback());
    for (const auto& buffer : buffers) {
      relay->relay(buffer);
    }
    const auto packets = received.waitFor(expected.size());
    ASSERT_EQ(packets.size(), expected.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].sequence, i + 1);
      // Multiplying before dividing keeps rounding from adding up: packet index 3 gives 3072 *
      // 1000000 / 48000 = 64000, while three steps of 21333 would give 63999.
      EXPECT_EQ(packets[i].ptsMicros, i * 1024 * 1'000'000 / 48'000);
      EXPECT_EQ(packets[i].data, expected[i]) << "packet " << i + 1;
    }
    const std::uint64_t firstTimes[] = {0, 21'333, 42'666, 64'000};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(packets[i].ptsMicros, firstTimes[i]);
    }
  }  // the relay and its queue are gone: no more log lines

  std::vector<std::string> relayLines;
  for (const auto& line : log.lines()) {
    if (line.find("audio packets") != std::string::npos) {
      relayLines.push_back(line);
    }
  }
  const std::vector<std::string> expectedLines = {
      "[Zelvo] audio packets sent=1 bytes=" + std::to_string(expected[0].size()),
      "[Zelvo] audio packets sent=201 bytes=" + std::to_string(expected[200].size()),
  };
  EXPECT_EQ(relayLines, expectedLines);
}

TEST(AudioRelay, PacketsMadeBeforeSendIsInstalledStillCount) {
  const auto early = toneBuffers(5, 1024);
  // Starts at frame 5120, where the early buffers end, so that both together match one unbroken
  // run through the reference encoder.
  const auto late = toneBuffers(5, 1024, 5 * 1024);
  auto all = early;
  all.insert(all.end(), late.begin(), late.end());
  const std::size_t earlyPackets = referencePackets(early).size();
  const auto expected = referencePackets(all);
  ASSERT_GT(earlyPackets, 0u);
  ASSERT_GT(expected.size(), earlyPackets);

  Received received;
  auto relay = AudioRelay::create();
  for (const auto& buffer : early) {
    relay->relay(buffer);
  }
  relay->setSend(received.callback());
  for (const auto& buffer : late) {
    relay->relay(buffer);
  }
  const auto packets = received.waitFor(expected.size() - earlyPackets);
  ASSERT_EQ(packets.size(), expected.size() - earlyPackets);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Early packets are not delivered but still use up numbers and time, so the first one received
    // has sequence earlyPackets + 1.
    const std::size_t index = earlyPackets + i;
    EXPECT_EQ(packets[i].sequence, index + 1);
    EXPECT_EQ(packets[i].ptsMicros, index * 1024 * 1'000'000 / 48'000);
    EXPECT_EQ(packets[i].data, expected[index]);
  }
}

}  // namespace
}  // namespace zelvo
