/*
 * Drives the XTEST input sink against a real X server and checks what arrives at a test window and
 * what the server reports as pressed. Each test feeds client actions to the sink and reads the
 * events back, mostly after placing the pointer at a known spot. Events arrive asynchronously, so
 * tests either wait for a certain event or send ReleaseAll, which waits for the server, and then
 * drain the queue. The tests share the server's pointer, buttons and keys, so each must leave
 * nothing pressed.
 */
#include "app/session/input/input_sink_xtest.h"
#include "app/session/input/evdev_key_map.h"
#include "app/session/input/last_injection_time.h"
#include "core/protocol/serial_queue.h"
#include "tests/support/x11/x11_event_window.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

using Event = testing::X11EventWindow::Event;

// The shared area has its origin at (100, 50) on the root window, so its pixels run from x 100 to
// 899 and from y 50 to 649. Client positions are relative to that origin, while the events carry
// root positions.
constexpr Rect display{100, 50, 800, 600};

constexpr std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t controlMask = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t altMask = XCB_MOD_MASK_1;

// X keycodes of the evdev keymap, as the server under test has them.
constexpr std::uint8_t keyA = 38;
// X keycodes in this keymap are the Linux evdev codes plus 8: Return is 28 and becomes 36, Up is
// 103 and becomes 111.
constexpr std::uint8_t keyReturn = 36;
constexpr std::uint8_t keyUp = 111;
constexpr std::uint8_t keyControlL = 37;
constexpr std::uint8_t keyShiftL = 50;
constexpr std::uint8_t keyAltL = 64;
constexpr std::uint8_t keyAltR = 108;

// The top bit of response_type marks events sent by another client with SendEvent. Masking it off
// lets the rest compare equal to the XCB event constants.
std::uint8_t type(const xcb_generic_event_t& event) { return event.response_type & 0x7F; }

// One key event as the test window saw it.
struct KeyEvent {
  bool press = false;
  std::uint8_t keycode = 0;
  std::uint16_t state = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// GoogleTest uses this to print mismatches. The keycode is cast to int because a uint8_t would be
// printed as a character.
std::ostream& operator<<(std::ostream& out, const KeyEvent& e) {
  return out << (e.press ? "press " : "release ") << int(e.keycode) << "/" << e.state;
}

std::vector<KeyEvent> keyEvents(const std::vector<Event>& events) {
  std::vector<KeyEvent> keys;
  for (const Event& event : events) {
    if (type(*event) == XCB_KEY_PRESS || type(*event) == XCB_KEY_RELEASE) {
      // Press and release events share one layout in XCB, so the press type reads both. The state
      // field holds the modifiers as they were just before the event, so a modifier's own press
      // does not show its bit, but its release does.
      const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(*event);
      keys.push_back({type(*event) == XCB_KEY_PRESS, key.detail, key.state});
    }
  }
  return keys;
}

class XTestEventSinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(window_.ok());
    sink_ = XTestEventSink::create(display);
    ASSERT_NE(sink_, nullptr);
  }

  // Puts the pointer at a known place and waits until the window saw it.
  void pointerAt(std::int16_t x, std::int16_t y) {
    auto at = window_.queryPointer();
    ASSERT_NE(at, nullptr);
    // If the pointer is already there, the function returns without a wait, as a warp that changes
    // nothing need not cause the motion event awaited below.
    if (at->root_x == x && at->root_y == y) {
      return;
    }
    window_.warpPointer(x, y);
    // Waiting for this exact position also takes the warp's own motion out of the way, so that a
    // motion seen later can be put down to the sink.
    ASSERT_NE(window_.waitFor([&](const xcb_generic_event_t& e) {
      const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
      return type(e) == XCB_MOTION_NOTIFY && motion.root_x == x && motion.root_y == y;
    }),
              nullptr);
  }

  // Lets the sink finish (releaseAll waits for the server) and returns what
  // the window received meanwhile.
  std::vector<Event> finish() {
    sink_->handle(InputAction::ReleaseAll{});
    return window_.drain();
  }

  // Members are destroyed in reverse order, so the sink goes first, while the window is still
  // there. What the sink lets go of at its end thus still has a window to arrive at.
  testing::X11EventWindow window_;
  std::unique_ptr<XTestEventSink> sink_;
};

