#include "app/session/encode/hevc_encoder_ffmpeg.h"

#include "app/session/encode/hevc_nal_units.h"
#include "core/protocol/diag.h"
#include "core/protocol/serial_queue.h"
#include "tests/app/session/encode/hevc_test_decoder.h"
#include "tests/app/session/encode/test_pictures.h"
#include "tests/support/captured_log.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>
#include <linux/capability.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::HevcTestDecoder;
using testing::makeTestPicture;
using testing::psnrBgrx;

constexpr std::int64_t bitRate = 8'000'000;
constexpr int width = 640;
constexpr int height = 360;

struct Encoded {
  std::optional<EncodedFrame> frame;
  std::string thread;
};

std::string currentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Encodes one picture and waits for its completion (the wait only guards
// against a hang; nothing is timed).
Encoded encodeAndWait(FrameEncoder& encoder, PixelBufferRef picture, MediaTime pts, bool forceKeyframe) {
  auto promise = std::make_shared<std::promise<Encoded>>();
  auto result = promise->get_future();
  encoder.encode(std::move(picture), pts, forceKeyframe, [promise](std::optional<EncodedFrame> frame) {
    promise->set_value(Encoded{std::move(frame), currentThreadName()});
  });
  if (result.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "encode never completed";
    return {};
  }
  return result.get();
}

std::vector<int> nalTypes(const EncodedFrame& frame) {
  std::vector<int> types;
  if (auto units = testing::splitLengthPrefixed(frame.data)) {
    for (auto nal : *units) {
      types.push_back(hevc::nalType(nal));
    }
  }
  return types;
}

bool isIdr(int type) { return type == hevc::idrWithLeadingPictures || type == hevc::idrWithoutLeadingPictures; }

MediaTime frameTime(int index) { return std::chrono::milliseconds(1000 + index * 33); }

class HEVCEncoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    encoder = HEVCEncoder::create(bitRate, width, height);
    ASSERT_NE(encoder, nullptr);
    ASSERT_TRUE(decoder.opened());
  }

  std::shared_ptr<HEVCEncoder> encoder;
  HevcTestDecoder decoder;
};

