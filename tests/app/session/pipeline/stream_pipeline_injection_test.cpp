// Injection of admitted input: in the order it was admitted, and in slices
// that leave the queue free for pings between them.
#include "core/session/grapheme_text.h"
#include "tests/app/session/pipeline/pipeline_harness.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {
namespace {

using M = ControlMessage;

// Each code point is typed as one key, pressed and released.
std::size_t codePoints(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A sink whose keys take the time a real one pauses for (1.5 ms after each
// press and each release) on the harness's clock, and that notes every call
// with the number of pongs sent before it. It is also the capture source,
// so that a crop request is noted in the same order ("region").
class TimedSink final : public InputSink, public FrameSource {
public:
  TimedSink(PipelineHarness& harness, FakeSessionLink& link) : harness_(harness), link_(link) {}

  struct Call {
    std::string what;  // the text typed, "key", "space", "release", "region" or a noted request
    std::size_t pongsBefore = 0;
  };

  DisplayInfo info() const override { return PipelineHarness::display(1, "Timed Display"); }
  PixelSize outputSize() const override { return {64, 40}; }
  void start(FrameHandler, StartCompletion) override {}
  void stop() override {}
  bool setRegion(std::optional<Rect>, RegionCompletion) override {
    note("region");
    return true;
  }
  using FrameSource::setAudio;
  bool setAudio(AudioHandler, AudioStateHandler) override { return false; }

  // What the pipeline hands to the controller, noted among the input.
  void noteRequest(std::string what) { note(std::move(what)); }

  void handle(const InputAction& action) override {
    const bool releaseAll = std::holds_alternative<InputAction::ReleaseAll>(action);
    note(releaseAll ? "release" : "key");
    if (std::holds_alternative<InputAction::Key>(action)) {
      harness_.advanceClock(std::chrono::microseconds(1500));
    }
  }
  void insertText(const std::string& text) override {
    note(text);
    harness_.advanceClock(std::chrono::microseconds(3000) * codePoints(text));
    if (duringText) {
      duringText();
    }
  }
  // Runs on the pipeline's queue after each text the sink was given.
  std::function<void()> duringText;
  // Notes, for each piece of text, the rest of the text it was given with.
  void insertTextAhead(const std::string& text, std::string_view following, const InjectionStop& stop) override {
    {
      std::lock_guard guard(mutex_);
      pieces_.push_back({text, std::string(following)});
    }
    InputSink::insertTextAhead(text, following, stop);
  }
  struct Piece {
    std::string text;
    std::string following;
  };
  std::vector<Piece> pieces() const {
    std::lock_guard guard(mutex_);
    return pieces_;
  }
  bool switchSpace(SpaceDirection) override {
    note("space");
    return true;
  }

  std::vector<Call> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  static bool isText(const std::string& what) {
    return what != "key" && what != "space" && what != "release" && what != "region" && !what.starts_with("request ");
  }
  std::string typed() const {
    std::string out;
    for (const Call& call : calls()) {
      if (isText(call.what)) {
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
  std::vector<Piece> pieces_;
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
    pipeline->configure(sink, sink, std::nullopt);
    pipeline->attach(link);
    hello();
    openInput();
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

// "a" followed by `marks` combining acute accents: one character.
std::string accented(std::size_t marks) {
  std::string text = "a";
  for (std::size_t i = 0; i < marks; ++i) {
    text += "\xCC\x81";
  }
  return text;
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += part;
  }
  return text;
}

TEST_F(Injection, PingsAndTheAllowSwitchActWithinASliceWhateverACharacterHolds) {
  struct Case {
    const char* name;
    std::string text;
    bool typed;  // else refused
  };
  const Case cases[] = {
      {"2,000 plain characters", letters(StreamPipeline::maxTextCharacters), true},
      {"a and 30 marks, the heaviest character", repeated(accented(30), 50), true},
      {"a and 40 marks", accented(40), false},
      {"a and 10,000 marks", accented(10'000), false},
  };
  // Each sink notes into its own link, which outlives it.
  std::vector<std::shared_ptr<FakeSessionLink>> links;
  for (const bool dictation : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dictation ? " dictated" : " typed"));
      links.push_back(link);
      link = std::make_shared<FakeSessionLink>();
      sink = std::make_shared<TimedSink>(*this, *link);
      SetUp();
      // The switch goes off on the third text handed to the sink: in the
      // middle of the text, while the queue is busy typing.
      std::atomic<int> textCalls{0};
      std::atomic<std::size_t> callsAtSwitch{0};
      sink->duringText = [this, &textCalls, &callsAtSwitch, weak = std::weak_ptr<TimedSink>(sink)] {
        if (++textCalls == 3) {
          callsAtSwitch = weak.lock()->calls().size();
          pipeline->setAllowInput(false);
        }
      };
      const std::size_t callsBefore = sink->calls().size();
      const std::int64_t rejectedBefore = settle().rejectedInputs;
      std::promise<void> held = holdQueue();
      if (dictation) {
        receive(M::Dictation{Uuid::random(), 1, c.text, false});
      } else {
        receive(M::Text{Uuid::random(), c.text});
      }
      receive(M::Ping{3});
      held.set_value();
      if (c.typed) {
        await([&] { return textCalls >= 3; });
      } else {
        settle();
        pipeline->setAllowInput(false);
      }
      const StreamPipeline::Stats stats = settle();
      for (int round = 0; round < 20; ++round) {
        settle();
      }
      EXPECT_EQ(link->controlsOf<M::Pong>(), std::vector<M::Pong>{M::Pong{3}});
      const auto calls = sink->calls();
      // Typed before the pong: what fits in one slice, and at most one step
      // beyond it.
      std::size_t before = 0;
      for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(callsBefore); call != calls.end(); ++call) {
        if (call->pongsBefore == 0 && TimedSink::isText(call->what)) {
          before += codePoints(call->what);
        }
      }
      EXPECT_LE(std::chrono::microseconds(3000) * before,
                StreamPipeline::injectionSlice + std::chrono::microseconds(3000) * StreamPipeline::textStepCodePoints);
      // Once the switch is off, the sink only lets go.
      const std::size_t switched = c.typed ? callsAtSwitch.load() : callsBefore;
      ASSERT_GE(calls.size(), switched);
      for (std::size_t i = switched; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, "release") << "call " << i;
      }
      EXPECT_EQ(stats.rejectedInputs - rejectedBefore, c.typed ? 0 : 1);
      if (c.typed) {
        EXPECT_EQ(textCalls, 3);
        EXPECT_LT(codePoints(sink->typed()), codePoints(c.text));
      } else {
        EXPECT_TRUE(sink->typed().empty());
      }
      sink->duringText = nullptr;
    }
  }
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

// A sink may lend keys for the characters ahead of the one it types.
TEST_F(Injection, EachPieceOfATextComesWithTheRestOfTheText) {
  const std::string text = letters(20) + "e\xCC\x81\r\nx";
  for (const bool dictation : {false, true}) {
    SCOPED_TRACE(dictation ? "dictated" : "typed");
    const std::size_t before = sink->pieces().size();
    if (dictation) {
      receive(M::Dictation{Uuid::random(), 1, text, false});
    } else {
      receive(M::Text{Uuid::random(), text});
    }
    // The dictation types a space for the line break.
    const std::string expected = dictation ? letters(20) + "e\xCC\x81 x" : text;
    await([&] { return sink->pieces().size() - before >= GraphemeText::count(expected); });
    const auto pieces = sink->pieces();
    std::size_t offset = 0;
    for (auto piece = pieces.begin() + static_cast<std::ptrdiff_t>(before); piece != pieces.end(); ++piece) {
      EXPECT_EQ(piece->text + piece->following, expected.substr(offset));
      offset += piece->text.size();
    }
    EXPECT_EQ(offset, expected.size());
  }
}

// An input method sends a character a message: the texts that wait right
// behind a text are ahead of it too, up to anything else between them or
// the look-ahead's bound.
TEST_F(Injection, ThePiecesOfTextsWaitingTogetherComeWithTheTextsBehindThem) {
  const std::string wide = letters(1100);  // two of them exceed the bound
  const std::string both = wide + wide;
  ASSERT_GT(both.size(), StreamPipeline::textLookAheadBytes);
  const std::uint64_t revision = currentRevision();
  std::promise<void> held = holdQueue();
  // Typed as it comes, for a slice: the rest waits behind it.
  receive(M::Text{Uuid::random(), "wxyz"});
  receive(M::Text{Uuid::random(), "ab"});
  receive(M::Text{Uuid::random(), "c"});
  receive(M::Input{revision, 1, InputAction::Key{KeyCode::a, true, {}}});
  receive(M::Text{Uuid::random(), "d"});
  receive(M::Dictation{Uuid::random(), 1, "e", false});
  receive(M::Text{Uuid::random(), "f"});
  receive(M::Text{Uuid::random(), wide});
  receive(M::Text{Uuid::random(), wide});
  held.set_value();
  const std::size_t pieceCount = 10 + GraphemeText::count(both);
  await([&] { return sink->pieces().size() >= pieceCount; });
  auto pieces = sink->pieces();
  ASSERT_EQ(pieces.size(), pieceCount);
  // What came in while the first text was typing is as it arrived.
  pieces.erase(pieces.begin(), pieces.begin() + 4);

  const std::size_t bound = StreamPipeline::textLookAheadBytes;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "bc"},  // the key ends the run
      {"b", "c"},
      {"c", ""},
      {"d", ""},  // so does a dictation, whose edit is not known yet
      {"e", "f" + both.substr(0, bound - 1)},
      {"f", both.substr(0, bound)},
  };
  // Told by their sizes and starts: the texts behind are long.
  const auto follows = [&](std::size_t i, const std::string& following) {
    if (pieces[i].following == following) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "piece " << i << " (" << pieces[i].text << ") came with "
                                         << pieces[i].following.size() << " bytes \""
                                         << pieces[i].following.substr(0, 8) << "\", not " << following.size()
                                         << " bytes \"" << following.substr(0, 8) << "\"";
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pieces[i].text, expected[i].first) << "piece " << i;
    EXPECT_TRUE(follows(i, expected[i].second));
  }
  std::size_t offset = 0;
  for (std::size_t i = expected.size(); i < pieces.size(); ++i) {
    offset += pieces[i].text.size();
    ASSERT_TRUE(follows(i, both.substr(offset, bound)));
  }
  EXPECT_EQ(offset, both.size());
}

TEST_F(Injection, RequestsActOnlyAfterTheInputBeforeThemIsTyped) {
  struct Case {
    const char* name;
    std::function<void(Injection&)> request;
    const char* acts;  // how the sink notes the request acting
  };
  const Case cases[] = {
      {"activateApp", [](Injection& t) { t.receive(M::ActivateApp{42}); }, "request activate"},
      {"openApp", [](Injection& t) { t.receive(M::OpenApp{"org.example.Editor"}); }, "request open"},
      {"clipboard",
       [](Injection& t) {
         t.receive(M::Clipboard{"pasted", std::nullopt, true});
       },
       "request clipboard"},
      {"space",
       [](Injection& t) {
         t.receive(M::Space{77, SpaceDirection::left});
       },
       "space"},
      {"selectDisplay", [](Injection& t) { t.receive(M::SelectDisplay{2}); }, "request select"},
      {"phoneDisplay",
       [](Injection& t) {
         t.receive(M::PhoneDisplay{true, 0.5});
       },
       "request phone display"},
      {"phoneDisplayExclusive", [](Injection& t) { t.receive(M::PhoneDisplayExclusive{true}); }, "request exclusive"},
      {"viewport",
       [](Injection& t) {
         t.receive(M::Viewport{Rect{0.25, 0.25, 0.5, 0.5}});
       },
       "region"},
      // The old sink lets go of everything once the text is in.
      {"reconfiguration", [](Injection& t) { t.pipeline->configure(t.sink, t.sink, std::nullopt); }, "release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    sink = std::make_shared<TimedSink>(*this, *link);
    SetUp();
    const auto noted = [weak = std::weak_ptr<TimedSink>(sink)](std::string what) {
      if (auto target = weak.lock()) {
        target->noteRequest(std::move(what));
      }
    };
    pipeline->onActivateApp = [noted](std::int32_t) { noted("request activate"); };
    pipeline->onOpenApp = [noted](std::string) { noted("request open"); };
    pipeline->onClipboard = [noted](auto&&...) { noted("request clipboard"); };
    pipeline->onRemoteSelectDisplay = [noted](std::uint32_t) { noted("request select"); };
    pipeline->onPhoneDisplay = [noted](bool, double) { noted("request phone display"); };
    pipeline->onPhoneDisplayExclusive = [noted](bool) { noted("request exclusive"); };
    const std::size_t callsBefore = sink->calls().size();
    const std::string text = letters(400);
    // Queued together, so that the request arrives while the text is typed.
    std::promise<void> held = holdQueue();
    receive(M::Text{Uuid::random(), text});
    c.request(*this);
    held.set_value();
    await([&] {
      const auto calls = sink->calls();
      return GraphemeText::count(sink->typed()) >= 400 &&
             std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end(),
                         [&](const TimedSink::Call& call) { return call.what == c.acts; });
    });
    settle();
    const auto calls = sink->calls();
    const auto acted = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end(),
                                    [&](const TimedSink::Call& call) { return call.what == c.acts; });
    ASSERT_NE(acted, calls.end());
    std::string typedBefore;
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(callsBefore); call != acted; ++call) {
      if (TimedSink::isText(call->what)) {
        typedBefore += call->what;
      }
    }
    // Counted, so that a failure does not print the whole text.
    EXPECT_EQ(GraphemeText::count(typedBefore), 400u);
    EXPECT_TRUE(typedBefore == text);
    EXPECT_EQ(GraphemeText::count(sink->typed()), 400u);
    EXPECT_EQ(settle().inputs, 1 + (c.acts == std::string("space") ? 1 : 0));
  }
  pipeline->onActivateApp = nullptr;
  pipeline->onOpenApp = nullptr;
  pipeline->onClipboard = nullptr;
  pipeline->onRemoteSelectDisplay = nullptr;
  pipeline->onPhoneDisplay = nullptr;
  pipeline->onPhoneDisplayExclusive = nullptr;
}

