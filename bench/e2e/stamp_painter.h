#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo {
class X11Connection;
}

namespace zelvo::bench {

// The bench's own X client: a window over the whole screen showing a page of
// detailed, text-like content that scrolls by a few rows every 33 ms (or
// at another pace), with
// the monotonic millisecond time of each step painted over it as a
// TimeStamp. Painting runs on a thread of its own between start() and
// stop(); after stop() the last picture stays on the screen (a still
// screen). The other methods are called from one thread.
class StampPainter {
public:
  static constexpr std::chrono::milliseconds interval{33};
  static constexpr int scrollStep = 4;  // rows per step

  // Nothing, with the reason in `failure`, when the window cannot be made.
  static std::unique_ptr<StampPainter> open(const std::string& display, std::string* failure);
  ~StampPainter();
  StampPainter(const StampPainter&) = delete;
  StampPainter& operator=(const StampPainter&) = delete;

  int screenWidth() const { return width_; }
  int screenHeight() const { return height_; }

  // Paints a step every `every` (restarting at that pace when it runs at
  // another).
  void start(std::chrono::milliseconds every = interval);
  // Returns once the last step is painted.
  void stop();

  // The monotonic clock in milliseconds, as the time codes count it.
  static std::uint32_t nowMillis();

private:
  StampPainter() = default;
  bool makeTexture(std::string* failure);
  void paintStep(int step);
  void run();

  std::unique_ptr<X11Connection> connection_;
  std::uint32_t window_ = 0;
  std::uint32_t texture_ = 0;  // a pixmap twice the screen's height: the page, twice
  std::uint32_t black_ = 0;    // graphics contexts
  std::uint32_t white_ = 0;
  std::uint32_t copy_ = 0;
  int width_ = 0;
  int height_ = 0;
  int step_ = 0;
  std::chrono::milliseconds every_ = interval;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace zelvo::bench