TEST_F(HEVCEncoderTest, FirstPictureIsAKeyframeWithConfigAndDecodesFaithfully) {
  EXPECT_EQ(encoder->codec(), VideoCodec::hevc);
  auto picture = makeTestPicture(width, height);
  const Encoded first = encodeAndWait(*encoder, picture, frameTime(0), false);
  ASSERT_TRUE(first.frame);
  const EncodedFrame& frame = *first.frame;
  EXPECT_EQ(first.thread, "zelvo.encoder");
  EXPECT_TRUE(frame.isKeyframe);
  ASSERT_TRUE(frame.config);
  EXPECT_EQ(frame.config->width, width);
  EXPECT_EQ(frame.config->height, height);

  // VPS, SPS and PPS as bare NAL units, in that order, and none left in the data.
  ASSERT_EQ(frame.config->parameterSets.size(), 3u);
  EXPECT_EQ(hevc::nalType(frame.config->parameterSets[0]), hevc::videoParameterSet);
  EXPECT_EQ(hevc::nalType(frame.config->parameterSets[1]), hevc::sequenceParameterSet);
  EXPECT_EQ(hevc::nalType(frame.config->parameterSets[2]), hevc::pictureParameterSet);
  ASSERT_TRUE(testing::splitLengthPrefixed(frame.data)) << "data is not length-prefixed NAL units";
  const auto types = nalTypes(frame);
  for (int type : types) {
    EXPECT_FALSE(hevc::isParameterSet(type)) << "parameter set left in the picture";
  }
  EXPECT_TRUE(std::any_of(types.begin(), types.end(), isIdr));

  auto decoded = decoder.decode(frame.config->parameterSets, frame.data);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, width);
  ASSERT_EQ(decoded->height, height);
  EXPECT_EQ(decoded->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(decoded->primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(decoded->range, AVCOL_RANGE_MPEG);
  EXPECT_GE(psnrBgrx(picture->data(), picture->stride(), decoded->bgrx.data(), std::size_t(width) * 4, width, height),
            30.0);
}

TEST_F(HEVCEncoderTest, LaterPicturesCarryNoConfigAndAForcedKeyframeIsAnIdrThatDecodesAlone) {
  const Encoded first = encodeAndWait(*encoder, makeTestPicture(width, height, 0), frameTime(0), false);
  ASSERT_TRUE(first.frame && first.frame->config);
  const auto parameterSets = first.frame->config->parameterSets;
  ASSERT_TRUE(decoder.decode(parameterSets, first.frame->data));

  for (int i = 1; i <= 4; ++i) {
    auto picture = makeTestPicture(width, height, i);
    const Encoded next = encodeAndWait(*encoder, picture, frameTime(i), false);
    ASSERT_TRUE(next.frame) << "picture " << i;
    EXPECT_FALSE(next.frame->isKeyframe) << "picture " << i;
    EXPECT_FALSE(next.frame->config) << "picture " << i;
    auto decoded = decoder.decode({}, next.frame->data);
    ASSERT_TRUE(decoded) << "picture " << i;
    EXPECT_GE(psnrBgrx(picture->data(), picture->stride(), decoded->bgrx.data(), std::size_t(width) * 4, width, height),
              30.0)
        << "picture " << i;
  }

  auto picture = makeTestPicture(width, height, 5);
  const Encoded forced = encodeAndWait(*encoder, picture, frameTime(5), true);
  ASSERT_TRUE(forced.frame);
  EXPECT_TRUE(forced.frame->isKeyframe);
  // Same parameter sets as already reported: nothing to reconfigure.
  EXPECT_FALSE(forced.frame->config);
  const auto types = nalTypes(*forced.frame);
  EXPECT_TRUE(std::any_of(types.begin(), types.end(), isIdr));

  // A client that joins here decodes it with nothing but the parameter sets.
  HevcTestDecoder fresh;
  auto decoded = fresh.decode(parameterSets, forced.frame->data);
  ASSERT_TRUE(decoded);
  EXPECT_GE(psnrBgrx(picture->data(), picture->stride(), decoded->bgrx.data(), std::size_t(width) * 4, width, height),
            30.0);
}

TEST(HEVCEncoderKeyframes, AKeyframeComesAtLeastEvery240PicturesWithoutRepeatingTheConfig) {
  constexpr int small = 128;
  auto encoder = HEVCEncoder::create(bitRate, small, small);
  ASSERT_NE(encoder, nullptr);
  std::vector<int> keyframes;
  int configs = 0;
  for (int i = 0; i <= 240; ++i) {
    const Encoded result = encodeAndWait(*encoder, makeTestPicture(small, small, i), frameTime(i), false);
    ASSERT_TRUE(result.frame) << "picture " << i;
    if (result.frame->isKeyframe) {
      keyframes.push_back(i);
    }
    configs += result.frame->config ? 1 : 0;
  }
  ASSERT_GE(keyframes.size(), 2u);
  EXPECT_EQ(keyframes.front(), 0);
  for (std::size_t k = 1; k < keyframes.size(); ++k) {
    EXPECT_LE(keyframes[k] - keyframes[k - 1], 240);
  }
  EXPECT_EQ(configs, 1);
}

TEST(HEVCEncoderSizes, SizesOffTheCodingBlockGridKeepTheirExactSize) {
  struct Case {
    int width;
    int height;
  };
  // Capture sizes are even but often not multiples of 8 or 16.
  for (const Case c : {Case{1366, 768}, Case{202, 114}, Case{130, 66}}) {
    auto encoder = HEVCEncoder::create(bitRate, c.width, c.height);
    ASSERT_NE(encoder, nullptr) << c.width << "x" << c.height;
    auto picture = makeTestPicture(c.width, c.height);
    const Encoded result = encodeAndWait(*encoder, picture, frameTime(0), false);
    ASSERT_TRUE(result.frame && result.frame->config) << c.width << "x" << c.height;
    EXPECT_EQ(result.frame->config->width, c.width);
    EXPECT_EQ(result.frame->config->height, c.height);
    HevcTestDecoder decoder;
    auto decoded = decoder.decode(result.frame->config->parameterSets, result.frame->data);
    ASSERT_TRUE(decoded) << c.width << "x" << c.height;
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_GE(
        psnrBgrx(picture->data(), picture->stride(), decoded->bgrx.data(), std::size_t(c.width) * 4, c.width, c.height),
        30.0)
        << c.width << "x" << c.height;
  }
}

TEST_F(HEVCEncoderTest, PresentationTimesBecomeWholeMicrosecondsAndNeverNegative) {
  struct Case {
    MediaTime pts;
    std::uint64_t micros;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(1500), 1'500'000},
      {std::chrono::nanoseconds(2'000'999), 2'000},
      {std::chrono::nanoseconds(0), 0},
      {std::chrono::nanoseconds(-1), 0},
      {std::chrono::seconds(-5), 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    const Encoded result = encodeAndWait(*encoder, makeTestPicture(width, height, index++), c.pts, false);
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(result.frame->ptsMicros, c.micros) << c.pts.count() << " ns";
  }
}

TEST_F(HEVCEncoderTest, EncodeAfterInvalidateCompletesOnceWithNothing) {
  auto picture = makeTestPicture(width, height);
  // Queued before the invalidation: still encoded.
  const Encoded before = encodeAndWait(*encoder, picture, frameTime(0), false);
  EXPECT_TRUE(before.frame);

  encoder->invalidate();
  std::atomic<int> calls{0};
  std::atomic<bool> gotFrame{false};
  encoder->encode(picture, frameTime(1), true, [&](std::optional<EncodedFrame> frame) {
    calls.fetch_add(1);
    gotFrame = frame.has_value();
  });
  // Completions run in order: once this one is back, the one before has run.
  const Encoded after = encodeAndWait(*encoder, picture, frameTime(2), false);
  EXPECT_FALSE(after.frame);
  EXPECT_EQ(after.thread, "zelvo.encoder");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(gotFrame.load());
}

TEST_F(HEVCEncoderTest, RequestsStillQueuedWhenTheEncoderGoesCompleteExactlyOnce) {
  constexpr int requests = 6;
  std::mutex lock;
  std::vector<int> calls(requests, 0);
  std::promise<void> allDone;
  int done = 0;
  auto picture = makeTestPicture(width, height);
  for (int i = 0; i < requests; ++i) {
    encoder->encode(picture, frameTime(i), false, [&, i](std::optional<EncodedFrame>) {
      std::lock_guard guard(lock);
      ++calls[i];
      if (++done == requests) {
        allDone.set_value();
      }
    });
  }
  encoder.reset();
  ASSERT_EQ(allDone.get_future().wait_for(60s), std::future_status::ready);
  std::lock_guard guard(lock);
  for (int i = 0; i < requests; ++i) {
    EXPECT_EQ(calls[i], 1) << "request " << i;
  }
}

// Whoever lets go of the encoder last, its FFmpeg state closes on the
// encoder's queue, after what is queued there, and the thread that let go is
// free at once: here that queue is held by a completion until the letting
// go is seen to have returned.
TEST(HEVCEncoderEnd, ClosesOnItsOwnQueueWhicheverThreadLetsGoLast) {
  struct Case {
    const char* name;
    // Runs `work` on a thread of the case's and returns at once.
    std::function<void(std::function<void()>)> run;
  };
  SerialQueue pipeline("zelvo.pipeline");
  std::vector<std::thread> others;
  const Case cases[] = {
      {"the pipeline's queue", [&](std::function<void()> work) { pipeline.post(std::move(work)); }},
      {"a thread of its own", [&](std::function<void()> work) { others.emplace_back(std::move(work)); }},
  };
  for (const Case& dropper : cases) {
    SCOPED_TRACE(dropper.name);
    auto encoder = HEVCEncoder::create(bitRate, width, height);
    ASSERT_NE(encoder, nullptr);
    // Ends on a picture that is not a keyframe, so the close encodes one more.
    for (int index = 0; index < 2; ++index) {
      ASSERT_TRUE(encodeAndWait(*encoder, makeTestPicture(width, height, index), frameTime(index), false).frame);
    }
    auto ended = std::make_shared<std::promise<std::string>>();
    auto endedName = ended->get_future();
    encoder->onEnded = [ended] { ended->set_value(currentThreadName()); };
    auto holding = std::make_shared<std::promise<void>>();
    auto held = holding->get_future();
    std::promise<void> release;
    encoder->encode(makeTestPicture(width, height, 2), frameTime(2), false,
                    [holding, released = release.get_future().share()](std::optional<EncodedFrame>) {
                      holding->set_value();
                      released.wait_for(60s);
                    });
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready);

    auto letGo = std::make_shared<std::promise<void>>();
    auto wentBack = letGo->get_future();
    dropper.run([encoder = std::move(encoder), letGo]() mutable {
      encoder.reset();
      letGo->set_value();
    });
    // The encoder's queue is still held: the one who let go did not wait on it.
    EXPECT_EQ(wentBack.wait_for(20s), std::future_status::ready) << "letting go waited for the close";
    EXPECT_EQ(endedName.wait_for(0s), std::future_status::timeout) << "closed before the queued request ran";
    release.set_value();
    ASSERT_EQ(endedName.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(endedName.get(), "zelvo.encoder");
  }
  // The pipeline's queue runs on.
  std::promise<void> served;
  pipeline.post([&] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(60s), std::future_status::ready);
  for (std::thread& other : others) {
    other.join();
  }
}

TEST_F(HEVCEncoderTest, PicturesOfAnySizeAreFittedToTheEncodersSize) {
  // Captured larger, smaller, of another shape, then at the encoder's size
  // again: the converter follows each change.
  const struct {
    int width;
    int height;
  } sizes[] = {{1280, 720}, {320, 180}, {500, 500}, {width, height}, {1280, 720}};
  std::vector<std::vector<std::uint8_t>> parameterSets;
  int index = 0;
  for (const auto& size : sizes) {
    const Encoded encoded =
        encodeAndWait(*encoder, testing::makeQuadrantPicture(size.width, size.height), frameTime(index), index == 0);
    ++index;
    ASSERT_TRUE(encoded.frame) << size.width << "x" << size.height;
    if (encoded.frame->config) {
      EXPECT_EQ(encoded.frame->config->width, width);
      EXPECT_EQ(encoded.frame->config->height, height);
      parameterSets = encoded.frame->config->parameterSets;
    }
    auto decoded = decoder.decode(parameterSets, encoded.frame->data);
    ASSERT_TRUE(decoded) << size.width << "x" << size.height;
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_LE(testing::quadrantError(decoded->bgrx.data(), std::size_t(width) * 4, width, height), 16)
        << size.width << "x" << size.height;
  }
}

TEST_F(HEVCEncoderTest, NoPictureGivesNothingAndTheEncoderGoesOn) {
  EXPECT_FALSE(encodeAndWait(*encoder, nullptr, frameTime(0), false).frame);
  EXPECT_TRUE(encodeAndWait(*encoder, makeTestPicture(width, height), frameTime(1), false).frame);
}

// The CPUs of a "0-1,4"-style list, as /proc shows them.
std::set<int> parseCpuList(const std::string& list) {
  std::set<int> cpus;
  std::istringstream parts(list);
  for (std::string part; std::getline(parts, part, ',');) {
    const auto dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int cpu = first; cpu <= last; ++cpu) {
      cpus.insert(cpu);
    }
  }
  return cpus;
}

struct TaskCpus {
  std::string name;
  std::set<int> allowed;
};

// Every thread of this process, by id: its name and Cpus_allowed_list.
std::map<std::string, TaskCpus> threadCpus() {
  std::map<std::string, TaskCpus> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(entry.path() / "status");
    TaskCpus task;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) {
        task.name = line.substr(line.find_first_not_of(" \t", 5));
      } else if (line.rfind("Cpus_allowed_list:", 0) == 0) {
        task.allowed = parseCpuList(line.substr(line.find_first_not_of(" \t", 18)));
      }
    }
    tasks[entry.path().filename().string()] = task;
  }
  return tasks;
}

