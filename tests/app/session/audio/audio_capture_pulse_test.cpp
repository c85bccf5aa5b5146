#include "app/session/audio/audio_capture_pulse.h"

#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"
#include "tests/app/session/audio/private_sound_server.h"
#include "tests/app/session/audio/recording_streams.h"
#include "tests/app/session/audio/source_output_watch.h"
#include "tests/app/session/audio/tone.h"
#include "tests/support/silent_unix_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Plays the two tones into the default sink with PulseAudio's own player, as
// any application would.
class TonePlayer {
public:
  explicit TonePlayer(double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * 48000);
    const PcmBuffer tones = testing::twoTones(frames);
    path_ = std::filesystem::temp_directory_path() / ("zelvo-tone-" + std::to_string(getpid()) + ".raw");
    std::ofstream out(path_, std::ios::binary);
    for (std::size_t i = 0; i < frames; ++i) {
      out.write(reinterpret_cast<const char*>(&tones.channels[0][i]), sizeof(float));
      out.write(reinterpret_cast<const char*>(&tones.channels[1][i]), sizeof(float));
    }
    out.close();
    const std::string file = path_.string();
    std::vector<std::string> args = {"pacat",        "--playback",   "--raw", "--format=float32le",
                                     "--rate=48000", "--channels=2", file};
    std::vector<char*> argv;
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  ~TonePlayer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(path_);
  }
  bool started() const { return pid_ > 0; }

private:
  std::filesystem::path path_;
  pid_t pid_ = -1;
};

// Gathers what a handler receives. Declared before the capture that calls
// the handler, so that it outlives the capture's thread.
class Collected {
public:
  AudioCapture::Handler handler() {
    return [this](PcmBuffer buffer) {
      std::lock_guard guard(lock_);
      const bool format = ZelvoAudio::isPcmFormat(buffer) && buffer.frameCount() > 0;
      allInFormat_ = allInFormat_ && format;
      ++buffers_;
      if (format) {
        for (int c = 0; c < 2; ++c) {
          channels_[c].insert(channels_[c].end(), buffer.channels[c].begin(), buffer.channels[c].end());
        }
      }
      changed_.notify_all();
    };
  }
  // Waits (only as a guard against a hang) until `frames` frames of sound,
  // not silence, came after the first loud sample.
  bool waitForSound(std::size_t frames) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] {
      const auto start = firstLoud();
      return start && channels_[0].size() - *start >= frames;
    });
  }
  // Waits (as a guard against a hang) until more than `count` buffers came.
  bool waitForBuffersBeyond(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] { return buffers_ > count; });
  }
  std::optional<std::size_t> firstLoud() const {
    for (std::size_t i = 0; i < channels_[0].size(); ++i) {
      if (std::abs(channels_[0][i]) > 0.1f) {
        return i;
      }
    }
    return std::nullopt;
  }
  std::vector<float> channel(int c) {
    std::lock_guard guard(lock_);
    return channels_[c];
  }
  int buffers() {
    std::lock_guard guard(lock_);
    return buffers_;
  }
  bool allInFormat() {
    std::lock_guard guard(lock_);
    return allInFormat_;
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<float> channels_[2];
  int buffers_ = 0;
  bool allInFormat_ = true;
};

using testing::recordingStreams;
using testing::waitForRecordingStreams;

class AudioCapturePulse : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "the PulseAudio test service is not running";
    ASSERT_EQ(recordingStreams(), 0) << "the sound server is not answering or another recording runs";
  }
};