TEST_F(Injection, AReconfigurationWaitingBehindInputIsAlreadyTheSourceButNotYetEncoded) {
  auto next = std::make_shared<TimedSink>(*this, *link);
  const auto encoderBefore = encoder();
  const std::size_t encodesBefore = encoderBefore->requestCount();
  const std::size_t characters = StreamPipeline::maxTextCharacters;
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), letters(characters)});
  pipeline->configure(next, next, std::nullopt);
  // A frame of the new source while the text is typed: not for the encoder
  // of the old one.
  pipeline->push(picture(), MediaTime{0});
  held.set_value();
  // The controller reads the source it handed over, also while the text
  // before it is still being typed.
  EXPECT_EQ(pipeline->currentSource(), std::static_pointer_cast<FrameSource>(next));
  awaitTyped(characters);
  settle();
  EXPECT_EQ(encoderBefore->requestCount(), encodesBefore);
  EXPECT_EQ(GraphemeText::count(sink->typed()), characters);
  EXPECT_TRUE(next->typed().empty());
  EXPECT_EQ(pipeline->currentSource(), std::static_pointer_cast<FrameSource>(next));
  EXPECT_NE(encoder(), encoderBefore);
}

TEST_F(Injection, InputDroppedBeforeItWasInjectedIsNotCounted) {
  const std::uint64_t revision = currentRevision();
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), letters(400)});
  receive(M::Input{revision, 1, InputAction::Key{KeyCode::a, true, {}}});
  pipeline->setAllowInput(false);
  held.set_value();
  const StreamPipeline::Stats stats = settle();
  ASSERT_LT(GraphemeText::count(sink->typed()), 400u);
  EXPECT_EQ(stats.inputs, 0);
  EXPECT_EQ(stats.rejectedInputs, 0);
}