TEST_F(XTestEventSinkTest, MovesLandInsideTheDisplay) {
  struct Case {
    const char* name;
    std::int16_t startX, startY;
    InputAction action;
    std::int16_t x, y;
  };
  // The expected point is the origin plus the client position, cut to whole pixels and kept within
  // the area. For the fractions, 100 + 12.9 gives 112 and 50 + 3.2 gives 53. A relative move
  // starts from where the pointer is: 400 - 20.5 is 379.5 and gives 379. From (1500, 1000), even a
  // move by zero brings the pointer to the nearest pixel, (899, 649).
  const std::vector<Case> cases = {
      {"origin is the top-left corner", 1500, 1000, InputAction::MoveAbsolute{0, 0}, 100, 50},
      {"width and height stop one short", 1500, 1000, InputAction::MoveAbsolute{800, 600}, 899, 649},
      {"far beyond on one axis", 1500, 1000, InputAction::MoveAbsolute{1e9, 20}, 899, 70},
      {"negative values", 1500, 1000, InputAction::MoveAbsolute{-30, -7}, 100, 50},
      {"fractions", 1500, 1000, InputAction::MoveAbsolute{12.9, 3.2}, 112, 53},
      {"relative near the right edge", 890, 300, InputAction::MoveRelative{500, 0}, 899, 300},
      {"relative past the top-left", 150, 60, InputAction::MoveRelative{-1000, -1000}, 100, 50},
      {"relative from off the display", 1500, 1000, InputAction::MoveRelative{0, 0}, 899, 649},
      {"relative inside", 400, 300, InputAction::MoveRelative{-20.5, 10}, 379, 310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointerAt(c.startX, c.startY);
    // The earliest possible time serves as a marker: if it is still there after the action, the
    // sink did not stamp the injection. The other tests use it the same way.
    sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
    sink_->handle(c.action);
    EXPECT_NE(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
    Event event = window_.waitForType(XCB_MOTION_NOTIFY);
    ASSERT_NE(event, nullptr);
    const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(*event);
    EXPECT_EQ(motion.root_x, c.x);
    EXPECT_EQ(motion.root_y, c.y);
  }
}

TEST_F(XTestEventSinkTest, ButtonsArriveAsLeftOneAndRightThree) {
  pointerAt(300, 200);
  struct Step {
    InputAction::Button action;
    std::uint8_t type;
    std::uint8_t detail;
  };
  // X numbers the buttons 1 for left, 2 for middle and 3 for right, so the client's right button
  // must arrive as 3. The last number in each action differs between the rows and must not affect
  // the button.
  const std::vector<Step> steps = {
      {{MouseButton::left, true, 1}, XCB_BUTTON_PRESS, 1},
      {{MouseButton::left, false, 1}, XCB_BUTTON_RELEASE, 1},
      {{MouseButton::right, true, 2}, XCB_BUTTON_PRESS, 3},
      {{MouseButton::right, false, 2}, XCB_BUTTON_RELEASE, 3},
  };
  for (const Step& step : steps) {
    sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
    sink_->handle(step.action);
    EXPECT_NE(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
    // The sink's own record has to agree after each step: the button is held after its press and
    // gone after its release.
    EXPECT_EQ(sink_->heldButtons().contains(step.action.button), step.action.down);
    Event event = window_.waitFor(
        [](const xcb_generic_event_t& e) { return type(e) == XCB_BUTTON_PRESS || type(e) == XCB_BUTTON_RELEASE; });
    ASSERT_NE(event, nullptr);
    const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(*event);
    EXPECT_EQ(type(*event), step.type);
    EXPECT_EQ(button.detail, step.detail);
    EXPECT_EQ(button.root_x, 300);
    EXPECT_EQ(button.root_y, 200);
  }
}

TEST_F(XTestEventSinkTest, AClickOffTheDisplayLandsOnItsNearestPoint) {
  pointerAt(1500, 20);
  sink_->handle(InputAction::Button{MouseButton::left, true, 1});
  Event event = window_.waitForType(XCB_BUTTON_PRESS);
  ASSERT_NE(event, nullptr);
  const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(*event);
  // The pointer at (1500, 20) is right of and above the area, so x is held to 899 and y raised to
  // 50. The press must already carry that point, so the move has to come before it.
  EXPECT_EQ(button.root_x, 899);
  EXPECT_EQ(button.root_y, 50);
}

// The client holds the left button when the local user moves the pointer
// off the shared display, onto a part of the screen it does not share. The
// button goes up where the pointer is, and the pointer stays there: also
// when control ends.
TEST_F(XTestEventSinkTest, AReleaseLetsGoWhereThePointerIsAndDoesNotMoveIt) {
  struct Case {
    const char* name;
    // The sink is passed as a reference to its owning pointer, because the last case destroys it
    // to let go of the button.
    std::function<void(std::unique_ptr<XTestEventSink>&, InjectionStop&)> release;
  };
  const Case cases[] = {
      {"the client lets go",
       [](auto& sink, InjectionStop& stop) {
         sink->handleUntil(InputAction::Button{MouseButton::left, false, 1}, stop);
         sink->handle(InputAction::ReleaseAll{});
       }},
      {"control ends: the held button's release, then release-all",
       [](auto& sink, InjectionStop& stop) {
         // The stop is halted before the release is handed over, so this case shows that a halted
         // stop does not hold back the release of a held button. The ReleaseAll that follows must
         // not cause a second effect such as a move.
         stop.halt();
         sink->handleUntil(InputAction::Button{MouseButton::left, false, 1}, stop);
         sink->handle(InputAction::ReleaseAll{});
       }},
      {"control ends: release-all alone",
       [](auto& sink, InjectionStop& stop) {
         stop.halt();
         sink->handle(InputAction::ReleaseAll{});
       }},
      {"the sink goes", [](auto& sink, InjectionStop&) { sink.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!sink_) {
      sink_ = XTestEventSink::create(display);
      ASSERT_NE(sink_, nullptr);
    }
    pointerAt(300, 200);
    sink_->handle(InputAction::Button{MouseButton::left, true, 1});
    // The press has to reach the window before the pointer leaves the area, otherwise the button
    // could go down at the new place. The second pointerAt then plays the part of the local user.
    ASSERT_NE(window_.waitForType(XCB_BUTTON_PRESS), nullptr);
    pointerAt(1500, 1000);

    InjectionStop stop;
    c.release(sink_, stop);
    std::vector<std::pair<std::int16_t, std::int16_t>> moves;
    const Event released = window_.waitFor([&](const xcb_generic_event_t& e) {
      // Motion seen on the way to the release is collected instead of skipped, so a sink that
      // first pulls the pointer back into the area is caught. The drain further down catches a
      // move made after the release.
      if (type(e) == XCB_MOTION_NOTIFY) {
        const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
        moves.emplace_back(motion.root_x, motion.root_y);
      }
      return type(e) == XCB_BUTTON_RELEASE;
    });
    ASSERT_NE(released, nullptr);
    const auto& button = reinterpret_cast<const xcb_button_release_event_t&>(*released);
    EXPECT_EQ(button.detail, 1);
    EXPECT_EQ(button.root_x, 1500);
    EXPECT_EQ(button.root_y, 1000);
    // GoogleTest evaluates the streamed text only when the check fails, so moves.front() is not
    // called on an empty vector.
    EXPECT_TRUE(moves.empty()) << moves.size() << " moves, the first to " << moves.front().first << ","
                               << moves.front().second;
    for (const Event& event : window_.drain()) {
      EXPECT_NE(type(*event), XCB_MOTION_NOTIFY);
    }
    const auto pointer = window_.queryPointer();
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->root_x, 1500);
    EXPECT_EQ(pointer->root_y, 1000);
    EXPECT_EQ(pointer->mask & XCB_BUTTON_MASK_1, 0);
  }
}

TEST_F(XTestEventSinkTest, AMoveWithTheLeftButtonHeldDrags) {
  pointerAt(300, 200);
  sink_->handle(InputAction::Button{MouseButton::left, true, 1});
  sink_->handle(InputAction::MoveAbsolute{400, 300});
  Event event = window_.waitForType(XCB_MOTION_NOTIFY);
  ASSERT_NE(event, nullptr);
  const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(*event);
  EXPECT_EQ(motion.root_x, 500);
  EXPECT_EQ(motion.root_y, 350);
  // The state of a motion event lists the buttons held during it. With button 1 set, programs see
  // this as a drag and not as a plain move. The target is (400 + 100, 300 + 50).
  EXPECT_TRUE(motion.state & XCB_BUTTON_MASK_1);
}

TEST_F(XTestEventSinkTest, AReleaseOfAButtonNotHeldSendsNothing) {
  pointerAt(300, 200);
  sink_->handle(InputAction::Button{MouseButton::right, false, 1});
  // A missing event cannot be waited for. finish makes the sink wait for the server first, so a
  // wrong release would be in the drained events.
  for (const Event& event : finish()) {
    EXPECT_NE(type(*event), XCB_BUTTON_RELEASE);
  }
}

TEST_F(XTestEventSinkTest, ScrollingTurnsPixelsIntoWheelNotches) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const auto limit = static_cast<std::size_t>(XTestEventSink::maxNotchesPerScroll);
  struct Case {
    const char* name;
    std::vector<InputAction::Scroll> scrolls;
    std::vector<std::uint8_t> buttons;
  };
  // One notch is 50 pixels and is sent as a click of button 4 (up), 5 (down), 6 (left) or 7
  // (right); a positive x scrolls left. Each amount is rounded before it is added: 24.5 becomes
  // 25, and two of them make 50 and one notch, where the raw sum of 49 would make none. A NaN must
  // not spoil the remainder, so the 50 after it still gives a notch.
  const std::vector<Case> cases = {
      {"two notches up", {{0, 100}}, {4, 4}},
      {"one notch down", {{0, -50}}, {5}},
      {"less than a notch", {{0, 49}}, {}},
      {"the remainder carries over", {{0, 30}, {0, 30}}, {4}},
      {"halves round away from zero", {{0, 24.5}, {0, 24.5}}, {4}},
      {"negative halves too", {{0, -24.5}, {0, -24.5}}, {5}},
      {"a change of direction cancels", {{0, 30}, {0, -30}}, {}},
      {"left and right", {{50, 0}, {-100, 0}}, {6, 7, 7}},
      {"both axes, vertical first", {{50, -50}}, {5, 6}},
      {"a huge amount is limited", {{0, 1e12}}, std::vector<std::uint8_t>(limit, 4)},
      {"infinity is limited", {{-infinity, 0}}, std::vector<std::uint8_t>(limit, 7)},
      {"not a number counts as nothing", {{nan, nan}, {0, 50}}, {4}},
  };
  pointerAt(300, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const InputAction::Scroll& scroll : c.scrolls) {
      // The stamp is expected for each scroll, also for one that sends no click, such as 49 pixels
      // or NaN.
      sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
      sink_->handle(scroll);
      EXPECT_NE(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
    }
    std::vector<std::uint8_t> pressed;
    std::size_t released = 0;
    // The ReleaseAll in finish also has to clear the remainder between cases. If the 49 pixels of
    // one case stayed, the 30 + 30 of the next would add up to 109 and give two notches instead of
    // one.
    for (const Event& event : finish()) {
      const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(*event);
      if (type(*event) == XCB_BUTTON_PRESS) {
        pressed.push_back(button.detail);
      } else if (type(*event) == XCB_BUTTON_RELEASE) {
        ++released;
      }
    }
    EXPECT_EQ(pressed, c.buttons);
    // Each notch is a full click, so there must be as many releases as presses; a wheel button
    // left down would show here.
    EXPECT_EQ(released, c.buttons.size());
  }
}

TEST_F(XTestEventSinkTest, KeysArriveByPositionWithTheMappedModifiers) {
  using Key = InputAction::Key;
  const Modifiers none;
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<KeyEvent> events;
  };
  // Modifier flags on a key press are put down before the key and let go right after its press,
  // not at its release. For Command with A that gives Control down, A down with the Control bit,
  // Control up, and later A up with state 0. A modifier the client holds itself stays down until
  // its own release. Command and Control share keycode 37, so the four client events of that case
  // give one press and one release.
  const std::vector<Case> cases = {
      {"a plain key", {{KeyCode::a, true, none}, {KeyCode::a, false, none}}, {{true, keyA, 0}, {false, keyA, 0}}},
      {"Command is pressed as Control around the key",
       {{KeyCode::a, true, Modifiers::command}, {KeyCode::a, false, none}},
       {{true, keyControlL, 0}, {true, keyA, controlMask}, {false, keyControlL, controlMask}, {false, keyA, 0}}},
      {"Option is Alt",
       {{KeyCode::a, true, Modifiers::option}, {KeyCode::a, false, none}},
       {{true, keyAltL, 0}, {true, keyA, altMask}, {false, keyAltL, altMask}, {false, keyA, 0}}},
      {"Shift is Shift",
       {{KeyCode::a, true, Modifiers::shift}, {KeyCode::a, false, none}},
       {{true, keyShiftL, 0}, {true, keyA, shiftMask}, {false, keyShiftL, shiftMask}, {false, keyA, 0}}},
      {"Command and Control press one Control",
       {{KeyCode::a, true, Modifiers{Modifiers::command, Modifiers::control}}, {KeyCode::a, false, none}},
       {{true, keyControlL, 0}, {true, keyA, controlMask}, {false, keyControlL, controlMask}, {false, keyA, 0}}},
      {"Fn adds nothing",
       {{KeyCode::a, true, Modifiers::function}, {KeyCode::a, false, none}},
       {{true, keyA, 0}, {false, keyA, 0}}},
      {"a held Shift is not pressed again",
       {{KeyCode::shift, true, none},
        {KeyCode::a, true, Modifiers::shift},
        {KeyCode::a, false, Modifiers::shift},
        {KeyCode::shift, false, none}},
       {{true, keyShiftL, 0}, {true, keyA, shiftMask}, {false, keyA, shiftMask}, {false, keyShiftL, shiftMask}}},
      {"a held right Option counts as Option",
       {{KeyCode::rightOption, true, none},
        {KeyCode::a, true, Modifiers::option},
        {KeyCode::a, false, none},
        {KeyCode::rightOption, false, none}},
       {{true, keyAltR, 0}, {true, keyA, altMask}, {false, keyA, altMask}, {false, keyAltR, altMask}}},
      {"a modifier key carrying its own flag",
       {{KeyCode::shift, true, Modifiers::shift}, {KeyCode::shift, false, none}},
       {{true, keyShiftL, 0}, {false, keyShiftL, shiftMask}}},
      {"Command and Control share the Control key",
       {{KeyCode::command, true, none},
        {KeyCode::control, true, Modifiers::command},
        {KeyCode::command, false, Modifiers::control},
        {KeyCode::control, false, none}},
       {{true, keyControlL, 0}, {false, keyControlL, controlMask}}},
      {"Return and the arrows by position",
       {{KeyCode::returnKey, true, none},
        {KeyCode::returnKey, false, none},
        {KeyCode::upArrow, true, none},
        {KeyCode::upArrow, false, none}},
       {{true, keyReturn, 0}, {false, keyReturn, 0}, {true, keyUp, 0}, {false, keyUp, 0}}},
      {"Fn has no key", {{KeyCode::function, true, none}, {KeyCode::function, false, none}}, {}},
      {"a release of a key never pressed", {{KeyCode::a, false, none}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Key& key : c.keys) {
      // Keys that cause no X event, such as Fn or a release without a press, are expected to stamp
      // the time too.
      sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
      sink_->handle(key);
      EXPECT_NE(sink_->lastInjection()->read(), std::chrono::steady_clock::time_point::min());
    }
    // The lists must match exactly. finish ends with ReleaseAll, so a key the sink still held
    // would add a release here and fail the case.
    EXPECT_EQ(keyEvents(finish()), c.events);
  }
}

TEST_F(XTestEventSinkTest, HeldModifiersFollowTheModifierKeys) {
  using Key = InputAction::Key;
  sink_->handle(Key{KeyCode::shift, true, {}});
  sink_->handle(Key{KeyCode::function, true, {}});
  sink_->handle(Key{KeyCode::rightCommand, true, {}});
  sink_->handle(Key{KeyCode::capsLock, true, {}});
  sink_->handle(Key{KeyCode::capsLock, false, {}});
  // Fn counts as held although it has no X key, and the right Command sets the common Command bit.
  // Caps Lock is absent from the set after its press and release.
  EXPECT_EQ(sink_->heldModifiers(), (Modifiers{Modifiers::shift, Modifiers::function, Modifiers::command}));
  // Left and right share one bit: releasing the right Shift clears it,
  // also when the client never pressed it.
  sink_->handle(Key{KeyCode::rightShift, false, {}});
  EXPECT_EQ(sink_->heldModifiers(), (Modifiers{Modifiers::function, Modifiers::command}));
  sink_->handle(InputAction::ReleaseAll{});
  EXPECT_EQ(sink_->heldModifiers(), Modifiers{});
  // Caps Lock was pressed and released: turn the lock off again.
  sink_->handle(Key{KeyCode::capsLock, true, {}});
  sink_->handle(Key{KeyCode::capsLock, false, {}});
}

TEST_F(XTestEventSinkTest, EveryKeyStandsWhereTheClientsKeyStands) {
  // The expected symbols are what each key gives without Shift on a US layout, hence XK_a and not
  // XK_A. Command and Control both stand for the left Control key, and their right-hand versions
  // for the right one. deleteKey is Backspace, while forwardDelete is Delete.
  const std::map<KeyCode, std::uint32_t> expected = {
      {KeyCode::a, XK_a},
      {KeyCode::s, XK_s},
      {KeyCode::d, XK_d},
      {KeyCode::f, XK_f},
      {KeyCode::h, XK_h},
      {KeyCode::g, XK_g},
      {KeyCode::z, XK_z},
      {KeyCode::x, XK_x},
      {KeyCode::c, XK_c},
      {KeyCode::v, XK_v},
      {KeyCode::b, XK_b},
      {KeyCode::q, XK_q},
      {KeyCode::w, XK_w},
      {KeyCode::e, XK_e},
      {KeyCode::r, XK_r},
      {KeyCode::y, XK_y},
      {KeyCode::t, XK_t},
      {KeyCode::one, XK_1},
      {KeyCode::two, XK_2},
      {KeyCode::three, XK_3},
      {KeyCode::four, XK_4},
      {KeyCode::six, XK_6},
      {KeyCode::five, XK_5},
      {KeyCode::equal, XK_equal},
      {KeyCode::nine, XK_9},
      {KeyCode::seven, XK_7},
      {KeyCode::minus, XK_minus},
      {KeyCode::eight, XK_8},
      {KeyCode::zero, XK_0},
      {KeyCode::rightBracket, XK_bracketright},
      {KeyCode::o, XK_o},
      {KeyCode::u, XK_u},
      {KeyCode::leftBracket, XK_bracketleft},
      {KeyCode::i, XK_i},
      {KeyCode::p, XK_p},
      {KeyCode::returnKey, XK_Return},
      {KeyCode::l, XK_l},
      {KeyCode::j, XK_j},
      {KeyCode::quote, XK_apostrophe},
      {KeyCode::k, XK_k},
      {KeyCode::semicolon, XK_semicolon},
      {KeyCode::backslash, XK_backslash},
      {KeyCode::comma, XK_comma},
      {KeyCode::slash, XK_slash},
      {KeyCode::n, XK_n},
      {KeyCode::m, XK_m},
      {KeyCode::period, XK_period},
      {KeyCode::tab, XK_Tab},
      {KeyCode::space, XK_space},
      {KeyCode::grave, XK_grave},
      {KeyCode::deleteKey, XK_BackSpace},
      {KeyCode::escape, XK_Escape},
      {KeyCode::rightCommand, XK_Control_R},
      {KeyCode::command, XK_Control_L},
      {KeyCode::shift, XK_Shift_L},
      {KeyCode::capsLock, XK_Caps_Lock},
      {KeyCode::option, XK_Alt_L},
      {KeyCode::control, XK_Control_L},
      {KeyCode::rightShift, XK_Shift_R},
      {KeyCode::rightOption, XK_Alt_R},
      {KeyCode::rightControl, XK_Control_R},
      {KeyCode::f5, XK_F5},
      {KeyCode::f6, XK_F6},
      {KeyCode::f7, XK_F7},
      {KeyCode::f3, XK_F3},
      {KeyCode::f8, XK_F8},
      {KeyCode::f9, XK_F9},
      {KeyCode::f11, XK_F11},
      {KeyCode::f10, XK_F10},
      {KeyCode::f12, XK_F12},
      {KeyCode::home, XK_Home},
      {KeyCode::pageUp, XK_Prior},
      {KeyCode::forwardDelete, XK_Delete},
      {KeyCode::f4, XK_F4},
      {KeyCode::end, XK_End},
      {KeyCode::f2, XK_F2},
      {KeyCode::pageDown, XK_Next},
      {KeyCode::f1, XK_F1},
      {KeyCode::leftArrow, XK_Left},
      {KeyCode::rightArrow, XK_Right},
      {KeyCode::downArrow, XK_Down},
      {KeyCode::upArrow, XK_Up},
  };
  const testing::X11Keymap keymap(window_.connection());
  ASSERT_TRUE(keymap.valid());
  // The loop runs over the KeyCode values and not over the table, so a key added to the enum
  // without a row here fails at the contains check instead of going untested.
  for (const KeyCode key : allCases<KeyCode>()) {
    SCOPED_TRACE("key " + std::to_string(rawValue(key)));
    const auto keycode = x11KeyCode(key);
    // Fn has no counterpart in X, so the mapping must say so with an empty result and not with
    // some keycode.
    if (key == KeyCode::function) {
      EXPECT_FALSE(keycode.has_value());
      continue;
    }
    ASSERT_TRUE(keycode.has_value());
    ASSERT_TRUE(expected.contains(key));
    EXPECT_EQ(keymap.firstKeysym(*keycode), expected.at(key));
  }
}

TEST_F(XTestEventSinkTest, NothingStaysPressedAfterReleaseAllOrDestruction) {
  using Key = InputAction::Key;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destruction" : "releaseAll");
    if (!sink_) {
      sink_ = XTestEventSink::create(display);
      ASSERT_NE(sink_, nullptr);
    }
    pointerAt(300, 200);
    sink_->handle(Key{KeyCode::shift, true, {}});
    sink_->handle(Key{KeyCode::command, true, {}});
    sink_->handle(Key{KeyCode::rightOption, true, {}});
    sink_->handle(Key{KeyCode::a, true, {}});
    sink_->handle(InputAction::Button{MouseButton::left, true, 1});
    sink_->handle(InputAction::Button{MouseButton::right, true, 1});
    // The right button is the last thing sent, and the server handles one client's requests in
    // order. Once its press is seen, the keys and the left button are down as well.
    ASSERT_NE(window_.waitFor([](const xcb_generic_event_t& e) {
      return type(e) == XCB_BUTTON_PRESS && reinterpret_cast<const xcb_button_press_event_t&>(e).detail == 3;
    }),
              nullptr);
    // The four keys are Shift, Control for Command, right Alt for Option, and A. Buttons are not
    // part of this count.
    EXPECT_EQ(window_.pressedKeyCount(), 4);

    if (destroy) {
      sink_.reset();
    } else {
      sink_->handle(InputAction::ReleaseAll{});
      // The sink's own records can be read only while it exists. The checks after this branch ask
      // the server instead, so they hold for both ways of letting go.
      EXPECT_TRUE(sink_->heldButtons().empty());
      EXPECT_EQ(sink_->heldModifiers(), Modifiers{});
    }
    EXPECT_EQ(window_.pressedKeyCount(), 0);
    auto pointer = window_.queryPointer();
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->mask & (XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_3), 0);
  }
}

