#pragma once

#include <string>

namespace zelvo::ffmpeg {

// While it lives, FFmpeg's messages from the calling thread are gathered
// (one line each, joined by "; ") instead of printed; other threads'
// messages are printed as always. For trying something whose failure is
// reported once in the program's own log rather than by FFmpeg every time.
// One at a time in the process, on the thread that made it.
class LogCapture {
public:
  explicit LogCapture(std::string& into);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

}  // namespace zelvo::ffmpeg
