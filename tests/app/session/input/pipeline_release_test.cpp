// The pipeline and the XTEST sink together: when control ends, the X server
// is left with nothing held, every key the client held is released once, and
// a text being typed stops at once.
#include "tests/app/session/input/pipeline_on_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zelvo {
namespace {

using M = ControlMessage;

class PipelineReleaseTest : public testing::PipelineOnSinkTest {
public:
  void SetUp() override {
    ASSERT_TRUE(window_.ok());
    sink_ = XTestEventSink::create(display);
    ASSERT_NE(sink_, nullptr);
    startPipeline();
  }
};

TEST_F(PipelineReleaseTest, ControlEndingLeavesNothingHeldAndReleasesEachKeyOnce) {
  struct Case {
    const char* name;
    std::function<void(PipelineReleaseTest&)> end;
  };
  const Case cases[] = {
      {"allow switch off", [](PipelineReleaseTest& t) { t.pipeline_->setAllowInput(false); }},
      {"blocked", [](PipelineReleaseTest& t) { t.pipeline_->setInputBlockedReason("Turn on Accessibility."); }},
      {"session end", [](PipelineReleaseTest& t) { t.pipeline_->detach(t.link_); }},
      {"another display", [](PipelineReleaseTest& t) { t.pipeline_->configure(t.source_, nullptr, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) {
      link_ = std::make_shared<FakeSessionLink>();
      SetUp();
    }
    window_.warpPointer(300, 200);
    window_.sync();
    // Command and Control share the left Control key.
    const InputAction presses[] = {
        InputAction::Key{KeyCode::shift, true, Modifiers::shift},
        InputAction::Key{KeyCode::command, true, Modifiers::command},
        InputAction::Key{KeyCode::control, true, Modifiers::control},
        InputAction::Key{KeyCode::a, true, {}},
        InputAction::Button{MouseButton::left, true, 1},
    };
    const std::uint64_t revision = link_->controlsOf<M::Geometry>().back().revision;
    std::uint64_t sequence = 1;
    for (const InputAction& press : presses) {
      receive(M::Input{revision, sequence++, press});
    }
    ASSERT_NE(window_.waitForType(XCB_BUTTON_PRESS), nullptr);
    EXPECT_EQ(window_.pressedKeyCount(), 3);
    window_.drain();

    c.end(*this);
    pipeline_->currentStats();
    std::map<std::uint8_t, int> releases;
    for (const auto& event : window_.drain()) {
      if ((event->response_type & 0x7F) == XCB_KEY_RELEASE) {
        releases[reinterpret_cast<const xcb_key_release_event_t&>(*event).detail] += 1;
      }
    }
    EXPECT_EQ(releases.size(), 3u);
    for (const auto& [keycode, count] : releases) {
      EXPECT_EQ(count, 1) << "keycode " << int(keycode);
    }
    EXPECT_EQ(window_.pressedKeyCount(), 0);
    const auto pointer = window_.queryPointer();
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1, 0);
  }
}

int keyPresses(const std::vector<testing::X11EventWindow::Event>& events) {
  return static_cast<int>(std::count_if(
      events.begin(), events.end(), [](const auto& event) { return (event->response_type & 0x7F) == XCB_KEY_PRESS; }));
}

TEST_F(PipelineReleaseTest, NoKeyGoesDownOnceControlIsSwitchedOffInTheMiddleOfAText) {
  // Characters of a letter and 30 combining marks: 31 keys each.
  std::string character = "a";
  for (int mark = 0; mark < 30; ++mark) {
    character += "\xCC\x81";
  }
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += character;
  }
  receive(M::Text{Uuid::random(), text});
  // At the first key of the text, in the middle of its first character.
  ASSERT_NE(window_.waitForType(XCB_KEY_PRESS), nullptr);
  pipeline_->setAllowInput(false);
  // The keys the server has had by now; one more may have been on its way.
  const int seenAtSwitch = 1 + keyPresses(window_.drain());
  pipeline_->currentStats();
  const int pressedAfter = keyPresses(window_.drain());
  EXPECT_LE(pressedAfter, 1) << seenAtSwitch << " keys pressed before the switch";
  EXPECT_LT(seenAtSwitch + pressedAfter, 31);
  // Nothing is left down, and nothing more comes.
  EXPECT_EQ(window_.pressedKeyCount(), 0);
  receive(M::Ping{1});
  pipeline_->currentStats();
  EXPECT_EQ(keyPresses(window_.drain()), 0);
  EXPECT_EQ(link_->controlsOf<M::Pong>().size(), 1u);
}

}  // namespace
}  // namespace zelvo
