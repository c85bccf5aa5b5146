/*
 * Paints a numbered test picture on a timer and takes input that shows up in the next one. Input
 * calls change the cursor, clicks, text and scroll offset under lock_; renderFrame copies these
 * under the same lock and paints from the copy. Once started, each tick draws, schedules the next
 * tick and hands the picture to the frame handler with the lock released. The frame number drives
 * the animation and the timing alike.
 */
#include "app/session/test_pattern_source.h"

#include "core/session/grapheme_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace zelvo {
namespace {

// Initialisers name red first, while the buffer stores blue first; fill does the swap.
struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// Rows run from top to bottom. In '1' the first row, 0x04 or 00100, lights the middle column
// alone.
struct Glyph {
  char character;
  std::array<std::uint8_t, 7> rows;  // five columns, highest bit on the left
};

// A 5 x 7 font for digits, capitals and a little punctuation.
constexpr Glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0, 0x04}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};
// A hollow box, so that a character the font lacks still shows and takes up a cell.
constexpr std::array<std::uint8_t, 7> unknownGlyph = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// Takes one whole character as the user sees it. One of several bytes, such as an accented letter,
// gets the box; lower case shares the capitals' glyphs.
const std::array<std::uint8_t, 7>& glyphRows(std::string_view character) {
  if (character.size() == 1) {
    // toupper is undefined for negative values, which a plain char above 0x7F may have, hence the
    // cast to unsigned char.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(character[0])));
    for (const Glyph& glyph : font) {
      if (glyph.character == c) {
        return glyph.rows;
      }
    }
  }
  return unknownGlyph;
}

// Drawing into one BGRX buffer, clipped to its edges.
class Painter {
public:
  explicit Painter(PixelBuffer& buffer) : buffer_(buffer) {}

  int width() const { return buffer_.width(); }
  int height() const { return buffer_.height(); }

  // The right and bottom edges are exclusive. Both ends are clamped, so a rectangle wholly outside
  // the picture, or with its ends reversed, comes out empty and callers need not check.
  void fill(int x0, int y0, int x1, int y1, Colour colour) {
    x0 = std::clamp(x0, 0, width());
    x1 = std::clamp(x1, 0, width());
    y0 = std::clamp(y0, 0, height());
    y1 = std::clamp(y1, 0, height());
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* pixel = buffer_.row(y) + static_cast<std::size_t>(x0) * 4;
      for (int x = x0; x < x1; ++x, pixel += 4) {
        pixel[0] = colour.b;
        pixel[1] = colour.g;
        pixel[2] = colour.r;
        pixel[3] = 0xFF;
      }
    }
  }

  // Blue grows to the right, green downwards (shifted by scrolling), red
  // cycles with time.
  void gradient(std::uint64_t frame, double scroll) {
    // Wraps after about 85 frames, just under three seconds: frame 85 gives 255, frame 86 gives
    // 258, which becomes 2.
    const auto red = static_cast<std::uint8_t>((frame * 3) & 0xFF);
    // Reduced before the cast, because a large offset would not fit an int. The sign stays: -300
    // gives -44, and the mask below turns that into 212 on the top row.
    const int shift = static_cast<int>(std::fmod(scroll, 256.0));
    for (int y = 0; y < height(); ++y) {
      const auto green = static_cast<std::uint8_t>((y * 255 / std::max(1, height() - 1) + shift) & 0xFF);
      std::uint8_t* pixel = buffer_.row(y);
      for (int x = 0; x < width(); ++x, pixel += 4) {
        pixel[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width() - 1));
        pixel[1] = green;
        pixel[2] = red;
        pixel[3] = 0xFF;
      }
    }
  }

  // Returns the x just after the text.
  int text(std::string_view text, int x, int y, int scale, Colour colour) {
    for (std::string_view character : GraphemeText::characters(text)) {
      const auto& rows = glyphRows(character);
      for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
          // 0x10 is the leftmost of the five columns; each step to the right tests the next lower
          // bit.
          if (rows[row] & (0x10 >> column)) {
            fill(x + column * scale, y + row * scale, x + (column + 1) * scale, y + (row + 1) * scale, colour);
          }
        }
      }
      // Five columns and a blank one between characters.
      x += 6 * scale;
    }
    return x;
  }

private:
  PixelBuffer& buffer_;
};

// Keeps a point on the canvas, whose last position is one less than its size: (5000, -3) becomes
// (1279, 0). NaN needs its own case, as std::clamp would let it through.
Point clampToCanvas(Point point) {
  const auto clampAxis = [](double value, double limit) {
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, limit - 1);
  };
  return {clampAxis(point.x, TestPatternSource::canvasWidth), clampAxis(point.y, TestPatternSource::canvasHeight)};
}

// A picture side in whole pixels: 1919.6 gives 1919. Anything below 2, from 32768 up, or NaN gives
// 2, so the cast only sees values that fit.
int side(double value) { return value >= 2 && value < 1 << 15 ? static_cast<int>(value) : 2; }

}  // namespace

TestPatternSource::TestPatternSource(DisplayInfo info, PixelSize outputSize)
    : info_(std::move(info)), outputSize_(outputSize) {}

