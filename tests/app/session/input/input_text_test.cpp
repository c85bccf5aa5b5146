#include "app/session/input/input_sink_xtest.h"
#include "app/session/input/last_injection_time.h"
#include "app/session/input/temporary_keymap.h"
#include "core/session/injection_stop.h"
#include "tests/app/session/input/typing_events.h"
#include "tests/support/x11/x11_event_window.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

using Event = testing::X11EventWindow::Event;

constexpr Rect display{0, 0, 800, 600};
constexpr std::uint8_t keyShiftL = 50;

std::uint8_t type(const xcb_generic_event_t& event) { return event.response_type & 0x7F; }

using testing::emptyKeycodes;

// A text of `count` different Cyrillic and Greek letters.
std::string distinctLetters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t letter = U'\u0410' + static_cast<char32_t>(i);  // А onwards
    text += static_cast<char>(0xC0 | (letter >> 6));
    text += static_cast<char>(0x80 | (letter & 0x3F));
  }
  return text;
}

class TypedTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(window_.ok());
    original_ = std::make_unique<testing::X11Keymap>(window_.connection());
    ASSERT_TRUE(original_->valid());
    sink_ = XTestEventSink::create(display);
    ASSERT_NE(sink_, nullptr);
  }

  void TearDown() override {
    sink_.reset();
    // Whatever a test did, the keymap must be the one it found.
    EXPECT_EQ(testing::X11Keymap(window_.connection()).rows(), original_->rows());
  }

  // Waits for `releases` key releases and returns every event up to them.
  std::vector<Event> keyEventsUntilReleases(std::size_t releases) {
    std::vector<Event> events;
    std::size_t seen = 0;
    while (seen < releases) {
      Event event = window_.waitFor(
          [](const xcb_generic_event_t& e) { return type(e) == XCB_KEY_PRESS || type(e) == XCB_KEY_RELEASE; });
      if (!event) {
        ADD_FAILURE() << "only " << seen << " of " << releases << " key releases arrived";
        break;
      }
      seen += type(*event) == XCB_KEY_RELEASE ? 1 : 0;
      events.push_back(std::move(event));
    }
    return events;
  }

  testing::X11EventWindow window_;
  std::unique_ptr<testing::X11Keymap> original_;
  std::unique_ptr<XTestEventSink> sink_;
};