TEST_F(AudioCapturePulse, DeliversThePlayedTonesDeinterleavedInThePcmFormat) {
  Collected collected;
  auto capture = AudioCapture::create();
  ASSERT_NE(capture, nullptr);
  capture->setHandler(collected.handler());
  ASSERT_TRUE(waitForRecordingStreams(1));

  TonePlayer player(10.0);
  ASSERT_TRUE(player.started());
  ASSERT_TRUE(collected.waitForSound(48000)) << "no tone captured";
  capture->setHandler(nullptr);
  EXPECT_TRUE(collected.allInFormat());
  // Small buffers: many of them for a second of sound.
  EXPECT_GT(collected.buffers(), 20);

  const auto left = collected.channel(0);
  const auto right = collected.channel(1);
  const std::size_t start = *collected.firstLoud() + 4800;  // past the start of the tone
  const std::span<const float> l(left.data() + start, 24000);
  const std::span<const float> r(right.data() + start, 24000);
  EXPECT_NEAR(testing::frequencyOf(l).value_or(0), 440.0, 2.0);
  EXPECT_NEAR(testing::frequencyOf(r).value_or(0), 880.0, 3.0);
  EXPECT_NEAR(testing::rms(l), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(testing::rms(r), 0.25 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioCapturePulse, RecordsExactlyWhileAHandlerIsInstalled) {
  Collected first;
  Collected second;
  auto capture = AudioCapture::create();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(recordingStreams(), 0);

  capture->setHandler(first.handler());
  EXPECT_TRUE(waitForRecordingStreams(1));
  capture->setHandler(nullptr);
  EXPECT_TRUE(waitForRecordingStreams(0));

  // Recording starts again with the next handler.
  capture->setHandler(second.handler());
  EXPECT_TRUE(waitForRecordingStreams(1));
  TonePlayer player(10.0);
  ASSERT_TRUE(player.started());
  EXPECT_TRUE(second.waitForSound(4800));

  capture.reset();
  EXPECT_TRUE(waitForRecordingStreams(0));
}

TEST_F(AudioCapturePulse, AReplacedHandlerReceivesNothingOnceTheNewOneHasBeenCalled) {
  std::mutex lock;
  std::condition_variable changed;
  int oldCalls = 0;
  int oldCallsWhenNewStarted = -1;
  int newCalls = 0;
  auto capture = AudioCapture::create();
  ASSERT_NE(capture, nullptr);
  TonePlayer player(10.0);
  ASSERT_TRUE(player.started());

  capture->setHandler([&](PcmBuffer) {
    std::lock_guard guard(lock);
    ++oldCalls;
    changed.notify_all();
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 30s, [&] { return oldCalls >= 3; }));
  }
  capture->setHandler([&](PcmBuffer) {
    std::lock_guard guard(lock);
    if (newCalls++ == 0) {
      oldCallsWhenNewStarted = oldCalls;
    }
    changed.notify_all();
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 30s, [&] { return newCalls >= 5; }));
  }
  // The recording went on across the swap: no restart was needed.
  EXPECT_EQ(recordingStreams(), 1);
  capture.reset();
  std::lock_guard guard(lock);
  EXPECT_EQ(oldCalls, oldCallsWhenNewStarted);
}

TEST_F(AudioCapturePulse, QuickTogglesLeaveNoRecordingStreamBehind) {
  Collected first;
  Collected last;
  auto capture = AudioCapture::create();
  ASSERT_NE(capture, nullptr);
  testing::SourceOutputWatch streams;
  ASSERT_TRUE(streams.connected());
  // Connected first, so that every "on" below starts a stream at once.
  capture->setHandler(first.handler());
  ASSERT_TRUE(streams.await(1));
  capture->setHandler(nullptr);
  ASSERT_TRUE(streams.await(0));

  // Each "off" comes before the server has answered the "on".
  for (int i = 0; i < 100; ++i) {
    capture->setHandler([](PcmBuffer) {});
    capture->setHandler(nullptr);
  }
  // Sound reaching a last handler means the server has answered every
  // stream asked for before it.
  capture->setHandler(last.handler());
  ASSERT_TRUE(last.waitForBuffersBeyond(0));
  capture->setHandler(nullptr);
  EXPECT_TRUE(streams.await(0)) << streams.count() << " recording streams left running";
}

// What a state callback was told, in order. Declared before the capture,
// like Collected.
class StateLog {
public:
  AudioCapture::StateHandler handler() {
    return [this](bool recording) {
      std::lock_guard guard(lock_);
      told_.push_back(recording);
      changed_.notify_all();
    };
  }
  // Waits (as a guard against a hang) until exactly `expected` was told.
  bool await(const std::vector<bool>& expected) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] { return told_ == expected; });
  }
  std::vector<bool> told() {
    std::lock_guard guard(lock_);
    return told_;
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> told_;
};