TestPatternSource::~TestPatternSource() { timer_.cancel(); }

// While already running, this only swaps the handler and reports success again; the clock and the
// frame number carry on.
void TestPatternSource::start(FrameHandler onFrame, StartCompletion completion) {
  std::lock_guard guard(lock_);
  onFrame_ = std::move(onFrame);
  if (completion) {
    // Posted, not called here: lock_ is held and is not recursive, so a completion that called
    // back into this object would deadlock.
    queue_.post([completion = std::move(completion)] { completion(StartResult::started()); });
  }
  if (running_) {
    return;
  }
  running_ = true;
  // The start time and the frame number are reset together, since scheduleTick works out each due
  // time from both.
  start_ = std::chrono::steady_clock::now();
  frameNumber_ = 0;
  scheduleTick();
}

// A tick that has already copied the handler may still deliver its picture after this returns. The
// recorded input and the picture's state stay readable.
void TestPatternSource::stop() {
  std::lock_guard guard(lock_);
  running_ = false;
  timer_.cancel();
  timer_ = {};
  onFrame_ = nullptr;
}

// The whole canvas is drawn whatever is asked; the completion is dropped without being called.
bool TestPatternSource::setRegion(std::optional<Rect>, RegionCompletion) { return false; }

bool TestPatternSource::setAudio(AudioHandler, AudioStateHandler) { return false; }

// Call with lock_ held. Due times count from start_, not from the previous tick, so delays do not
// add up: the tick for frame 89 is due 90 intervals, about three seconds, after the start. When
// that moment has passed the delay is zero, and late frames follow one another until the count has
// caught up.
void TestPatternSource::scheduleTick() {
  const auto due = start_ + frameInterval * static_cast<std::int64_t>(frameNumber_ + 1);
  const auto delay = std::max(std::chrono::steady_clock::duration::zero(), due - std::chrono::steady_clock::now());
  std::weak_ptr<TestPatternSource> weak = weak_from_this();
  timer_ = queue_.postAfter(delay, [weak] {
    if (auto self = weak.lock()) {
      self->tick();
    }
  });
}

// Checks running_ twice, because the lock is free while the picture is drawn and stop may come in
// between. renderFrame takes lock_ itself, so it must not be called with the lock held.
void TestPatternSource::tick() {
  {
    std::lock_guard guard(lock_);
    if (!running_) {
      return;
    }
  }
  PixelBufferRef picture = renderFrame();
  FrameHandler handler;
  {
    std::lock_guard guard(lock_);
    if (!running_) {
      return;
    }
    // The copy lets stop clear onFrame_ during the call. The next tick is scheduled before the
    // handler runs, so a handler that calls stop cancels it.
    handler = onFrame_;
    scheduleTick();
  }
  if (handler) {
    handler(std::move(picture), monotonicNow());
  }
}

// Input waits only for the copying, not for the painting. Each call uses up a frame number, also
// when it does not come from the timer.
PixelBufferRef TestPatternSource::renderFrame() {
  Point cursor;
  std::vector<Click> clicks;
  std::string typed;
  double scroll = 0;
  std::uint64_t frame = 0;
  PixelBufferPool* pool = nullptr;
  {
    std::lock_guard guard(lock_);
    if (!pool_) {
      pool_ = std::make_unique<PixelBufferPool>(side(outputSize_.width), side(outputSize_.height));
    }
    // Stays valid after the lock is released: the pool is made once and not replaced, as the
    // output size is fixed.
    pool = pool_.get();
    cursor = cursor_;
    clicks = clicks_;
    typed = typed_;
    scroll = scrollY_;
    frame = frameNumber_++;
  }
  std::shared_ptr<PixelBuffer> buffer = pool->acquire();
  Painter painter(*buffer);
  const int w = painter.width();
  const int h = painter.height();
  // From canvas to picture: in a picture 640 wide, x = 640 becomes 320, and the last canvas
  // position, 1279, becomes 639.
  const auto toX = [w](double x) { return static_cast<int>(x * w / canvasWidth); };
  const auto toY = [h](double y) { return static_cast<int>(y * h / canvasHeight); };

  painter.gradient(frame, scroll);

  // A bar that crosses the picture every three seconds.
  const int barWidth = std::max(2, w / 40);
  // Multiplied before dividing, so no fraction of a step is lost. At a width of 1280, frame 45
  // puts the bar at 640 and frame 90 back at 0.
  const int barX = static_cast<int>((frame * static_cast<std::uint64_t>(w) / 90) % static_cast<std::uint64_t>(w));
  painter.fill(barX, 0, barX + barWidth, h, {255, 255, 255});

  const int scale = std::max(1, h / 100);
  const std::string number = std::to_string(frame);
  // A black ground keeps the number readable over gradient and bar. At scale 8, "120" gets a box
  // of 168 by 72 pixels.
  painter.fill(0, 0, static_cast<int>(number.size()) * 6 * scale + 3 * scale, 9 * scale, {0, 0, 0});
  painter.text(number, 2 * scale, scale, scale, {255, 255, 255});

  const int mark = std::max(3, w / 100);
  for (const Click& click : clicks) {
    const int x = toX(click.at.x);
    const int y = toY(click.at.y);
    // Red marks the right button, green any other.
    painter.fill(x - mark, y - mark, x + mark, y + mark, click.right ? Colour{230, 40, 40} : Colour{40, 200, 60});
  }
  const int cx = toX(cursor.x);
  const int cy = toY(cursor.y);
  painter.fill(cx - 3 * mark, cy - 1, cx + 3 * mark, cy + 1, {255, 220, 0});
  painter.fill(cx - 1, cy - 3 * mark, cx + 1, cy + 3 * mark, {255, 220, 0});

  const int textScale = std::max(1, h / 160);
  // At a height of 800 the scale is 5: a strip of 50 pixels, with letters 35 high that start 10
  // below its top.
  painter.fill(0, h - 10 * textScale, w, h, {20, 20, 20});
  painter.text(typed, 2 * textScale, h - 8 * textScale, textScale, {255, 255, 255});
  return buffer;
}