TEST_F(TypedTextTest, CharactersArriveAsTheirKeysyms) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> keysyms;
  };
  const std::vector<Case> cases = {
      {"a letter", "h", {XK_h}},
      {"a precomposed accent", "\xC3\xA9", {XK_eacute}},
      {"a letter and a combining accent", "e\xCC\x81", {XK_e, 0x01000301}},
      {"an emoji", "\xF0\x9F\x98\x80", {0x0101F600}},
      {"line breaks and tabs as keys, other controls skipped", "a\r\nb\tc\x01", {XK_a, XK_Return, XK_b, XK_Tab, XK_c}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
    sink_->insertText(c.text);
    EXPECT_NE(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
    const std::vector<Event> events = keyEventsUntilReleases(c.keysyms.size());
    // The keycodes stay bound until control ends, so the keymap read now
    // is the one the keys were typed with.
    const testing::X11Keymap keymap(window_.connection());
    std::vector<std::uint32_t> typed;
    for (const Event& event : events) {
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(*event);
      if (type(*event) == XCB_KEY_PRESS) {
        typed.push_back(keymap.firstKeysym(key.detail));
        EXPECT_EQ(key.state, 0);
      }
    }
    EXPECT_EQ(typed, c.keysyms);
    sink_->handle(InputAction::ReleaseAll{});
    EXPECT_EQ(testing::X11Keymap(window_.connection()).rows(), original_->rows());
  }
}

TEST_F(TypedTextTest, ARepeatedCharacterUsesOneKeycode) {
  sink_->insertText("hhh");
  std::vector<std::uint8_t> keycodes;
  for (const Event& event : keyEventsUntilReleases(3)) {
    if (type(*event) == XCB_KEY_PRESS) {
      keycodes.push_back(reinterpret_cast<const xcb_key_press_event_t&>(*event).detail);
    }
  }
  ASSERT_EQ(keycodes.size(), 3u);
  EXPECT_EQ(keycodes[0], keycodes[1]);
  EXPECT_EQ(keycodes[1], keycodes[2]);
  // A spare keycode, not the keyboard's own h.
  EXPECT_EQ(original_->firstKeysym(keycodes[0]), 0u);
}

TEST_F(TypedTextTest, HeldModifiersAreLiftedAroundTypedText) {
  sink_->handle(InputAction::Key{KeyCode::shift, true, {}});
  sink_->insertText("h");
  const std::vector<Event> events = keyEventsUntilReleases(2);  // Shift, then h
  window_.waitForType(XCB_KEY_PRESS);                           // Shift again
  ASSERT_EQ(events.size(), 4u);
  const auto key = [&](std::size_t i) { return reinterpret_cast<const xcb_key_press_event_t&>(*events[i]); };
  EXPECT_EQ(key(0).detail, keyShiftL);  // pressed by the client
  EXPECT_EQ(type(*events[1]), XCB_KEY_RELEASE);
  EXPECT_EQ(key(1).detail, keyShiftL);
  EXPECT_EQ(type(*events[2]), XCB_KEY_PRESS);
  EXPECT_EQ(key(2).state, 0);  // h without Shift
  EXPECT_EQ(testing::X11Keymap(window_.connection()).firstKeysym(key(2).detail), std::uint32_t{XK_h});
  window_.sync();
  EXPECT_EQ(window_.pressedKeyCount(), 1);  // Shift is down again
  EXPECT_EQ(sink_->heldModifiers(), Modifiers::shift);
}

TEST_F(TypedTextTest, MoreDistinctCharactersThanFreeKeycodesAreTypedInBursts) {
  const std::size_t capacity = emptyKeycodes(*original_).size();
  ASSERT_GT(capacity, 0u);
  const std::size_t count = capacity + 10;
  sink_->insertText(distinctLetters(count));
  const std::vector<Event> events = keyEventsUntilReleases(count);
  std::vector<std::uint8_t> pressed;
  for (const Event& event : events) {
    if (type(*event) == XCB_KEY_PRESS) {
      pressed.push_back(reinterpret_cast<const xcb_key_press_event_t&>(*event).detail);
    }
  }
  ASSERT_EQ(pressed.size(), count);
  // The last burst is still bound: it reads back as the last ten letters.
  const testing::X11Keymap keymap(window_.connection());
  for (std::size_t i = capacity; i < count; ++i) {
    EXPECT_EQ(keymap.firstKeysym(pressed[i]), 0x01000410u + i) << "letter " << i;
  }
}

TEST_F(TypedTextTest, CharactersTypedOneCallEachRotateThroughTheFreeKeycodes) {
  // As the pipeline hands a long text over: a character at a time.
  const std::size_t capacity = emptyKeycodes(*original_).size();
  const std::size_t count = 2 * capacity + 5;
  const std::string text = distinctLetters(count);
  for (std::size_t i = 0; i < count; ++i) {
    sink_->insertText(text.substr(2 * i, 2));
  }
  std::vector<std::uint8_t> pressed;
  for (const Event& event : keyEventsUntilReleases(count)) {
    if (type(*event) == XCB_KEY_PRESS) {
      pressed.push_back(reinterpret_cast<const xcb_key_press_event_t&>(*event).detail);
    }
  }
  ASSERT_EQ(pressed.size(), count);
  // Only spare keycodes, each reused only after all the others.
  const testing::X11Keymap keymap(window_.connection());
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(original_->firstKeysym(pressed[i]), 0u) << "letter " << i;
    if (i >= capacity) {
      EXPECT_EQ(pressed[i], pressed[i - capacity]) << "letter " << i;
    }
  }
  // The last round is still bound, to its letters.
  for (std::size_t i = count - capacity; i < count; ++i) {
    EXPECT_EQ(keymap.firstKeysym(pressed[i]), 0x01000410u + i) << "letter " << i;
  }
}

