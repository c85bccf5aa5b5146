/*
 * Shows a scrolling page in a window over the whole screen and paints the current time on it as
 * black and white squares, so that a captured picture tells when it was drawn. open() makes the
 * window and a pixmap with the page, then paints the first step on the caller's thread; start()
 * hands the painting to a thread that stop() ends and joins. mutex_ guards running_ and every_.
 * Painting happens outside the lock, and start() joins the old thread before making a new one, so
 * two threads do not paint at once.
 */
#include "bench/e2e/stamp_painter.h"

#include "app/session/x11/x11_connection.h"
#include "bench/e2e/time_stamp.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

namespace zelvo::bench {

namespace {

// One page of the scrolling content: soft colour gradients under lines of
// dark pseudo-glyphs (6 x 9 cells with random strokes, grouped into words),
// like a document or a web page. Pixels are BGRX.
std::vector<std::uint8_t> makePage(int width, int height) {
  std::vector<std::uint8_t> page(static_cast<std::size_t>(width) * height * 4);
  // A fixed seed gives the same page on each run, so the encoders being compared get the same
  // content.
  std::mt19937 random(20240611);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = &page[(static_cast<std::size_t>(y) * width + x) * 4];
      // The gradients stay within a byte: at a width of 1920 this channel runs from 200 at the
      // left over 227 in the middle to 254 at the right.
      pixel[0] = static_cast<std::uint8_t>(200 + 55 * x / width);
      pixel[1] = static_cast<std::uint8_t>(210 + 45 * y / height);
      pixel[2] = static_cast<std::uint8_t>(230 - 30 * (x + y) / (width + height));
      pixel[3] = 0;
    }
  }
  constexpr int lineHeight = 16;
  constexpr int glyphWidth = 7;
  // A remainder lower than a full line stays without text. Glyphs cover rows 4 to 12 of a line's
  // 16, so they cannot run off the page.
  for (int line = 0; line + lineHeight <= height; line += lineHeight) {
    int x = 8 + static_cast<int>(random() % 40);
    const std::uint8_t ink = static_cast<std::uint8_t>(random() % 80);
    while (x + glyphWidth < width - 8) {
      const int letters = 2 + static_cast<int>(random() % 9);
      for (int letter = 0; letter < letters && x + glyphWidth < width - 8; ++letter, x += glyphWidth) {
        // One bit for each of the 54 cells; the highest index is 8 * 6 + 5 = 53, so about half the
        // cells get ink.
        const std::uint64_t strokes = (static_cast<std::uint64_t>(random()) << 32) | random();
        for (int gy = 0; gy < 9; ++gy) {
          for (int gx = 0; gx < 6; ++gx) {
            if ((strokes >> ((gy * 6 + gx) % 64)) & 1U) {
              std::uint8_t* pixel = &page[(static_cast<std::size_t>(line + 4 + gy) * width + x + gx) * 4];
              pixel[0] = ink;
              pixel[1] = ink;
              // ink is at most 79, so this is at most 119 and does not overflow.
              pixel[2] = static_cast<std::uint8_t>(ink + 40);
            }
          }
        }
      }
      x += glyphWidth;  // a space
    }
  }
  return page;
}

}  // namespace

// The count wraps after 2^32 ms, about 49.7 days, so two values must be compared by their
// difference. The monotonic clock is shared by the processes of one machine, which lets another
// process compare its own reading with a painted stamp.
std::uint32_t StampPainter::nowMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000);
}

std::unique_ptr<StampPainter> StampPainter::open(const std::string& display, std::string* failure) {
  std::unique_ptr<StampPainter> painter(new StampPainter());
  painter->connection_ = X11Connection::open(display, failure);
  if (!painter->connection_) {
    return nullptr;
  }
  X11Connection& connection = *painter->connection_;
  xcb_connection_t* c = connection.get();
  const xcb_screen_t& screen = connection.screen();
  painter->width_ = screen.width_in_pixels;
  painter->height_ = screen.height_in_pixels;
  painter->window_ = xcb_generate_id(c);
  // The values must stand in the order of the mask's bits, background before override-redirect.
  // The latter keeps a window manager from framing or moving the window, so the squares stay at
  // their screen coordinates.
  const std::uint32_t values[] = {screen.black_pixel, 1};
  if (auto error = connection.check(xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, painter->window_, screen.root, 0,
                                                              0, screen.width_in_pixels, screen.height_in_pixels, 0,
                                                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                                                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values))) {
    if (failure) {
      *failure = "cannot make the window: " + error->describe();
    }
    return nullptr;
  }
  xcb_map_window(c, painter->window_);
  painter->black_ = xcb_generate_id(c);
  painter->white_ = xcb_generate_id(c);
  painter->copy_ = xcb_generate_id(c);
  // The 0 turns graphics exposures off; otherwise each copy would send an event back, and nothing
  // here reads events.
  const std::uint32_t blackValues[] = {screen.black_pixel, 0};
  const std::uint32_t whiteValues[] = {screen.white_pixel, 0};
  xcb_create_gc(c, painter->black_, painter->window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, blackValues);
  xcb_create_gc(c, painter->white_, painter->window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, whiteValues);
  const std::uint32_t copyValues[] = {0};
  xcb_create_gc(c, painter->copy_, painter->window_, XCB_GC_GRAPHICS_EXPOSURES, copyValues);
  if (!painter->makeTexture(failure)) {
    return nullptr;
  }
  painter->paintStep(0);
  return painter;
}