TEST(AudioCaptureServerRestart, TellsWhenTheServerGoesAndRecordsAgainOnceItIsBack) {
  testing::PrivateSoundServer server;
  ASSERT_TRUE(server.start()) << "pulseaudio did not start";
  Collected collected;
  StateLog states;
  StateLog next;
  auto capture = AudioCapture::create(server.address(), 5s, 100ms);
  ASSERT_NE(capture, nullptr);
  capture->setHandler(collected.handler(), states.handler());
  {
    testing::SourceOutputWatch streams(server.address());
    ASSERT_TRUE(streams.await(1));
  }

  server.kill();
  EXPECT_TRUE(states.await({false}));
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(states.await({false, true}));
  testing::SourceOutputWatch streams(server.address());
  EXPECT_TRUE(streams.await(1)) << "not recording on the server that came back";
  EXPECT_TRUE(collected.waitForBuffersBeyond(collected.buffers()));

  // A handler that has been replaced hears nothing more; the new one is told
  // about a server that is gone.
  capture->setHandler([](PcmBuffer) {}, next.handler());
  server.kill();
  EXPECT_TRUE(next.await({false}));
  EXPECT_EQ(states.told(), (std::vector<bool>{false, true}));
}

// The log's lines as they come, for waiting on one from another thread.
class LogWatch {
public:
  LogWatch() {
    previous_ = Diag::replaceSinksForTesting({devNull_, [this](const std::string& line) {
                                                std::lock_guard guard(lock_);
                                                lines_.push_back(line);
                                                changed_.notify_all();
                                              }});
  }
  ~LogWatch() {
    Diag::replaceSinksForTesting(previous_);
    std::fclose(devNull_);
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Waits (as a guard against a hang) for `count` lines containing `text`.
  bool await(const std::string& text, std::size_t count = 1) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, [&] {
      return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
               return line.find(text) != std::string::npos;
             })) >= count;
    });
  }

private:
  std::FILE* devNull_ = std::fopen("/dev/null", "w");
  Diag::Sinks previous_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST(AudioCaptureWithoutServer, AMissingServerIsReportedWithoutWaiting) {
  const auto missing = std::filesystem::temp_directory_path() / ("zelvo-no-pulse-" + std::to_string(getpid()));
  LogWatch log;
  // Made at once; the missing server shows when recording is asked for.
  auto capture = AudioCapture::create("unix:" + missing.string());
  ASSERT_NE(capture, nullptr);
  capture->setHandler([](PcmBuffer) {});
  EXPECT_TRUE(log.await("system audio unavailable: "));
}

TEST(AudioCaptureWithoutServer, GivesUpOnAServerThatNeverAnswersAndTriesAgainWithTheNextHandler) {
  testing::SilentUnixServer server;
  ASSERT_TRUE(server.listening());
  LogWatch log;
  auto capture = AudioCapture::create(server.address(), 200ms);
  ASSERT_NE(capture, nullptr);
  capture->setHandler([](PcmBuffer) {});
  ASSERT_TRUE(server.awaitConnections(1));
  // Past the deadline the connection is dropped and the reason logged.
  EXPECT_TRUE(server.awaitAllClosed());
  EXPECT_TRUE(log.await("system audio unavailable: the sound server did not answer"));

  capture->setHandler(nullptr);
  capture->setHandler([](PcmBuffer) {});
  EXPECT_TRUE(server.awaitConnections(2));
  EXPECT_TRUE(log.await("system audio unavailable: the sound server did not answer", 2));
}

TEST(AudioCaptureWithoutServer, ReleasingTheCaptureDropsAConnectionOnItsWay) {
  testing::SilentUnixServer server;
  ASSERT_TRUE(server.listening());
  auto capture = AudioCapture::create(server.address(), std::chrono::minutes(1));
  ASSERT_NE(capture, nullptr);
  capture->setHandler([](PcmBuffer) {});
  ASSERT_TRUE(server.awaitConnections(1));
  ASSERT_TRUE(server.allOpen());
  capture.reset();
  EXPECT_TRUE(server.awaitAllClosed());
}

}  // namespace
}  // namespace zelvo