// As the pipeline hands a text over: one character a call, with the text
// that follows it. The keys are lent in runs, a few keymap changes for many
// characters, and each key still types its character when it arrives.
TEST_F(TypedTextTest, ATextOfManyDistinctCharactersBindsItsKeysInRuns) {
  const std::size_t capacity = emptyKeycodes(*original_).size();
  ASSERT_GE(capacity, 4u);
  const std::size_t distinct = 3 * capacity + 5;
  // The last few letters once more: they are still bound, and cost no change.
  const std::size_t repeated = capacity / 4;
  std::vector<std::string> characters;
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < distinct + repeated; ++i) {
    const std::size_t letter = i < distinct ? i : distinct - repeated + (i - distinct);
    characters.push_back(distinctLetters(letter + 1).substr(2 * letter));
    expected.push_back(0x01000410u + static_cast<std::uint32_t>(letter));
  }
  std::string text;
  for (const std::string& character : characters) {
    text += character;
  }

  // A key through the XTest device first: when the keyboard's events start
  // coming from another of its devices (after other programs typed), the
  // server tells every client of the whole keymap once, which is no change
  // of the sink's.
  sink_->handle(InputAction::Key{KeyCode::shift, true, {}});
  sink_->handle(InputAction::Key{KeyCode::shift, false, {}});
  window_.drain();

  std::size_t changes = 0;
  const auto keyEventCountingChanges = [&changes](const xcb_generic_event_t& e) {
    if (testing::isKeymapChange(e)) {
      changes += 1;
    }
    return type(e) == XCB_KEY_PRESS || type(e) == XCB_KEY_RELEASE;
  };
  std::vector<std::uint32_t> typed;
  std::vector<std::uint8_t> keycodes;
  std::size_t changesBeforeRepeats = 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    SCOPED_TRACE("character " + std::to_string(i));
    if (i == distinct) {
      changesBeforeRepeats = changes;
    }
    offset += characters[i].size();
    sink_->insertTextAhead(characters[i], std::string_view(text).substr(offset), InjectionStop());
    const Event press = window_.waitFor(keyEventCountingChanges);
    const Event release = window_.waitFor(keyEventCountingChanges);
    ASSERT_TRUE(press && release);
    ASSERT_EQ(type(*press), XCB_KEY_PRESS);
    ASSERT_EQ(type(*release), XCB_KEY_RELEASE);
    // Read once the key has arrived and before the next character: the
    // keymap the key was typed with.
    const std::uint8_t keycode = reinterpret_cast<const xcb_key_press_event_t&>(*press).detail;
    const testing::X11Keymap keymap(window_.connection());
    typed.push_back(keymap.firstKeysym(keycode));
    EXPECT_EQ(original_->firstKeysym(keycode), 0u);
    keycodes.push_back(keycode);
    // The keys of the characters typed just before still type them, for
    // a client that reads the keymap late.
    for (std::size_t back = 1; back <= std::min(i, capacity / 2 - 1); ++back) {
      EXPECT_EQ(keymap.firstKeysym(keycodes[i - back]), expected[i - back]) << back << " characters back";
    }
  }
  EXPECT_EQ(typed, expected);
  // A change per run, not per character: the first run fills every spare
  // keycode, each later one those not among the most recently used half.
  // The repeats are bound already.
  const std::size_t laterRun = capacity - capacity / 2;
  EXPECT_LE(changesBeforeRepeats, 1 + (distinct - capacity + laterRun - 1) / laterRun);
  EXPECT_EQ(changes, changesBeforeRepeats);

  // Control ends: every key given back, in one change.
  sink_->handle(InputAction::ReleaseAll{});
  window_.sync();
  for (const Event& event : window_.drain()) {
    keyEventCountingChanges(*event);
  }
  EXPECT_EQ(changes, changesBeforeRepeats + 1);
  EXPECT_EQ(testing::X11Keymap(window_.connection()).rows(), original_->rows());
}