// Narrows the calling thread's CPUs for its life, then gives them back.
class NarrowedCpus {
public:
  explicit NarrowedCpus(const std::set<int>& cpus) {
    CPU_ZERO(&previous_);
    sched_getaffinity(0, sizeof previous_, &previous_);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu : cpus) {
      CPU_SET(cpu, &narrowed);
    }
    applied_ = sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
  }
  ~NarrowedCpus() { sched_setaffinity(0, sizeof previous_, &previous_); }
  NarrowedCpus(const NarrowedCpus&) = delete;
  NarrowedCpus& operator=(const NarrowedCpus&) = delete;
  bool applied() const { return applied_; }

private:
  cpu_set_t previous_;
  bool applied_ = false;
};

TEST(HEVCEncoderThreads, StayWithinTheCpusOfTheThreadThatMadeTheEncoder) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  for (const int count : {1, 2}) {
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++cpu) {
      if (CPU_ISSET(cpu, &usable)) {
        cpus.insert(cpu);
      }
    }
    if (static_cast<int>(cpus.size()) < count || CPU_COUNT(&usable) <= count) {
      continue;  // nothing to escape to
    }
    const auto before = threadCpus();
    NarrowedCpus narrowed(cpus);
    ASSERT_TRUE(narrowed.applied());
    auto encoder = HEVCEncoder::create(bitRate, width, height);
    ASSERT_NE(encoder, nullptr);
    for (int index = 0; index < 5; ++index) {
      ASSERT_TRUE(encodeAndWait(*encoder, makeTestPicture(width, height, index), frameTime(index), false).frame);
    }
    int started = 0;
    for (const auto& [id, task] : threadCpus()) {
      if (before.contains(id)) {
        continue;
      }
      ++started;
      EXPECT_TRUE(std::includes(cpus.begin(), cpus.end(), task.allowed.begin(), task.allowed.end()) &&
                  !task.allowed.empty())
          << count << " CPU(s): thread " << id << " (" << task.name << ") may run on " << task.allowed.size()
          << " CPUs";
    }
    // The encoder's own queue at least, and libx265's threads.
    EXPECT_GE(started, 2) << count << " CPU(s)";
  }
}

