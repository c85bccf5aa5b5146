// The bound on input waiting to be typed: what does not fit is refused at
// once and counted, never held; what was admitted acts in the order it came;
// requests and releases behind a full backlog still find room.
#include "core/session/grapheme_text.h"
#include "tests/app/session/pipeline/pipeline_harness.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

using M = ControlMessage;

// A sink that types at the pace of a real one on the harness's clock (3 ms
// a code point: a pause after each press and each release) and notes, in
// one list, what it typed, the keys it pressed and the requests the
// pipeline handed on.
class PacedSink final : public InputSink {
public:
  explicit PacedSink(PipelineHarness& harness) : harness_(harness) {}

  void handle(const InputAction& action) override {
    if (const auto* key = std::get_if<InputAction::Key>(&action)) {
      note(key->down ? "key down" : "key up");
      harness_.advanceClock(std::chrono::microseconds(1500));
    }
  }
  void insertText(const std::string& text) override {
    {
      std::lock_guard guard(mutex_);
      typed_ += text;
    }
    const auto codePoints =
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    harness_.advanceClock(std::chrono::microseconds(3000) * codePoints);
  }
  bool switchSpace(SpaceDirection) override {
    note("space");
    return true;
  }
  // Noted with the bytes typed before it.
  void note(const std::string& what) {
    std::lock_guard guard(mutex_);
    events_.push_back(what + " after " + std::to_string(typed_.size()));
  }

  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  std::string typed() const {
    std::lock_guard guard(mutex_);
    return typed_;
  }

private:
  PipelineHarness& harness_;
  mutable std::mutex mutex_;
  std::string typed_;
  std::vector<std::string> events_;
};

// Distinct letters from U+0410 on, two bytes each, starting at `first`.
std::string letters(std::size_t count, std::size_t first = 0) {
  std::string text;
  for (std::size_t i = first; i < first + count; ++i) {
    const char32_t letter = U'\u0410' + static_cast<char32_t>(i % 64);
    text += static_cast<char>(0xC0 | (letter >> 6));
    text += static_cast<char>(0x80 | (letter & 0x3F));
  }
  return text;
}

template <BacklogLimits limits>
class BacklogTest : public PipelineHarness {
public:
  BacklogTest() : PipelineHarness(limits) {}

  void SetUp() override {
    pipeline->configure(source, sink, std::nullopt);
    pipeline->attach(link);
    hello();
    openInput();
  }
  void TearDown() override {
    // What still waits is dropped rather than typed for minutes.
    pipeline->setAllowInput(false);
    settle();
  }

  // Holds the pipeline's queue, once it has done what it was given before,
  // until the result is set: what is received meanwhile arrives together,
  // as from a client sending as fast as the link takes it. `reached` is
  // set when the queue gets there.
  std::promise<void> holdQueue(std::promise<void>* reached = nullptr) {
    std::promise<void> release;
    pipeline->detach(std::make_shared<FakeSessionLink>(), [held = release.get_future().share(), reached] {
      if (reached) {
        reached->set_value();
      }
      held.wait();
    });
    return release;
  }
  // Lets what the queue was given run, and stops it right after: whatever
  // that posted (the next slice of typing) waits until the result is set.
  std::promise<void> runReceived(std::promise<void>& held) {
    std::promise<void> reached;
    std::promise<void> after = holdQueue(&reached);
    held.set_value();
    reached.get_future().wait();
    return after;
  }
  // Lets the queue run until `done` holds (each round lets at least one more
  // slice run).
  bool await(const std::function<bool()>& done) {
    for (int round = 0; round < 20'000 && !done(); ++round) {
      settle();
    }
    return done();
  }

  std::shared_ptr<PacedSink> sink = std::make_shared<PacedSink>(*this);
};

// The real figures.
using Backlog = BacklogTest<BacklogLimits{StreamPipeline::backlogBudget, StreamPipeline::backlogReserve}>;