TEST_F(TypedTextTest, AKeycodeAnotherClientRebindsBetweenTwoCharactersIsLeftToIt) {
  const auto pressedKeycode = [&] {
    for (const Event& event : keyEventsUntilReleases(1)) {
      if (type(*event) == XCB_KEY_PRESS) {
        return reinterpret_cast<const xcb_key_press_event_t&>(*event).detail;
      }
    }
    return xcb_keycode_t{0};
  };
  sink_->insertText("\xC3\xA9");
  const xcb_keycode_t ours = pressedKeycode();
  ASSERT_NE(ours, 0);
  const xcb_keysym_t other[1] = {XK_thorn};
  X11Connection& connection = window_.connection();
  ASSERT_FALSE(connection.check(xcb_change_keyboard_mapping_checked(connection.get(), 1, ours, 1, other)));

  sink_->insertText("\xC3\xA9");
  const xcb_keycode_t again = pressedKeycode();
  EXPECT_NE(again, ours);
  EXPECT_EQ(testing::X11Keymap(connection).firstKeysym(again), std::uint32_t{XK_eacute});
  sink_->handle(InputAction::ReleaseAll{});
  EXPECT_EQ(testing::X11Keymap(connection).firstKeysym(ours), std::uint32_t{XK_thorn});
  // The other client's keysym goes, for the keymap to be as found.
  const xcb_keysym_t empty[1] = {0};
  EXPECT_FALSE(connection.check(xcb_change_keyboard_mapping_checked(connection.get(), 1, ours, 1, empty)));
}

// Halts a stop on the test's thread when the typing thread asks for it, and
// puts a mark among the window's events once it is halted; the typing
// thread waits meanwhile, so that the halt falls exactly where it asked.
class Halter {
public:
  Halter(InjectionStop& stop, testing::X11EventWindow& window) : stop_(stop), window_(window) {}

  // The typing thread: returns once the stop is halted and marked.
  void halt() {
    std::unique_lock lock(lock_);
    requested_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return halted_; });
  }
  // The typing thread: typed all it was given.
  void finished() {
    std::lock_guard guard(lock_);
    finished_ = true;
    changed_.notify_all();
  }
  // The test's thread: serves a halt if one is asked for before the typing
  // finishes; true when one was.
  bool serve() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return requested_ || finished_; });
    if (!requested_) {
      return false;
    }
    stop_.halt();
    window_.mark();
    window_.sync();
    halted_ = true;
    changed_.notify_all();
    return true;
  }

private:
  InjectionStop& stop_;
  testing::X11EventWindow& window_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool finished_ = false;
  bool halted_ = false;
};