bool StampPainter::makeTexture(std::string* failure) {
  xcb_connection_t* c = connection_->get();
  const xcb_screen_t& screen = connection_->screen();
  texture_ = xcb_generate_id(c);
  // Twice the screen's height, for two copies of the page one below the other: paintStep() can
  // then copy a full screen from any offset within the first.
  if (auto error = connection_->check(xcb_create_pixmap_checked(c, screen.root_depth, texture_, window_,
                                                                static_cast<std::uint16_t>(width_),
                                                                static_cast<std::uint16_t>(height_ * 2)))) {
    if (failure) {
      *failure = "cannot make the page: " + error->describe();
    }
    return false;
  }
  const std::vector<std::uint8_t> page = makePage(width_, height_);
  // Strips that fit one request.
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
  // The limit counts units of 4 bytes, and 64 bytes are kept back for the request's header. A
  // limit of 65,535 units leaves 262,076 bytes, which is 34 rows at a width of 1920.
  const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
  const int rows = static_cast<int>(std::max<std::size_t>(1, maxBytes / rowBytes));
  for (int copy = 0; copy < 2; ++copy) {
    for (int y = 0; y < height_; y += rows) {
      // The last strip may be shorter: 1080 rows in strips of 34 end with one of 26.
      const int count = std::min(rows, height_ - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, texture_, copy_, static_cast<std::uint16_t>(width_),
                    static_cast<std::uint16_t>(count), 0, static_cast<std::int16_t>(y + copy * height_), 0,
                    screen.root_depth, static_cast<std::uint32_t>(rowBytes * count), &page[rowBytes * y]);
    }
  }
  if (auto error = connection_->check(xcb_no_operation_checked(c))) {
    if (failure) {
      *failure = "cannot fill the page: " + error->describe();
    }
    return false;
  }
  return true;
}

StampPainter::~StampPainter() {
  // The thread must be gone before the things it draws with are freed.
  stop();
  // On a broken connection there is no one to send to; the server frees a client's resources when
  // the connection closes.
  if (connection_ && !connection_->isBroken()) {
    xcb_connection_t* c = connection_->get();
    xcb_free_gc(c, black_);
    xcb_free_gc(c, white_);
    xcb_free_gc(c, copy_);
    xcb_free_pixmap(c, texture_);
    xcb_destroy_window(c, window_);
    connection_->flush();
  }
}

void StampPainter::paintStep(int step) {
  xcb_connection_t* c = connection_->get();
  // At a height of 1080, offset 1000 shows rows 1000 to 2079, running on into the second copy
  // without a seam. Wrapping at the height lands on the same content, so the scrolling has no
  // jump.
  const int offset = (step * scrollStep) % height_;
  xcb_copy_area(c, texture_, window_, copy_, 0, static_cast<std::int16_t>(offset), 0, 0,
                static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_));
  std::vector<xcb_rectangle_t> black;
  std::vector<xcb_rectangle_t> white;
  // The squares come after the copy, which covers the whole window, and the clock is read as late
  // as possible, so that the stamp's age holds little of the painter's own work.
  for (const TimeStamp::Square& square : TimeStamp::squares(nowMillis())) {
    (square.white ? white : black)
        .push_back(xcb_rectangle_t{static_cast<std::int16_t>(square.x), static_cast<std::int16_t>(square.y),
                                   TimeStamp::square, TimeStamp::square});
  }
  xcb_poly_fill_rectangle(c, window_, black_, static_cast<std::uint32_t>(black.size()), black.data());
  xcb_poly_fill_rectangle(c, window_, white_, static_cast<std::uint32_t>(white.size()), white.data());
  // A round trip: the step is on the screen when this returns.
  connection_->check(xcb_no_operation_checked(c));
}

void StampPainter::start(std::chrono::milliseconds every) {
  {
    // Asking again for the interval already running leaves the rhythm undisturbed. The block ends
    // before stop(), which locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (running_ && every == every_) {
      return;
    }
  }
  stop();
  // Held while the thread starts, so run() sees the new values before its first test.
  std::lock_guard lock(mutex_);
  every_ = every;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void StampPainter::stop() {
  {
    // Set under the lock, or the change could fall between the thread's test and its sleep and the
    // wake-up would be lost. The join comes after unlocking, because run() needs the mutex to
    // finish.
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void StampPainter::run() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (running_) {
    // Painting waits for the X server; without the lock held, stop() can set its flag meanwhile.
    lock.unlock();
    paintStep(++step_);
    lock.lock();
    // Counted from the last due time and not from the end of painting, so painting does not slow
    // the rate: with 33 ms steps and 5 ms of painting the wait is 28 ms.
    next += every_;
    // Behind by more than a step: start again from now rather than catch up.
    if (next < std::chrono::steady_clock::now()) {
      // After a step of 100 ms the due time is 67 ms past; without this, steps would follow
      // without a pause until it had caught up.
      next = std::chrono::steady_clock::now() + every_;
    }
    // Returns early when stop() clears running_; the condition also sends stray wake-ups back to
    // sleep.
    wake_.wait_until(lock, next, [this] { return !running_; });
  }
}

}  // namespace zelvo::bench
