// The pipeline and the XTEST sink together: texts that wait together, as an
// input method sends what it commits a character at a time, are typed in
// order with the keys for them lent in runs.
#include "tests/app/session/input/pipeline_on_sink.h"
#include "tests/app/session/input/typing_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

using M = ControlMessage;

std::uint8_t type(const xcb_generic_event_t& event) { return event.response_type & 0x7F; }

// U+4E00 onwards: every character a different keysym.
std::string cjk(std::size_t index) {
  const char32_t c = U'\u4E00' + static_cast<char32_t>(index);
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

class PipelineTypingTest : public testing::PipelineOnSinkTest {
public:
  void SetUp() override {
    ASSERT_TRUE(window_.ok());
    original_ = std::make_unique<testing::X11Keymap>(window_.connection());
    ASSERT_TRUE(original_->valid());
    sink_ = XTestEventSink::create(display);
    ASSERT_NE(sink_, nullptr);
    // A key through the XTest device first: the server's one notice of the
    // keyboard's switch to it is no change of the sink's.
    sink_->handle(InputAction::Key{KeyCode::shift, true, {}});
    sink_->handle(InputAction::Key{KeyCode::shift, false, {}});
    ASSERT_NE(window_.waitForType(XCB_KEY_RELEASE), nullptr);
    window_.drain();
    startPipeline();
  }

  void TearDown() override {
    if (pipeline_) {
      pipeline_->detach(link_);
      pipeline_->currentStats();
    }
    // Control ended: every key given back.
    EXPECT_EQ(testing::X11Keymap(window_.connection()).rows(), original_->rows());
  }

  std::unique_ptr<testing::X11Keymap> original_;
};

TEST_F(PipelineTypingTest, TextsOfOneCharacterEachSentTogetherLendTheirKeysInRuns) {
  constexpr std::size_t count = 300;
  const std::size_t capacity = testing::emptyKeycodes(*original_).size();
  ASSERT_GE(capacity, 8u);
  // What each key typed, read off the server as it went down: the sink
  // waits for that, so the key cannot have been lent again meanwhile, however
  // late this thread gets to it.
  struct Pressed {
    std::mutex lock;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> keys;
  };
  const auto pressed = std::make_shared<Pressed>();
  sink_->observeEvents([pressed](const XTestDevice& device, const XTestDevice::Sent& sent) {
    if (sent.type != XCB_KEY_PRESS) {
      return;
    }
    const std::uint32_t keysym = testing::X11Keymap(device.connection()).firstKeysym(sent.detail);
    std::lock_guard guard(pressed->lock);
    pressed->keys.emplace_back(sent.detail, keysym);
  });
  for (std::size_t i = 0; i < count; ++i) {
    receive(M::Text{Uuid::random(), cjk(i)});
  }

  std::size_t changes = 0;
  const auto keyEventCountingChanges = [&changes](const xcb_generic_event_t& e) {
    changes += testing::isKeymapChange(e) ? 1 : 0;
    return type(e) == XCB_KEY_PRESS || type(e) == XCB_KEY_RELEASE;
  };
  std::vector<std::uint8_t> keycodes;
  std::vector<std::uint32_t> typed;
  for (std::size_t i = 0; i < count; ++i) {
    const testing::X11EventWindow::Event press = window_.waitFor(keyEventCountingChanges);
    const testing::X11EventWindow::Event release = window_.waitFor(keyEventCountingChanges);
    ASSERT_TRUE(press && release) << "character " << i;
    ASSERT_EQ(type(*press), XCB_KEY_PRESS);
    ASSERT_EQ(type(*release), XCB_KEY_RELEASE);
    const std::uint8_t keycode = reinterpret_cast<const xcb_key_press_event_t&>(*press).detail;
    EXPECT_EQ(original_->firstKeysym(keycode), 0u) << "character " << i;
    keycodes.push_back(keycode);
  }
  // The presses the window saw are the ones the sink sent.
  {
    std::lock_guard guard(pressed->lock);
    ASSERT_EQ(pressed->keys.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(pressed->keys[i].first, keycodes[i]) << "character " << i;
      typed.push_back(pressed->keys[i].second);
    }
  }
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < count; ++i) {
    expected.push_back(0x01004E00u + static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(typed, expected);
  // A change per run of keys, as for one text of them all; one per text
  // would be 300.
  EXPECT_LE(changes, 64u) << capacity << " spare keycodes";
  EXPECT_EQ(pipeline_->currentStats().inputs, static_cast<std::int64_t>(count));
}

}  // namespace
}  // namespace zelvo