// Control ends while a text is typed and the client holds modifiers: the
// stop is halted from another thread right after one of the events the sink
// lets go of (a held modifier lifted for a character, the character's key),
// which puts a halt once between every two presses of the text. However it
// falls, no key goes down at the server after it.
TEST_F(TypedTextTest, NoKeyGoesDownOnceTheStopIsHaltedAtAnyPointOfAStep) {
  struct Held {
    const char* name;
    std::vector<KeyCode> keys;
  };
  const Held helds[] = {
      {"Shift", {KeyCode::shift}},
      {"Control", {KeyCode::control}},
      {"Alt", {KeyCode::option}},
      {"Control and Shift", {KeyCode::control, KeyCode::shift}},
  };
  const std::vector<std::string> characters = {"a", "b"};
  for (const Held& held : helds) {
    // Each character lifts the modifiers, then lets go of its key.
    const std::size_t releases = characters.size() * (held.keys.size() + 1);
    for (std::size_t haltAfter = 0; haltAfter < releases; ++haltAfter) {
      SCOPED_TRACE(std::string(held.name) + ", halted after release " + std::to_string(haltAfter));
      for (const KeyCode key : held.keys) {
        sink_->handle(InputAction::Key{key, true, {}});
        ASSERT_NE(window_.waitForType(XCB_KEY_PRESS), nullptr);
      }
      window_.drain();

      InjectionStop stop;
      Halter halter(stop, window_);
      std::size_t released = 0;
      sink_->observeEvents([&](const XTestDevice& device, const XTestDevice::Sent& sent) {
        if (sent.type == XCB_KEY_RELEASE && released++ == haltAfter) {
          // Everything sent so far is at the server before the halt.
          device.sync();
          halter.halt();
        }
      });
      std::thread typing([&] {
        std::string rest;
        for (const std::string& character : characters) {
          rest += character;
        }
        for (const std::string& character : characters) {
          rest.erase(0, character.size());
          sink_->insertTextAhead(character, rest, stop);
        }
        halter.finished();
      });
      const bool halted = halter.serve();
      typing.join();
      sink_->observeEvents(nullptr);
      EXPECT_TRUE(halted);
      // Control has ended: everything is let go of, and the sink waits for
      // the server, so that every event it caused is in.
      sink_->handle(InputAction::ReleaseAll{});

      std::vector<Event> events = window_.drain();
      const auto mark = std::find_if(events.begin(), events.end(),
                                     [](const Event& event) { return testing::X11EventWindow::isMark(*event); });
      ASSERT_NE(mark, events.end());
      for (auto event = mark; event != events.end(); ++event) {
        EXPECT_NE(type(**event), XCB_KEY_PRESS)
            << "keycode " << int(reinterpret_cast<const xcb_key_press_event_t&>(**event).detail) << " went down";
      }
      EXPECT_EQ(window_.pressedKeyCount(), 0);
    }
  }
}

TEST_F(TypedTextTest, DestructionGivesTheKeycodesBack) {
  sink_->insertText("\xC3\xA9x");
  keyEventsUntilReleases(2);
  EXPECT_NE(testing::X11Keymap(window_.connection()).rows(), original_->rows());
  // TearDown destroys the sink and compares the keymap.
}

class TemporaryKeymapTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection_ = X11Connection::open({});
    ASSERT_NE(connection_, nullptr);
    original_ = std::make_unique<testing::X11Keymap>(*connection_);
    ASSERT_TRUE(original_->valid());
    capacity_ = emptyKeycodes(*original_).size();
    ASSERT_GE(capacity_, 3u);
  }

  void TearDown() override {
    // Puts back anything that a test changed behind the keymap's back.
    const testing::X11Keymap now(*connection_);
    const xcb_keysym_t empty[1] = {0};
    for (std::uint8_t keycode : emptyKeycodes(*original_)) {
      if (now.firstKeysym(keycode) != 0) {
        connection_->check(xcb_change_keyboard_mapping_checked(connection_->get(), 1, keycode, 1, empty));
      }
    }
    EXPECT_EQ(testing::X11Keymap(*connection_).rows(), original_->rows());
  }

  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<testing::X11Keymap> original_;
  std::size_t capacity_ = 0;
};

TEST_F(TemporaryKeymapTest, BindsAsManyDistinctKeysymsAsThereAreFreeKeycodes) {
  TemporaryKeymap keymap(*connection_);
  std::vector<std::uint32_t> keysyms;
  for (std::uint32_t i = 0; i < capacity_ + 5; ++i) {
    keysyms.push_back(0x01000410 + i);
    keysyms.push_back(0x01000410);  // repeats cost nothing
  }
  TemporaryKeymap::Bindings bindings;
  const std::size_t length = keymap.bindPrefix(keysyms, bindings);
  // Up to, not including, the first keysym beyond the capacity.
  EXPECT_EQ(length, 2 * capacity_);
  EXPECT_EQ(bindings.size(), capacity_);
  const testing::X11Keymap now(*connection_);
  for (const auto& [keysym, keycode] : bindings) {
    EXPECT_EQ(now.firstKeysym(keycode), keysym);
    EXPECT_EQ(original_->firstKeysym(keycode), 0u);
  }
  keymap.restore();
  EXPECT_EQ(testing::X11Keymap(*connection_).rows(), original_->rows());
}