void TestPatternSource::handle(const InputAction& action) {
  std::lock_guard guard(lock_);
  // Recorded before it is looked at, so actions that change nothing in the picture are kept too.
  handled_.push_back(action);
  if (const auto* move = std::get_if<InputAction::MoveRelative>(&action)) {
    // Movement past an edge is lost, not saved up: from x = 1279, 100 right and then 10 left ends
    // at 1269.
    cursor_ = clampToCanvas({cursor_.x + move->dx, cursor_.y + move->dy});
  } else if (const auto* place = std::get_if<InputAction::MoveAbsolute>(&action)) {
    cursor_ = clampToCanvas({place->x, place->y});
  } else if (const auto* button = std::get_if<InputAction::Button>(&action)) {
    if (button->down) {
      buttonDown_ = button->button == MouseButton::left;
      clicks_.push_back(Click{cursor_, std::chrono::steady_clock::now(), button->button == MouseButton::right});
    } else {
      buttonDown_ = false;
    }
    if (clicks_.size() > keptClicks) {
      // Drops the oldest, leaving the last eight.
      clicks_.erase(clicks_.begin(), clicks_.end() - keptClicks);
    }
  } else if (const auto* scroll = std::get_if<InputAction::Scroll>(&action)) {
    // One NaN or infinity would stay in the sum for good.
    if (std::isfinite(scroll->dy)) {
      scrollY_ += scroll->dy;
    }
  } else if (const auto* key = std::get_if<InputAction::Key>(&action)) {
    // Only presses of Return and Delete edit the text; characters come through insertText.
    if (key->down && key->key == KeyCode::returnKey) {
      typed_.clear();
    } else if (key->down && key->key == KeyCode::deleteKey) {
      const auto characters = GraphemeText::characters(typed_);
      if (!characters.empty()) {
        // Cuts where the last character begins, so all its bytes go at once: "n" and an "e" with a
        // two-byte combining accent are four bytes, cut to one.
        typed_.resize(static_cast<std::size_t>(characters.back().data() - typed_.data()));
      }
    }
  } else if (std::holds_alternative<InputAction::ReleaseAll>(action)) {
    buttonDown_ = false;
  }
}

// The record keeps each text whole, while the picture keeps the last 60 characters. Trimming comes
// after appending, so a combining mark sent on its own joins the letter before it.
void TestPatternSource::insertText(const std::string& text) {
  std::lock_guard guard(lock_);
  inserted_.push_back(text);
  typed_ += text;
  typed_ = std::string(GraphemeText::suffix(typed_, keptCharacters));
}

bool TestPatternSource::switchSpace(SpaceDirection direction) {
  std::lock_guard guard(lock_);
  spaceSwitches_.push_back(direction);
  return true;
}

// This and the other readers return copies made under the lock, so a caller can go through them
// while input still arrives.
std::vector<InputAction> TestPatternSource::handledActions() const {
  std::lock_guard guard(lock_);
  return handled_;
}

std::vector<std::string> TestPatternSource::insertedTexts() const {
  std::lock_guard guard(lock_);
  return inserted_;
}

std::vector<SpaceDirection> TestPatternSource::spaceSwitches() const {
  std::lock_guard guard(lock_);
  return spaceSwitches_;
}

Point TestPatternSource::cursor() const {
  std::lock_guard guard(lock_);
  return cursor_;
}

bool TestPatternSource::buttonDown() const {
  std::lock_guard guard(lock_);
  return buttonDown_;
}

std::vector<TestPatternSource::Click> TestPatternSource::clicks() const {
  std::lock_guard guard(lock_);
  return clicks_;
}

std::string TestPatternSource::typed() const {
  std::lock_guard guard(lock_);
  return typed_;
}

double TestPatternSource::scrollY() const {
  std::lock_guard guard(lock_);
  return scrollY_;
}

// Counts a frame when its drawing begins, and starts again from zero when start follows a stop.
std::uint64_t TestPatternSource::framesDrawn() const {
  std::lock_guard guard(lock_);
  return frameNumber_;
}

bool TestPatternSource::isRunning() const {
  std::lock_guard guard(lock_);
  return running_;
}

}  // namespace zelvo