// The nice value of a thread of this process.
int priorityOf(pid_t thread) { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

// The first `count` CPUs this thread may use; fewer when it has fewer.
std::set<int> firstCpus(int count) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  sched_getaffinity(0, sizeof usable, &usable);
  std::set<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++cpu) {
    if (CPU_ISSET(cpu, &usable)) {
      cpus.insert(cpu);
    }
  }
  return cpus;
}

// Makes an encoder on a thread of its own, held to `cpus` and with its
// priority lowered by `lowerBy`, encodes a few pictures and hands the
// threads started meanwhile (by id) to `check` while the encoder lives. The
// maker's priority goes with its thread.
void makeEncoderOnAThreadOfItsOwn(const std::set<int>& cpus, int lowerBy,
                                  const std::function<void(const std::map<std::string, TaskCpus>&, int)>& check) {
  std::thread maker([&] {
    NarrowedCpus narrowed(cpus);
    ASSERT_TRUE(narrowed.applied());
    const int priority = priorityOf(0) + lowerBy;
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, priority), 0);
    const auto before = threadCpus();
    auto encoder = HEVCEncoder::create(bitRate, width, height);
    ASSERT_NE(encoder, nullptr);
    for (int index = 0; index < 5; ++index) {
      ASSERT_TRUE(encodeAndWait(*encoder, makeTestPicture(width, height, index), frameTime(index), false).frame);
    }
    std::map<std::string, TaskCpus> started;
    for (const auto& [id, task] : threadCpus()) {
      if (!before.contains(id)) {
        started.emplace(id, task);
      }
    }
    check(started, priorityOf(0));
  });
  maker.join();
}