// A client sending the largest texts the limits allow (2,000 characters of
// a letter and 30 marks, 122 kB each) as fast as the link takes them:
// those beyond the budget are refused as they come, a ping behind them is
// answered at once, and a key let go of still finds room.
TEST_F(Backlog, AFloodOfTheLargestTextsIsRefusedBeyondTheBudget) {
  std::string heaviest;
  for (std::size_t i = 0; i < StreamPipeline::maxTextCharacters; ++i) {
    heaviest += "a";
    for (int mark = 0; mark < 30; ++mark) {
      heaviest += "\xCC\x81";
    }
  }
  ASSERT_EQ(heaviest.size(), 122'000u);
  constexpr int flood = 40;  // 4.9 MB
  std::promise<void> held = holdQueue();
  for (int i = 0; i < flood; ++i) {
    receive(M::Text{Uuid::random(), heaviest});
  }
  receive(M::Ping{1});
  std::promise<void> after = runReceived(held);
  // Typed so far: a slice of the first text.
  EXPECT_LT(sink->typed().size(), heaviest.size());
  EXPECT_EQ(link->controlsOf<M::Pong>(), std::vector<M::Pong>{M::Pong{1}});
  after.set_value();
  const StreamPipeline::Stats stats = settle();

  // At most what the budget holds waits; all the rest was refused.
  const auto admitted = static_cast<std::size_t>(flood - stats.rejectedInputs);
  EXPECT_GE(admitted, 1u);
  EXPECT_LE(admitted * heaviest.size(), StreamPipeline::backlogBudget);
}

// A backlog of two of the texts below, and a reserve for a request about as
// large; each item also costs its own place, far less than a text.
constexpr std::size_t kTextBytes = 4000;  // 2,000 two-byte letters
using SmallBacklog = BacklogTest<BacklogLimits{10'000, 6'000}>;

TEST_F(SmallBacklog, WhatDoesNotFitIsRefusedAndWhatWasAdmittedActsInOrder) {
  pipeline->onClipboard = [weak = std::weak_ptr<PacedSink>(sink)](std::optional<std::string> text, auto&&...) {
    if (auto target = weak.lock()) {
      target->note("clipboard " + text.value_or("").substr(0, 1));
    }
  };
  const std::string first = letters(2000, 0);
  const std::string second = letters(2000, 1);
  const std::string third = letters(2000, 2);
  ASSERT_EQ(first.size(), kTextBytes);
  const std::uint64_t revision = currentRevision();
  const std::int64_t rejectedBefore = settle().rejectedInputs;

  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), first});
  receive(M::Input{revision, 1, InputAction::Key{KeyCode::a, true, {}}});
  receive(M::Text{Uuid::random(), second});
  receive(M::Text{Uuid::random(), third});                                   // beyond the budget
  receive(M::Clipboard{std::string(kTextBytes, 'c'), std::nullopt, false});  // in the reserve
  receive(M::Clipboard{std::string(kTextBytes, 'd'), std::nullopt, false});  // beyond the reserve
  receive(M::Input{revision, 2, InputAction::Key{KeyCode::a, false, {}}});   // letting go: room kept
  receive(M::Ping{1});
  std::promise<void> after = runReceived(held);
  EXPECT_EQ(link->controlsOf<M::Pong>(), std::vector<M::Pong>{M::Pong{1}});
  EXPECT_LT(sink->typed().size(), kTextBytes);
  after.set_value();
  // Refused as they came.
  EXPECT_EQ(settle().rejectedInputs - rejectedBefore, 2);

  // What was admitted acts in the order it came.
  ASSERT_TRUE(await([&] {
    const auto events = sink->events();
    return !events.empty() && events.back().starts_with("key up");
  }));
  // Compared whole, so that a failure does not print the texts.
  EXPECT_EQ(sink->typed().size(), 2 * kTextBytes);
  EXPECT_TRUE(sink->typed() == first + second);
  EXPECT_EQ(sink->events(),
            (std::vector<std::string>{"key down after 4000", "clipboard c after 8000", "key up after 8000"}));
  EXPECT_EQ(settle().inputs, 4);

  // Once typed, the backlog has room again: nothing of what was refused
  // comes back, and what is sent now is taken.
  receive(M::Text{Uuid::random(), third});
  ASSERT_TRUE(await([&] { return sink->typed().size() == 3 * kTextBytes; }));
  EXPECT_TRUE(sink->typed() == first + second + third);
  EXPECT_EQ(settle().rejectedInputs - rejectedBefore, 2);
  pipeline->onClipboard = nullptr;
}

// Space requests behind a full backlog take the reserve; once that is full
// too, each is answered at once as not forwarded, and the others in their
// turn, so every one gets its one answer.
TEST_F(SmallBacklog, SpaceRequestsBeyondTheReserveAreAnsweredAtOnce) {
  constexpr std::uint64_t requests = 200;
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), letters(2000, 0)});
  receive(M::Text{Uuid::random(), letters(2000, 1)});
  for (std::uint64_t id = 1; id <= requests; ++id) {
    receive(M::Space{id, SpaceDirection::left});
  }
  receive(M::Ping{1});
  std::promise<void> after = runReceived(held);

  // Before anything more is typed: the refused ones are answered, the last
  // ids, and no more than the reserve leaves out.
  const auto atOnce = link->controlsOf<M::SpaceResult>();
  after.set_value();
  ASSERT_FALSE(atOnce.empty());
  ASSERT_LT(atOnce.size(), requests);
  const std::uint64_t firstRefused = requests - atOnce.size() + 1;
  for (std::size_t i = 0; i < atOnce.size(); ++i) {
    EXPECT_EQ(atOnce[i], (M::SpaceResult{firstRefused + i, false}));
  }
  EXPECT_EQ(link->controlsOf<M::Pong>(), std::vector<M::Pong>{M::Pong{1}});

  ASSERT_TRUE(await([&] { return link->controlsOf<M::SpaceResult>().size() == requests; }));
  const auto all = link->controlsOf<M::SpaceResult>();
  for (std::uint64_t id = 1; id < firstRefused; ++id) {
    EXPECT_EQ(all[atOnce.size() + id - 1], (M::SpaceResult{id, true}));
  }
  const auto events = sink->events();
  EXPECT_EQ(static_cast<std::uint64_t>(std::count_if(events.begin(), events.end(),
                                                     [](const std::string& e) { return e.starts_with("space"); })),
            firstRefused - 1);
}

}  // namespace
}  // namespace zelvo
