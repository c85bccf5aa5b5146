// Injection of admitted input: in the order it was admitted, and in slices
// that leave the queue free for pings between them.
#include "core/session/grapheme_text.h"
#include "tests/app/session/pipeline/pipeline_harness.h"

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using M = ControlMessage;

// A sink whose keys take the time a real one pauses for (1.5 ms after each
// press and each release) on the harness's clock, and that notes every call
// with the number of pongs sent before it.
class TimedSink final : public InputSink {
public:
  TimedSink(PipelineHarness& harness, FakeSessionLink& link) : harness_(harness), link_(link) {}

  struct Call {
    std::string what;  // the text typed, "key", "space" or "release"
    std::size_t pongsBefore = 0;
  };

  void handle(const InputAction& action) override {
    const bool releaseAll = std::holds_alternative<InputAction::ReleaseAll>(action);
    note(releaseAll ? "release" : "key");
    if (std::holds_alternative<InputAction::Key>(action)) {
      harness_.advanceClock(std::chrono::microseconds(1500));
    }
  }
  void insertText(const std::string& text) override {
    note(text);
    harness_.advanceClock(std::chrono::microseconds(3000) * GraphemeText::count(text));
  }
  bool switchSpace(SpaceDirection) override {
    note("space");
    return true;
  }

  std::vector<Call> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::string typed() const {
    std::string out;
    for (const Call& call : calls()) {
      if (call.what != "key" && call.what != "space" && call.what != "release") {
        out += call.what;
      }
    }
    return out;
  }

private:
  void note(std::string what) {
    const std::size_t pongs = link_.controlsOf<M::Pong>().size();
    std::lock_guard guard(mutex_);
    calls_.push_back({std::move(what), pongs});
  }

  PipelineHarness& harness_;
  FakeSessionLink& link_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Distinct letters from U+0410 on, two bytes each.
std::string letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t letter = U'\u0410' + static_cast<char32_t>(i % 64);
    text += static_cast<char>(0xC0 | (letter >> 6));
    text += static_cast<char>(0x80 | (letter & 0x3F));
  }
  return text;
}

class Injection : public PipelineHarness {
public:
  void SetUp() override {
    pipeline->configure(source, sink, std::nullopt);
    pipeline->attach(link);
    hello();
    openInput();
  }

  // Holds the pipeline's queue until the result is set, so that what is
  // received meanwhile is queued together.
  std::promise<void> holdQueue() {
    std::promise<void> release;
    pipeline->detach(std::make_shared<FakeSessionLink>(), [held = release.get_future().share()] { held.wait(); });
    return release;
  }

  // Lets the queue run until `done` holds (each round lets at least one
  // more slice run).
  void await(const std::function<bool()>& done) {
    for (int round = 0; round < 10'000 && !done(); ++round) {
      settle();
    }
  }
  void awaitTyped(std::size_t characters) {
    await([&] { return GraphemeText::count(sink->typed()) >= characters; });
  }

  std::shared_ptr<TimedSink> sink = std::make_shared<TimedSink>(*this, *link);
};

TEST_F(Injection, APingBehindALongTextIsAnsweredWithinASlice) {
  const std::string text = letters(400);
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), text});
  receive(M::Ping{7});
  held.set_value();
  awaitTyped(400);
  EXPECT_EQ(sink->typed(), text);
  EXPECT_EQ(link->controlsOf<M::Pong>(), std::vector<M::Pong>{M::Pong{7}});
  // Typed before the pong: what fits in one slice, 3 ms a character, and
  // at most one step beyond it.
  std::size_t before = 0;
  for (const TimedSink::Call& call : sink->calls()) {
    if (call.pongsBefore == 0 && call.what != "release") {
      before += GraphemeText::count(call.what);
    }
  }
  const std::size_t perSlice = StreamPipeline::injectionSlice / std::chrono::microseconds(3000);
  EXPECT_LE(before, perSlice + StreamPipeline::textStepCharacters);
  EXPECT_GT(before, 0u);
  // Well within a frame period at 30 frames a second.
  EXPECT_LT(std::chrono::microseconds(3000) * before, std::chrono::milliseconds(33));
}