TEST_F(Injection, DictationTakesItsTurnBehindEarlierInputWhilePingsOvertake) {
  // Dictations begun with another application in front (as many as are
  // kept open): once they take their turn, each is stopped.
  std::vector<Uuid> ids;
  for (std::size_t i = 0; i < StreamPipeline::maxLiveDictations; ++i) {
    ids.push_back(Uuid::random());
    receive(M::Dictation{ids.back(), 1, "d", false});
  }
  awaitTyped(ids.size());
  pipeline->setFrontPID(7);
  std::promise<void> held = holdQueue();
  receive(M::Text{Uuid::random(), letters(400)});
  for (const Uuid& id : ids) {
    receive(M::Dictation{id, 2, "dd", false});
  }
  receive(M::Ping{5});
  held.set_value();
  await([&] { return link->controlsOf<M::DictationStopped>().size() == ids.size(); });
  std::vector<std::string> order;
  for (const ControlMessage& message : link->controls()) {
    if (std::holds_alternative<M::Pong>(message)) {
      order.push_back("pong");
    } else if (std::holds_alternative<M::DictationStopped>(message) && (order.empty() || order.back() != "stop")) {
      order.push_back("stop");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"pong", "stop"}));
  EXPECT_EQ(link->controlsOf<M::DictationStopped>().size(), ids.size());
  EXPECT_EQ(GraphemeText::count(sink->typed()), 400u + ids.size());
}

TEST_F(Injection, InputNotYetInjectedIsDroppedWhenControlEnds) {
  struct Case {
    const char* name;
    std::function<void(Injection&)> end;
  };
  const Case cases[] = {
      {"allow switch off", [](Injection& t) { t.pipeline->setAllowInput(false); }},
      {"blocked", [](Injection& t) { t.pipeline->setInputBlockedReason("Turn on Accessibility."); }},
      {"sharing stops", [](Injection& t) { t.pipeline->configure(nullptr, nullptr, std::nullopt); }},
      {"session end", [](Injection& t) { t.pipeline->detach(t.link); }},
      // The pipeline closes the link itself: the session is over from then
      // on, however long the close takes to reach the client.
      {"a hello of another version",
       [](Injection& t) {
         t.receive(M::ClientHello{2, {VideoCodec::jpeg}, "other"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink of the case before lets go while the link it notes on is
    // still there.
    pipeline->configure(nullptr, nullptr, std::nullopt);
    settle();
    link = std::make_shared<FakeSessionLink>();
    sink = std::make_shared<TimedSink>(*this, *link);
    SetUp();
    // The case before may have left a blocked reason.
    pipeline->setInputBlockedReason(std::nullopt);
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
