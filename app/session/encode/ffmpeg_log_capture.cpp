#include "app/session/encode/ffmpeg_log_capture.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

namespace zelvo::ffmpeg {

namespace {

// FFmpeg's log callback is a plain function: the one thread whose messages
// are gathered finds its text here, and every other thread finds nothing.
thread_local std::string* gathered = nullptr;

void gatherOrPrint(void* context, int level, const char* format, va_list arguments) {
  if (gathered == nullptr) {
    av_log_default_callback(context, level, format, arguments);
    return;
  }
  if (level > av_log_get_level()) {
    return;
  }
  char line[512] = {};
  int printPrefix = 0;
  if (av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix) < 0) {
    return;
  }
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty()) {
    *gathered += (gathered->empty() ? "" : "; ") + text;
  }
}

}  // namespace

LogCapture::LogCapture(std::string& into) {
  gathered = &into;
  av_log_set_callback(gatherOrPrint);
}

LogCapture::~LogCapture() {
  av_log_set_callback(av_log_default_callback);
  gathered = nullptr;
}

}  // namespace zelvo::ffmpeg