TEST_F(XTestEventSinkTest, TheTimeStampedOnThePipelineQueueIsSeenOnAnotherThread) {
  SerialQueue pipeline("zelvo.pipeline");
  sink_->lastInjection()->stamp(std::chrono::steady_clock::time_point::min());
  const auto before = std::chrono::steady_clock::now();
  // From here on the sink is used only on the queue, while this thread does no more than read the
  // stamped time. The later sync keeps to that rule by running ReleaseAll on the queue too.
  pipeline.post([this] {
    for (int i = 0; i < 20; ++i) {
      sink_->handle(InputAction::MoveAbsolute{double(i), double(i)});
    }
    sink_->handle(InputAction::Key{KeyCode::a, true, {}});
    sink_->handle(InputAction::Key{KeyCode::a, false, {}});
  });
  // Read while the queue writes.
  const auto deadline = before + std::chrono::seconds(10);
  // The loop ends at the first stamp, or after ten seconds if none comes. In that case seen is
  // still the earliest time and the comparison with before fails, so a sink that never stamps
  // cannot hang the test.
  auto seen = sink_->lastInjection()->read();
  while (seen == std::chrono::steady_clock::time_point::min() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    seen = sink_->lastInjection()->read();
  }
  EXPECT_GE(seen, before);
  pipeline.sync([this] { sink_->handle(InputAction::ReleaseAll{}); });
  // More injections may have been stamped since the first one was seen, so the time may have moved
  // on, but it must not go back or lie in the future.
  EXPECT_GE(sink_->lastInjection()->read(), seen);
  EXPECT_LE(sink_->lastInjection()->read(), std::chrono::steady_clock::now());
}