TEST_F(Injection, LaterInputWaitsForTheTextBeforeIt) {
  const std::string text = letters(50);
  receive(M::Text{Uuid::random(), text});
  receive(M::Input{currentRevision(), 1, InputAction::Key{KeyCode::a, true, {}}});
  receive(M::Space{9, SpaceDirection::right});
  receive(M::Text{Uuid::random(), "xy"});
  receive(M::Input{currentRevision(), 2, InputAction::Key{KeyCode::a, false, {}}});
  // Up to the key release after "xy".
  await([&] {
    const auto calls = sink->calls();
    return sink->typed() == text + "xy" && calls.back().what == "key";
  });
  // Each text's calls as one entry.
  std::vector<std::string> order;
  for (const TimedSink::Call& call : sink->calls()) {
    if (call.what == "release") {
      continue;  // of the attach
    }
    const bool isText = call.what != "key" && call.what != "space";
    const std::string entry = !isText ? call.what : (call.what == "x" || call.what == "y" ? "xy" : "text");
    if (!isText || order.empty() || order.back() != entry) {
      order.push_back(entry);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"text", "key", "space", "xy", "key"}));
  EXPECT_EQ(sink->typed(), text + "xy");
  EXPECT_EQ(link->controlsOf<M::SpaceResult>(), (std::vector<M::SpaceResult>{M::SpaceResult{9, true}}));
}

TEST_F(Injection, InputNotYetInjectedIsDroppedWhenControlEnds) {
  struct Case {
    const char* name;
    std::function<void(Injection&)> end;
  };
  const Case cases[] = {
      {"allow switch off", [](Injection& t) { t.pipeline->setAllowInput(false); }},
      {"blocked", [](Injection& t) { t.pipeline->setInputBlockedReason("Turn on Accessibility."); }},
      {"session end", [](Injection& t) { t.pipeline->detach(t.link); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    sink = std::make_shared<TimedSink>(*this, *link);
    SetUp();
    // All three queued at once, so the end lands while the text is being
    // typed however the threads are scheduled.
    std::promise<void> held = holdQueue();
    receive(M::Text{Uuid::random(), letters(400)});
    receive(M::Space{static_cast<std::uint64_t>(100 + (&c - cases)), SpaceDirection::left});
    c.end(*this);
    held.set_value();
    settle();
    const std::size_t typed = GraphemeText::count(sink->typed());
    EXPECT_LT(typed, 400u);
    // Nothing more comes, and the release-all went to the sink.
    for (int round = 0; round < 20; ++round) {
      settle();
    }
    EXPECT_EQ(GraphemeText::count(sink->typed()), typed);
    ASSERT_FALSE(sink->calls().empty());
    EXPECT_EQ(sink->calls().back().what, "release");
    // The Space request waiting behind the text is still answered.
    const auto results = link->controlsOf<M::SpaceResult>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].forwarded);
  }
}

TEST_F(Injection, ADictationCutShortByControlEndingStartsAfreshWhenControlReturns) {
  const Uuid id = Uuid::random();
  const std::string said = letters(300);
  std::promise<void> held = holdQueue();
  receive(M::Dictation{id, 1, said, false});
  pipeline->setAllowInput(false);
  held.set_value();
  settle();
  const std::size_t typedBefore = GraphemeText::count(sink->typed());
  ASSERT_LT(typedBefore, 300u);
  openInput();
  // What it typed is unknown to the dictation now: the whole transcript
  // comes again rather than a correction against text that never arrived.
  receive(M::Dictation{id, 2, said + "!", false});
  awaitTyped(typedBefore + 301);
  EXPECT_EQ(GraphemeText::count(sink->typed()), typedBefore + 301);
  EXPECT_TRUE(sink->typed().ends_with(said + "!"));
}

}  // namespace
}  // namespace zelvo