TEST(HEVCEncoderThreads, AThreadThatWasThereBeforeKeepsItsCpus) {
  const std::set<int> all = firstCpus(CPU_SETSIZE);
  if (all.size() < 3) {
    GTEST_SKIP() << "needs 3 CPUs, has " << all.size();
  }
  std::promise<pid_t> bystanderId;
  std::promise<void> release;
  std::thread bystander([&] {
    bystanderId.set_value(gettid());
    release.get_future().wait();
  });
  const std::string bystanderTask = std::to_string(bystanderId.get_future().get());
  makeEncoderOnAThreadOfItsOwn(firstCpus(2), 0, [&](const std::map<std::string, TaskCpus>& started, int) {
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(threadCpus().at(bystanderTask).allowed, all);
  });
  release.set_value();
  bystander.join();
}

// Whether a thread started now may raise its priority again.
bool mayRaisePriorities() {
  bool mayRaise = false;
  std::thread trial([&] {
    const int own = priorityOf(0);
    mayRaise = setpriority(PRIO_PROCESS, 0, own + 1) == 0 && setpriority(PRIO_PROCESS, 0, own) == 0;
  });
  trial.join();
  return mayRaise;
}

// Leaves the calling thread, and the threads it starts from now on, no way
// to raise a priority again, as an ordinary user has none: no CAP_SYS_NICE
// (held per thread) and a nice limit that allows nothing.
bool giveUpRaisingPriorities() {
  const rlimit nothing{0, 0};
  if (setrlimit(RLIMIT_NICE, &nothing) != 0) {
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, sets) != 0) {
    return false;
  }
  __user_cap_data_struct& set = sets[CAP_TO_INDEX(CAP_SYS_NICE)];
  set.effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  set.permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
  set.inheritable &= ~CAP_TO_MASK(CAP_SYS_NICE);
  return syscall(SYS_capset, &header, sets) == 0;
}