// Control has ended (the stop is halted) while the sink holds Shift and the
// left button: nothing more goes down, whatever the client sent, and what
// is held is still let go of. A refused press leaves nothing recorded as
// held.
struct HaltedCase {
  const char* name;
  InputAction action;
};

TEST_F(XTestEventSinkTest, AHaltedStopLetsReleasesThroughAndNoPress) {
  // The keys, buttons and positions here differ from what the sink already holds, so a press that
  // slips through would show as a new event and not be lost as a repeat.
  const HaltedCase presses[] = {
      {"a key", InputAction::Key{KeyCode::a, true, {}}},
      {"a key with Control", InputAction::Key{KeyCode::c, true, Modifiers::control}},
      {"a modifier key", InputAction::Key{KeyCode::option, true, {}}},
      {"a button", InputAction::Button{MouseButton::right, true, 1}},
      {"a scroll", InputAction::Scroll{0, 500}},
      {"a move", InputAction::MoveAbsolute{10, 10}},
  };
  pointerAt(500, 300);
  sink_->handle(InputAction::Key{KeyCode::shift, true, {}});
  sink_->handle(InputAction::Button{MouseButton::left, true, 1});
  // Both are down at the server, their events in, before control ends.
  ASSERT_NE(window_.waitForType(XCB_BUTTON_PRESS), nullptr);
  // The events of the setup are thrown away here, so what the loop drains can only come from the
  // refused actions.
  window_.drain();
  InjectionStop stop;
  stop.halt();
  for (const auto& t : presses) {
    SCOPED_TRACE(t.name);
    sink_->handleUntil(t.action, stop);
    std::vector<std::uint8_t> types;
    for (const Event& event : window_.drain()) types.push_back(type(*event));
    // The list must be completely empty: a refused move may not cause motion, and a key refused
    // with Control may not leave the Control press behind.
    EXPECT_EQ(types, std::vector<std::uint8_t>{});
  }
  // The refused Option key and right button must not be recorded. Otherwise the sink would later
  // release something that never went down.
  EXPECT_EQ(sink_->heldModifiers(), Modifiers::shift);
  EXPECT_EQ(sink_->heldButtons(), std::set<MouseButton>{MouseButton::left});

  // Releases go through the halted stop.
  sink_->handleUntil(InputAction::Key{KeyCode::shift, false, {}}, stop);
  sink_->handleUntil(InputAction::Button{MouseButton::left, false, 1}, stop);
  // Nothing is left to let go of; the sink waits for the server, so that
  // every event it caused is queued for the window (a late press too).
  sink_->handle(InputAction::ReleaseAll{});
  std::vector<std::uint8_t> types;
  for (const Event& event : window_.drain()) {
    // Motion is left out because this check is about what is let go of: the Shift key first and
    // then the button, in the order the client released them.
    if (type(*event) != XCB_MOTION_NOTIFY) types.push_back(type(*event));
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{XCB_KEY_RELEASE, XCB_BUTTON_RELEASE}));
  EXPECT_EQ(window_.pressedKeyCount(), 0);
  auto pointer = window_.queryPointer();
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->mask & XCB_BUTTON_MASK_1, 0);
  // The refused move to (10, 10) would have put the pointer at x 110, so 500 shows that it had no
  // late effect either.
  EXPECT_EQ(pointer->root_x, 500);
}

}  // namespace
}  // namespace zelvo