TEST_F(TemporaryKeymapTest, KeepsBoundKeysymsAndRebindsTheLeastRecentlyUsed) {
  TemporaryKeymap keymap(*connection_);
  std::vector<std::uint32_t> first;
  for (std::uint32_t i = 0; i < capacity_; ++i) {
    first.push_back(0x01000410 + i);
  }
  TemporaryKeymap::Bindings bindings;
  ASSERT_EQ(keymap.bindPrefix(first, bindings), capacity_);
  const TemporaryKeymap::Bindings full = bindings;

  // Used again: same keycode, and now the most recently used.
  const std::vector<std::uint32_t> again = {first[0]};
  ASSERT_EQ(keymap.bindPrefix(again, bindings), 1u);
  EXPECT_EQ(bindings.at(first[0]), full.at(first[0]));

  // A new keysym takes a keycode of one not used since the first call.
  const std::vector<std::uint32_t> fresh = {0x01000500};
  ASSERT_EQ(keymap.bindPrefix(fresh, bindings), 1u);
  const std::uint8_t taken = bindings.at(0x01000500);
  EXPECT_NE(taken, full.at(first[0]));
  const testing::X11Keymap now(*connection_);
  EXPECT_EQ(now.firstKeysym(full.at(first[0])), first[0]);
  EXPECT_EQ(now.firstKeysym(taken), 0x01000500u);
  EXPECT_EQ(keymap.boundCount(), capacity_);
}

TEST_F(TemporaryKeymapTest, NeverTakesAKeycodeThatSomeoneElseFilledSinceItLooked) {
  TemporaryKeymap keymap(*connection_);
  TemporaryKeymap::Bindings bindings;
  const std::vector<std::uint32_t> first = {XK_eacute};
  ASSERT_EQ(keymap.bindPrefix(first, bindings), 1u);
  const std::uint8_t ours = bindings.at(XK_eacute);
  // Another client fills every other empty keycode.
  const xcb_keysym_t other[1] = {XK_thorn};
  for (const std::uint8_t keycode : emptyKeycodes(*original_)) {
    if (keycode != ours) {
      ASSERT_FALSE(connection_->check(xcb_change_keyboard_mapping_checked(connection_->get(), 1, keycode, 1, other)));
    }
  }
  // The next keysym can only go where the first one was.
  const std::vector<std::uint32_t> next = {XK_ssharp};
  ASSERT_EQ(keymap.bindPrefix(next, bindings), 1u);
  EXPECT_EQ(bindings.at(XK_ssharp), ours);
  const testing::X11Keymap now(*connection_);
  for (const std::uint8_t keycode : emptyKeycodes(*original_)) {
    EXPECT_EQ(now.firstKeysym(keycode), keycode == ours ? std::uint32_t{XK_ssharp} : std::uint32_t{XK_thorn});
  }
  keymap.restore();
}

TEST_F(TemporaryKeymapTest, LeavesAloneAKeycodeThatSomeoneElseRebound) {
  TemporaryKeymap keymap(*connection_);
  const std::vector<std::uint32_t> keysyms = {XK_eacute, XK_ssharp};
  TemporaryKeymap::Bindings bindings;
  ASSERT_EQ(keymap.bindPrefix(keysyms, bindings), 2u);
  const std::uint8_t theirs = bindings.at(XK_ssharp);
  const xcb_keysym_t other[1] = {XK_thorn};
  ASSERT_FALSE(connection_->check(xcb_change_keyboard_mapping_checked(connection_->get(), 1, theirs, 1, other)));

  keymap.restore();
  const testing::X11Keymap now(*connection_);
  EXPECT_EQ(now.firstKeysym(bindings.at(XK_eacute)), 0u);
  EXPECT_EQ(now.firstKeysym(theirs), std::uint32_t{XK_thorn});
  EXPECT_EQ(keymap.boundCount(), 0u);
}

}  // namespace
}  // namespace zelvo
