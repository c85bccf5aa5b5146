#include "app/session/test_pattern_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>

namespace zelvo {
namespace {

using Action = InputAction;

std::shared_ptr<TestPatternSource> makeSource(PixelSize size = {320, 200}) {
  return std::make_shared<TestPatternSource>(DisplayInfo{9, "Pattern", Rect{0, 0, 1280, 800}, 1280, 800, std::nullopt},
                                             size);
}

struct InputCase {
  const char* name;
  std::function<void(TestPatternSource&)> give;
  Point cursor;
  bool buttonDown;
  std::vector<bool> clickSides;  // right?
  std::string typed;
  double scrollY;
};

TEST(TestPatternSourceTest, InputChangesItsPictureState) {
  const std::string accent = "e\xCC\x81";
  const InputCase cases[] = {
      {"relative move clamped to the canvas",
       [](auto& s) {
         s.handle(Action::MoveRelative{-1000, 50});
       },
       {0, 450},
       false,
       {},
       "",
       0},
      {"absolute move clamped to the canvas",
       [](auto& s) {
         s.handle(Action::MoveAbsolute{5000, 900});
       },
       {1279, 799},
       false,
       {},
       "",
       0},
      {"left press, right press and release",
       [](auto& s) {
         s.handle(Action::Button{MouseButton::left, true, 1});
         s.handle(Action::Button{MouseButton::right, true, 1});
         s.handle(Action::Button{MouseButton::right, false, 1});
       },
       {640, 400},
       false,
       {false, true},
       "",
       0},
      {"left held",
       [](auto& s) {
         s.handle(Action::Button{MouseButton::left, true, 1});
       },
       {640, 400},
       true,
       {false},
       "",
       0},
      {"release all lets go",
       [](auto& s) {
         s.handle(Action::Button{MouseButton::left, true, 1});
         s.handle(Action::ReleaseAll{});
       },
       {640, 400},
       false,
       {false},
       "",
       0},
      {"only the last eight clicks",
       [](auto& s) {
         for (int i = 0; i < 10; ++i) {
           s.handle(Action::Button{i < 2 ? MouseButton::right : MouseButton::left, true, 1});
         }
       },
       {640, 400},
       true,
       std::vector<bool>(8, false),
       "",
       0},
      {"scrolling",
       [](auto& s) {
         s.handle(Action::Scroll{0, 3});
         s.handle(Action::Scroll{5, -1.5});
       },
       {640, 400},
       false,
       {},
       "",
       1.5},
      {"typing and deleting whole characters",
       [accent](auto& s) {
         s.insertText("caf" + accent + "s");
         s.handle(Action::Key{KeyCode::deleteKey, true, {}});
         s.handle(Action::Key{KeyCode::deleteKey, false, {}});
         s.handle(Action::Key{KeyCode::deleteKey, true, {}});
         s.handle(Action::Key{KeyCode::a, true, {}});
       },
       {640, 400},
       false,
       {},
       "caf",
       0},
      {"return clears",
       [](auto& s) {
         s.insertText("line");
         s.handle(Action::Key{KeyCode::returnKey, true, {}});
         s.insertText("next");
       },
       {640, 400},
       false,
       {},
       "next",
       0},
      {"only the last sixty characters",
       [](auto& s) {
         s.insertText(std::string(50, 'a'));
         s.insertText(std::string(20, 'b'));
       },
       {640, 400},
       false,
       {},
       std::string(40, 'a') + std::string(20, 'b'),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = makeSource();
    c.give(*source);
    EXPECT_EQ(source->cursor(), c.cursor);
    EXPECT_EQ(source->buttonDown(), c.buttonDown);
    std::vector<bool> sides;
    for (const auto& click : source->clicks()) {
      sides.push_back(click.right);
    }
    EXPECT_EQ(sides, c.clickSides);
    EXPECT_EQ(source->typed(), c.typed);
    EXPECT_DOUBLE_EQ(source->scrollY(), c.scrollY);
  }
}

TEST(TestPatternSourceTest, RecordsWhatItIsGivenAndCannotCropOrPlaySound) {
  auto source = makeSource();
  source->handle(Action::MoveRelative{1, 2});
  source->insertText("hi");
  EXPECT_TRUE(source->switchSpace(SpaceDirection::left));
  EXPECT_EQ(source->handledActions(), (std::vector<InputAction>{Action::MoveRelative{1, 2}}));
  EXPECT_EQ(source->insertedTexts(), std::vector<std::string>{"hi"});
  EXPECT_EQ(source->spaceSwitches(), std::vector<SpaceDirection>{SpaceDirection::left});
  EXPECT_FALSE(source->setRegion(Rect{0, 0, 0.5, 0.5}, [](MediaTime) {}));
  EXPECT_FALSE(source->setAudio([](PcmBuffer) {}));
  // A click lands where the cursor is.
  source->handle(Action::MoveAbsolute{10, 20});
  source->handle(Action::Button{MouseButton::left, true, 1});
  EXPECT_EQ(source->clicks().back().at, (Point{10, 20}));
}

std::vector<std::uint8_t> pixels(const PixelBuffer& buffer) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < buffer.height(); ++y) {
    out.insert(out.end(), buffer.row(y), buffer.row(y) + buffer.width() * 4);
  }
  return out;
}

// The bytes of the bottom strip, where typed text is drawn.
std::vector<std::uint8_t> bottomRows(const PixelBuffer& buffer, int rows) {
  std::vector<std::uint8_t> out;
  for (int y = buffer.height() - rows; y < buffer.height(); ++y) {
    out.insert(out.end(), buffer.row(y), buffer.row(y) + buffer.width() * 4);
  }
  return out;
}

TEST(TestPatternSourceTest, DrawsAMovingPictureAtItsOutputSize) {
  auto source = makeSource({320, 200});
  const PixelBufferRef first = source->renderFrame();
  ASSERT_EQ(first->width(), 320);
  ASSERT_EQ(first->height(), 200);
  const auto firstPixels = pixels(*first);
  const PixelBufferRef second = source->renderFrame();
  // Held frames are never drawn over: the pool hands out another buffer.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(pixels(*first), firstPixels);
  EXPECT_NE(pixels(*second), firstPixels);
  EXPECT_EQ(source->framesDrawn(), 2u);

  // Typed text shows in the bottom strip.
  const PixelBufferRef before = source->renderFrame();
  source->insertText("ZELVO 42");
  const PixelBufferRef after = source->renderFrame();
  EXPECT_NE(bottomRows(*before, 8), bottomRows(*after, 8));
}

TEST(TestPatternSourceTest, TimerDeliversFramesUntilStopped) {
  auto source = makeSource({64, 40});
  std::mutex lock;
  std::condition_variable changed;
  std::vector<MediaTime> times;
  std::optional<StartResult> started;
  source->start(
      [&](PixelBufferRef picture, MediaTime pts) {
        ASSERT_EQ(picture->width(), 64);
        std::lock_guard guard(lock);
        times.push_back(pts);
        changed.notify_all();
      },
      [&](StartResult result) {
        std::lock_guard guard(lock);
        started = result;
        changed.notify_all();
      });
  {
    // A generous bound only so that a broken timer fails instead of hanging.
    std::unique_lock guard(lock);
    ASSERT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return started.has_value() && times.size() >= 3; }));
  }
  source->stop();
  EXPECT_FALSE(source->isRunning());
  std::lock_guard guard(lock);
  EXPECT_EQ(*started, StartResult::started());
  EXPECT_LT(times[0], times[1]);
  EXPECT_LT(times[1], times[2]);
}

}  // namespace
}  // namespace zelvo