// Makes an encoder on a thread of lowered priority and tells whether
// libx265's threads run at that priority, saying so on the standard error
// where they do not.
bool poolRunsAtItsMakersPriority() {
  int workers = 0;
  int wrong = 0;
  makeEncoderOnAThreadOfItsOwn(firstCpus(2), 3, [&](const std::map<std::string, TaskCpus>& started, int maker) {
    for (const auto& [id, task] : started) {
      if (task.name != "zelvo.hevc") {
        continue;
      }
      ++workers;
      if (const int priority = priorityOf(std::stoi(id)); priority != maker) {
        ++wrong;
        std::fprintf(stderr, "thread %s at nice %d, its maker at %d\n", id.c_str(), priority, maker);
      }
    }
  });
  // libx265's pool and its frame thread.
  if (workers < 2) {
    std::fprintf(stderr, "%d encoder threads found\n", workers);
  }
  return workers >= 2 && wrong == 0;
}

TEST(HEVCEncoderThreads, TheEncodersPoolRunsAtThePriorityOfItsMaker) {
  // Each in a fresh process: as this one may, and as a process that may not
  // raise a priority again, which could not undo a pool that lowered itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool withoutPrivilege : {false, true}) {
    SCOPED_TRACE(withoutPrivilege ? "without the privilege to raise priorities" : "as this process may");
    EXPECT_EXIT(
        {
          if (withoutPrivilege && (!giveUpRaisingPriorities() || mayRaisePriorities())) {
            std::fprintf(stderr, "could not give up raising priorities\n");
            std::_Exit(2);
          }
          std::_Exit(poolRunsAtItsMakersPriority() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(HEVCEncoderBackends, TheHardwareIsTriedAndItsOutcomeLoggedOncePerProcess) {
  // A fresh process, where no encoder was made yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CapturedLog log;
        for (int i = 0; i < 2; ++i) {
          if (HEVCEncoder::create(bitRate, width, height) == nullptr) {
            std::_Exit(2);
          }
        }
        const std::string text = log.text();
        const std::string line = "[Zelvo] HEVC hardware encoders: ";
        const auto first = text.find(line);
        std::_Exit(first != std::string::npos && text.find(line, first + 1) == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      // FFmpeg's own words on a hardware encoder that does not open belong
      // in that one line, not on the standard error.
      ::testing::Not(::testing::AnyOf(::testing::HasSubstr("[hevc_nvenc"), ::testing::HasSubstr("[hevc_vaapi"))));
}

TEST(HEVCEncoderMemory, EncodersThatComeAndGoKeepNothingOfTheirs) {
  // A stream that ends after a picture that is not a keyframe, as most do.
  constexpr int sessionWidth = 1280;
  constexpr int sessionHeight = 720;
  const auto session = [] {
    auto encoder = HEVCEncoder::create(bitRate, sessionWidth, sessionHeight);
    ASSERT_NE(encoder, nullptr);
    for (int index = 0; index < 3; ++index) {
      const Encoded encoded =
          encodeAndWait(*encoder, makeTestPicture(sessionWidth, sessionHeight, index), frameTime(index), false);
      ASSERT_TRUE(encoded.frame);
      EXPECT_EQ(encoded.frame->isKeyframe, index == 0);
    }
    // It closes on its own queue after the last reference goes.
    auto ended = std::make_shared<std::promise<void>>();
    auto closed = ended->get_future();
    encoder->onEnded = [ended] { ended->set_value(); };
    encoder.reset();
    ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
  };
  // The first fills the tables libx265 keeps for the whole process.
  session();
  const std::size_t before = mallinfo2().uordblks;
  constexpr int sessions = 4;
  for (int i = 0; i < sessions; ++i) {
    session();
  }
  const std::size_t after = mallinfo2().uordblks;
  // libx265's SAO buffers alone are about 110 KB an encoder at this size;
  // what stays besides (the parameters it keeps on every open, tables of
  // the rates it met) is a few KB.
  const std::size_t grown = after > before ? after - before : 0;
  EXPECT_LT(grown, std::size_t(sessions) * 32 * 1024) << grown << " bytes kept by " << sessions << " encoders";
}

TEST(HEVCEncoderCreation, FailsWithALoggedReasonWhenNoBackendTakesTheSize) {
  struct Case {
    int width;
    int height;
  };
  for (const Case c : {Case{2, 2}, Case{0, 360}, Case{640, -2}}) {
    CapturedLog log;
    EXPECT_EQ(HEVCEncoder::create(bitRate, c.width, c.height), nullptr) << c.width << "x" << c.height;
    const std::string expected =
        "[Zelvo] HEVC encoder unavailable at " + std::to_string(c.width) + "x" + std::to_string(c.height) + ": ";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  }
}

}  // namespace
}  // namespace zelvo
