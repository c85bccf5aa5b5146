/*
 * Turns FFmpeg error codes into text, falling back to the bare number when av_strerror() has no
 * description.
 */
#include "app/session/encode/ffmpeg_handles.h"

extern "C" {
#include <libavutil/error.h>
}

namespace zelvo::ffmpeg {

std::string errorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(error, text, sizeof text) < 0) {
    return "error " + std::to_string(error);
  }
  return text;
}

}  // namespace zelvo::ffmpeg
