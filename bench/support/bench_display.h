#pragma once

#include "tests/support/x11/xvfb_process.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::bench {

// The X display a benchmark runs on: $DISPLAY, or a private Xvfb with the
// given screen (kept in `server`) when none is set. Empty, and said on
// stderr, when there is neither.
inline std::string displayOrPrivateXvfb(const char* program, const std::string& screen,
                                        std::unique_ptr<testing::XvfbProcess>& server) {
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    return display;
  }
  server = std::make_unique<testing::XvfbProcess>(std::vector<std::string>{"-screen", "0", screen});
  if (server->display().empty()) {
    std::fprintf(stderr, "%s: no DISPLAY and Xvfb could not be started\n", program);
    return {};
  }
  std::printf("%s: no DISPLAY, using a private Xvfb at %s\n", program, server->display().c_str());
  return server->display();
}

}  // namespace zelvo::bench
