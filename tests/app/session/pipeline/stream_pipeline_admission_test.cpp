#include "tests/app/session/pipeline/pipeline_harness.h"

#include <functional>

namespace zelvo {
namespace {

using M = ControlMessage;

class Admission : public PipelineHarness {
public:
  // Streaming, control allowed, geometry acknowledged, sequence 10 accepted.
  void makeReady() {
    startStream();
    openInput();
    receive(M::Input{currentRevision(), 10, InputAction::MoveAbsolute{1, 1}});
    settle();
    ASSERT_EQ(settle().inputs, 1);
  }

  InputAction probe() { return InputAction::MoveAbsolute{100, 200}; }

  // A new geometry revision (same source), optionally acknowledged.
  void reconfigure(bool acknowledge) {
    pipeline->configure(source, source, std::nullopt);
    settle();
    if (acknowledge) {
      receive(M::GeometryAck{currentRevision()});
      settle();
    }
  }

  std::size_t handledCount() { return source->handledActions().size(); }
};

struct InputCase {
  const char* name;
  std::function<void(Admission&)> before;
  bool oldRevision;
  std::uint64_t sequence;
  bool admitted;
};

TEST_F(Admission, InputNeedsTheGateTheRevisionARisingSequenceAndASink) {
  const InputCase cases[] = {
      {"next sequence", nullptr, false, 11, true},
      {"far higher sequence", nullptr, false, 1000, true},
      {"equal sequence", nullptr, false, 10, false},
      {"lower sequence", nullptr, false, 9, false},
      {"new geometry not yet acknowledged", [](Admission& a) { a.reconfigure(false); }, false, 11, false},
      {"old revision after a new acknowledgement", [](Admission& a) { a.reconfigure(true); }, true, 11, false},
      {"sequence keeps rising across revisions", [](Admission& a) { a.reconfigure(true); }, false, 11, true},
      {"sequence is not reset by a new revision", [](Admission& a) { a.reconfigure(true); }, false, 10, false},
      {"control switched off", [](Admission& a) { a.pipeline->setAllowInput(false); }, false, 11, false},
      {"blocked", [](Admission& a) { a.pipeline->setInputBlockedReason("Accessibility is off."); }, false, 11, false},
      {"no sink",
       [](Admission& a) {
         a.pipeline->configure(a.source, nullptr, std::nullopt);
         a.settle();
         a.receive(M::GeometryAck{a.currentRevision()});
       },
       false, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    pipeline->setAllowInput(true);
    pipeline->setInputBlockedReason(std::nullopt);
    makeReady();
    const std::uint64_t readyRevision = currentRevision();
    if (c.before) {
      c.before(*this);
    }
    settle();
    const auto before = settle();
    const std::size_t handledBefore = handledCount();
    const std::uint64_t revision = c.oldRevision ? readyRevision : currentRevision();
    receive(M::Input{revision, c.sequence, probe()});
    const auto after = settle();
    EXPECT_EQ(after.inputs - before.inputs, c.admitted ? 1 : 0);
    EXPECT_EQ(after.rejectedInputs - before.rejectedInputs, c.admitted ? 0 : 1);
    const auto handled = source->handledActions();
    if (c.admitted) {
      ASSERT_EQ(handled.size(), handledBefore + 1);
      EXPECT_EQ(handled.back(), probe());
    } else {
      // Nothing reached the sink beyond releases of what was held.
      for (std::size_t i = handledBefore; i < handled.size(); ++i) {
        EXPECT_NE(handled[i], probe());
      }
    }
  }
}

TEST_F(Admission, InputBeforeAnyAcknowledgementIsRejectedAndZeroMayStart) {
  startStream();
  pipeline->setAllowInput(true);
  receive(M::Input{currentRevision(), 0, InputAction::MoveRelative{1, 1}});
  EXPECT_EQ(settle().rejectedInputs, 1);
  receive(M::GeometryAck{currentRevision()});
  receive(M::Input{currentRevision(), 0, InputAction::MoveRelative{1, 1}});
  EXPECT_EQ(settle().inputs, 1);
}

TEST_F(Admission, BlockedEventStillUsesUpItsSequence) {
  makeReady();
  const std::uint64_t revision = currentRevision();
  pipeline->setInputBlockedReason("Accessibility is off.");
  receive(M::Input{revision, 11, probe()});
  pipeline->setInputBlockedReason(std::nullopt);
  receive(M::Input{revision, 11, probe()});
  receive(M::Input{revision, 12, probe()});
  const auto stats = settle();
  EXPECT_EQ(stats.rejectedInputs, 2);
  EXPECT_EQ(stats.inputs, 2);
}

TEST_F(Admission, GeometryAcknowledgementIsAlwaysAnsweredWithTheInputState) {
  startStream();
  pipeline->setAllowInput(true);
  const std::uint64_t first = currentRevision();
  reconfigure(false);
  const std::uint64_t second = currentRevision();
  ASSERT_GT(second, first);

  struct AckCase {
    std::uint64_t revision;
    bool allowed;
  };
  const AckCase cases[] = {
      {first, false},  // old: nothing acknowledged
      {second, true},  // current
      {first, true},   // old again: the current one stays acknowledged
  };
  for (const auto& c : cases) {
    link->clear();
    receive(M::GeometryAck{c.revision});
    settle();
    EXPECT_EQ(link->controls(), (std::vector<ControlMessage>{M::InputState{c.allowed, std::nullopt}}));
  }
}

TEST_F(Admission, InputStateTellsWhyControlIsRefused) {
  startStream();
  receive(M::GeometryAck{currentRevision()});
  pipeline->setAllowInput(true);
  pipeline->setInputBlockedReason("Turn on Accessibility.");
  pipeline->setAllowInput(false);
  pipeline->setAllowInput(true);
  pipeline->setInputBlockedReason(std::nullopt);
  settle();
  const auto states = link->controlsOf<M::InputState>();
  const std::vector<M::InputState> tail(states.end() - 5, states.end());
  const std::vector<M::InputState> expected = {
      {true, std::nullopt},
      {false, "Turn on Accessibility."},
      {false, std::string(StreamPipeline::viewOnlyReason)},
      {false, "Turn on Accessibility."},
      {true, std::nullopt},
  };
  EXPECT_EQ(tail, expected);
}

TEST_F(Admission, SwitchingControlOffReleasesWhatIsHeld) {
  makeReady();
  receive(M::Input{currentRevision(), 11, InputAction::Key{KeyCode::command, true, Modifiers::command}});
  settle();
  const std::size_t before = handledCount();
  pipeline->setAllowInput(false);
  settle();
  const auto handled = source->handledActions();
  const std::vector<InputAction> released(handled.begin() + static_cast<std::ptrdiff_t>(before), handled.end());
  // The sink knows what it holds down; it is told once to let go of it all.
  EXPECT_EQ(released, std::vector<InputAction>{InputAction::ReleaseAll{}});
}

std::string accented(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) {
    text += "e\xCC\x81";  // one character, three bytes
  }
  return text;
}

// One character: a base and `marks` combining acute accents (two bytes
// each), then the combining marks in `last`.
std::string heavy(const std::string& base, std::size_t marks, const std::string& last = {}) {
  std::string text = base;
  for (std::size_t i = 0; i < marks; ++i) {
    text += "\xCC\x81";
  }
  return text + last;
}

std::string times(const std::string& part, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += part;
  }
  return text;
}

constexpr const char* grinning = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
constexpr const char* harpoon = "\xE2\x83\x90";       // U+20D0, a combining mark of three bytes

struct TextCase {
  const char* name;
  std::string text;
  bool open;
  bool typed;
};

TEST_F(Admission, TextIsTypedUpToTwoThousandCharacters) {
  const TextCase cases[] = {
      {"2000 characters", accented(2000), true, true},
      {"2001 characters", accented(2001), true, false},
      {"6000 bytes of 2000 characters", accented(2000), true, true},
      // What a character and a text may carry.
      {"a letter and 30 marks", heavy("a", 30), true, true},
      {"a letter and 31 marks", heavy("a", 31), true, false},
      {"2000 characters of 64 bytes", times(heavy(grinning, 30), 2000), true, true},
      {"one byte more", times(heavy(grinning, 30), 1999) + heavy(grinning, 29, harpoon), true, false},
      {"gate closed", "hi", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    startStream();
    pipeline->setAllowInput(true);
    if (c.open) {
      receive(M::GeometryAck{currentRevision()});
    }
    const auto before = settle();
    const std::size_t typedBefore = source->insertedTexts().size();
    receive(M::Text{Uuid::random(), c.text});
    const auto after = settle();
    EXPECT_EQ(after.inputs - before.inputs, c.typed ? 1 : 0);
    EXPECT_EQ(after.rejectedInputs - before.rejectedInputs, c.typed ? 0 : 1);
    // A long text reaches the sink a few characters at a time.
    const auto typed = source->insertedTexts();
    std::string typedNow;
    for (std::size_t i = typedBefore; i < typed.size(); ++i) {
      typedNow += typed[i];
    }
    // Compared whole, so that a failure does not print a long text.
    EXPECT_TRUE(typedNow == (c.typed ? c.text : std::string()));
  }
}

TEST_F(Admission, SpaceRequestsAreAnsweredOncePerIdentifier) {
  startStream();
  pipeline->setAllowInput(true);
  receive(M::Space{1, SpaceDirection::right});
  receive(M::Space{1, SpaceDirection::right});
  settle();
  EXPECT_EQ(link->controlsOf<M::SpaceResult>(), (std::vector<M::SpaceResult>{M::SpaceResult{1, true}}));
  EXPECT_EQ(source->spaceSwitches(), std::vector<SpaceDirection>{SpaceDirection::right});

  for (std::uint64_t id = 100; id < 163; ++id) {
    receive(M::Space{id, SpaceDirection::left});
  }
  receive(M::Space{1, SpaceDirection::left});  // 63 newer: still remembered
  settle();
  EXPECT_EQ(link->controlsOf<M::SpaceResult>().size(), 64u);
  receive(M::Space{163, SpaceDirection::left});
  receive(M::Space{1, SpaceDirection::left});  // 64 newer: forgotten
  settle();
  const auto results = link->controlsOf<M::SpaceResult>();
  ASSERT_EQ(results.size(), 66u);
  EXPECT_EQ(results.back(), (M::SpaceResult{1, true}));
  EXPECT_EQ(settle().inputs, 66);
}

TEST_F(Admission, SpaceRequestWithoutControlIsRefusedAndRemembered) {
  startStream();
  receive(M::Space{7, SpaceDirection::left});
  pipeline->setAllowInput(true);
  receive(M::Space{7, SpaceDirection::left});
  pipeline->setInputBlockedReason("Turn on Accessibility.");
  receive(M::Space{8, SpaceDirection::left});
  settle();
  EXPECT_EQ(link->controlsOf<M::SpaceResult>(), (std::vector<M::SpaceResult>{{7, false}, {8, false}}));
  EXPECT_TRUE(source->spaceSwitches().empty());
  EXPECT_EQ(settle().inputs, 0);
}

struct FileCase {
  const char* name;
  bool allow;
  std::optional<std::string> blocked;
  bool forwarded;
};

TEST_F(Admission, FilesNeedOnlyTheAllowSwitch) {
  const FileCase cases[] = {
      {"control off", false, std::nullopt, false},
      {"control on", true, std::nullopt, true},
      {"control on, accessibility off", true, "Turn on Accessibility.", true},
  };
  std::vector<std::string> calls;
  pipeline->onFileStart = [&calls](Uuid, std::string name, std::int64_t size) {
    calls.push_back("start " + name + " " + std::to_string(size));
  };
  pipeline->onFileChunk = [&calls](FileChunk chunk) { calls.push_back("chunk " + std::to_string(chunk.offset)); };
  pipeline->onFileCancel = [&calls](Uuid) { calls.push_back("cancel"); };
  const Uuid id = Uuid::random();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<FakeSessionLink>();
    pipeline->attach(link);
    pipeline->setAllowInput(c.allow);
    pipeline->setInputBlockedReason(c.blocked);
    settle();
    link->clear();
    calls.clear();
    receive(M::FileStart{id, "a.txt", 3});
    pipeline->receive(WireMessage(FileChunk{id, 0, bytesFrom("abc")}), link);
    receive(M::FileCancel{id});
    settle();
    if (c.forwarded) {
      EXPECT_EQ(calls, (std::vector<std::string>{"start a.txt 3", "chunk 0", "cancel"}));
      EXPECT_TRUE(link->controls().empty());
    } else {
      EXPECT_EQ(calls, std::vector<std::string>{"cancel"});
      const std::vector<ControlMessage> refusal = {
          M::FileDone{id, std::nullopt, "Allow control on the computer to send files."}};
      EXPECT_EQ(link->controls(), refusal);
    }
  }
}

TEST_F(Admission, PingIsAnsweredBeforeTheHello) {
  pipeline->attach(link);
  receive(M::Ping{42});
  settle();
  EXPECT_EQ(link->controls(), std::vector<ControlMessage>{M::Pong{42}});
}

TEST_F(Admission, HelloOfAnotherVersionClosesWithProtocolError) {
  pipeline->configure(source, source, std::nullopt);
  pipeline->attach(link);
  hello({VideoCodec::hevc}, 2);
  settle();
  EXPECT_EQ(link->closes(), std::vector<CloseReason>{CloseReason::protocolError});
  EXPECT_TRUE(link->sent().empty());
  EXPECT_EQ(encodersMade(), 0u);
  pushFrame();
  EXPECT_TRUE(link->sent().empty());
}

struct ForwardCase {
  const char* name;
  ControlMessage message;
  bool needsControl;
  std::string call;
};

TEST_F(Admission, RequestsReachTheirCallbacksUnderTheirConditions) {
  std::vector<std::string> calls;
  pipeline->onRemoteSelectDisplay = [&](std::uint32_t id) { calls.push_back("select " + std::to_string(id)); };
  pipeline->onPhoneDisplay = [&](bool on, double aspect) {
    calls.push_back("phone " + std::to_string(on) + " " + std::to_string(aspect));
  };
  pipeline->onPhoneDisplayExclusive = [&](bool on) { calls.push_back("exclusive " + std::to_string(on)); };
  pipeline->onActivateApp = [&](std::int32_t pid) { calls.push_back("activate " + std::to_string(pid)); };
  pipeline->onPinnedApps = [&](std::vector<std::string> ids) { calls.push_back("pinned " + ids.at(0)); };
  pipeline->onOpenApp = [&](std::string id) { calls.push_back("open " + id); };
  pipeline->onClipboard = [&](std::optional<std::string> text, std::optional<Bytes>,
                              std::optional<InjectionTicket> paste) {
    calls.push_back("clipboard " + text.value_or("") + " " + std::to_string(paste.has_value()));
  };
  pipeline->onClipboardSync = [&](bool on) { calls.push_back("sync " + std::to_string(on)); };
  pipeline->onAudioListen = [&](bool on) { calls.push_back("listen " + std::to_string(on)); };
  pipeline->onDisconnectAction = [&](DisconnectAction action) {
    calls.push_back("leave " + std::string(toString(action)));
  };
  const ForwardCase cases[] = {
      {"selectDisplay", M::SelectDisplay{7}, false, "select 7"},
      {"phoneDisplay", M::PhoneDisplay{true, 0.5}, false, "phone 1 0.500000"},
      {"phoneDisplayExclusive", M::PhoneDisplayExclusive{true}, false, "exclusive 1"},
      {"activateApp", M::ActivateApp{321}, true, "activate 321"},
      {"pinnedApps", M::PinnedApps{{"org.gnome.TextEditor"}}, false, "pinned org.gnome.TextEditor"},
      {"openApp", M::OpenApp{"org.gnome.Calculator"}, true, "open org.gnome.Calculator"},
      {"clipboard", M::Clipboard{"hi", std::nullopt, true}, true, "clipboard hi 1"},
      {"clipboardSync", M::ClipboardSync{true}, false, "sync 1"},
      {"audioListen", M::AudioListen{true}, false, "listen 1"},
      {"disconnectAction", M::DisconnectAction{DisconnectAction::sleepDisplay}, false, "leave sleepDisplay"},
  };
  pipeline->attach(link);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool allowed : {true, false}) {
      pipeline->setAllowInput(allowed);
      pipeline->setInputBlockedReason(std::nullopt);
      calls.clear();
      receive(c.message);
      settle();
      EXPECT_EQ(calls, (!c.needsControl || allowed) ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // Accessibility off refuses what needs control, like the switch.
    pipeline->setAllowInput(true);
    pipeline->setInputBlockedReason("Turn on Accessibility.");
    calls.clear();
    receive(c.message);
    settle();
    EXPECT_EQ(calls.empty(), c.needsControl);
  }
}

class Dictation : public Admission {
public:
  void SetUp() override {
    pipeline->setFrontPID(500);
    startStream();
    openInput();
  }
  void dictate(const Uuid& id, std::uint64_t revision, std::string text, bool commit = false) {
    receive(M::Dictation{id, revision, std::move(text), commit});
    settle();
  }
  // What the sink received since `from`, as one text: "<" per backspace.
  std::string typing(std::size_t actionsFrom, std::size_t textsFrom) {
    std::string out;
    const auto actions = source->handledActions();
    for (std::size_t i = actionsFrom; i < actions.size(); ++i) {
      const auto* key = std::get_if<InputAction::Key>(&actions[i]);
      if (key && key->key == KeyCode::deleteKey && key->down) {
        out += "<";
      }
    }
    const auto texts = source->insertedTexts();
    for (std::size_t i = textsFrom; i < texts.size(); ++i) {
      out += texts[i];
    }
    return out;
  }
};

TEST_F(Dictation, TranscriptsAreTypedAsCorrections) {
  const Uuid id = Uuid::random();
  dictate(id, 0, "ignored");  // revision 0 is stale: stored, nothing typed or counted
  EXPECT_EQ(settle().inputs, 0);
  EXPECT_EQ(settle().rejectedInputs, 0);
  dictate(id, 1, "hello");
  EXPECT_EQ(typing(0, 0), "hello");
  const std::size_t actions = source->handledActions().size();
  const std::size_t texts = source->insertedTexts().size();
  dictate(id, 2, "help");
  EXPECT_EQ(typing(actions, texts), "<<p");
  dictate(id, 3, "help", true);  // commit with nothing new: nothing typed
  EXPECT_EQ(settle().inputs, 2);
  EXPECT_EQ(source->typed(), "help");
  // Removed once committed: the same id starts afresh.
  dictate(id, 1, "again");
  EXPECT_EQ(source->typed(), "helpagain");
}

TEST_F(Dictation, StopsWhenAnotherApplicationComesToTheFront) {
  const Uuid id = Uuid::random();
  dictate(id, 1, "note");
  pipeline->setFrontPID(600);
  link->clear();
  dictate(id, 2, "notes");
  const std::vector<ControlMessage> stopped = {
      M::DictationStopped{id, "Dictation stopped because another app came to the front on the computer."}};
  EXPECT_EQ(link->controls(), stopped);
  EXPECT_EQ(source->typed(), "note");
  const auto stats = settle();
  EXPECT_EQ(stats.inputs, 1);
  EXPECT_EQ(stats.rejectedInputs, 0);
  // Abandoned and removed: the next message begins a new composition here.
  link->clear();
  dictate(id, 3, "x");
  EXPECT_TRUE(link->controls().empty());
  EXPECT_EQ(source->typed(), "notex");
}

// A phone dictates one text at a time: a client that begins dictation after
// dictation and ends none has those left longest stopped, and the newest
// go on.
TEST_F(Dictation, BeyondTheLiveLimitTheOneLeftLongestIsStopped) {
  constexpr std::size_t kept = StreamPipeline::maxLiveDictations;
  constexpr std::size_t begun = 1000;
  const Uuid first = Uuid::random();
  dictate(first, 1, "note");
  link->clear();
  std::vector<Uuid> later;
  for (std::size_t i = 0; i < begun; ++i) {
    later.push_back(Uuid::random());
    receive(M::Dictation{later.back(), 1, "", false});
  }
  settle();
  const std::string crowded = "Dictation stopped because too many dictations were open at once.";
  std::vector<M::DictationStopped> expected = {M::DictationStopped{first, crowded}};
  for (std::size_t i = 0; i < begun - kept; ++i) {
    expected.push_back(M::DictationStopped{later[i], crowded});
  }
  EXPECT_EQ(link->controlsOf<M::DictationStopped>(), expected);

  // The ones kept still type their corrections.
  link->clear();
  dictate(later.back(), 2, "ab");
  dictate(later.back(), 3, "a", true);
  dictate(later[begun - kept], 2, "x");
  EXPECT_TRUE(link->controls().empty());
  EXPECT_EQ(source->typed(), "noteax");
  const auto stats = settle();
  EXPECT_EQ(stats.inputs, 4);
  EXPECT_EQ(stats.rejectedInputs, 0);
}

// A dictation stopped to make room was told so; an update for it, sent
// before or after the client read the stop, must not type its transcript
// again from the start.
TEST_F(Dictation, OneStoppedToMakeRoomTypesNothingMoreThisSession) {
  constexpr std::size_t kept = StreamPipeline::maxLiveDictations;
  const std::string crowded = "Dictation stopped because too many dictations were open at once.";
  for (const bool stopReadFirst : {true, false}) {
    SCOPED_TRACE(stopReadFirst ? "update sent after the stop" : "update on its way before the stop");
    link = std::make_shared<FakeSessionLink>();
    startStream();
    openInput();
    const std::size_t typedBefore = source->typed().size();
    const Uuid id = Uuid::random();
    receive(M::Dictation{id, 1, "hello", false});
    for (std::size_t i = 0; i < kept; ++i) {
      receive(M::Dictation{Uuid::random(), 1, "", false});
    }
    if (stopReadFirst) {
      settle();
      EXPECT_EQ(link->controlsOf<M::DictationStopped>(), (std::vector<M::DictationStopped>{{id, crowded}}));
    }
    receive(M::Dictation{id, 2, "hello world", false});
    receive(M::Dictation{id, 3, "hello world", true});
    settle();
    EXPECT_EQ(source->typed().substr(typedBefore), "hello");
    // Told again for each update that came.
    EXPECT_EQ(link->controlsOf<M::DictationStopped>(),
              (std::vector<M::DictationStopped>{{id, crowded}, {id, crowded}, {id, crowded}}));
    EXPECT_EQ(settle().inputs, 1);
    EXPECT_EQ(settle().rejectedInputs, 0);

    // Nothing of it reaches the next session: the id begins afresh there.
    link = std::make_shared<FakeSessionLink>();
    startStream();
    openInput();
    receive(M::Dictation{id, 1, "again", false});
    settle();
    EXPECT_EQ(source->typed().substr(typedBefore), "helloagain");
    EXPECT_TRUE(link->controlsOf<M::DictationStopped>().empty());
  }
}

TEST_F(Dictation, RefusedWhileTheGateIsClosed) {
  pipeline->setInputBlockedReason("Turn on Accessibility.");
  dictate(Uuid::random(), 1, "secret");
  EXPECT_EQ(settle().rejectedInputs, 1);
  EXPECT_TRUE(source->insertedTexts().empty());
}

}  // namespace
}  // namespace zelvo
