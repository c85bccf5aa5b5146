#pragma once

#include <chrono>
#include <cstdio>
#include <thread>

namespace zelvo::testing {

// The number of recording streams the sound server has open, or -1 when
// it cannot be asked.
inline int recordingStreams() {
  FILE* pipe = popen("pactl list short source-outputs", "r");
  if (pipe == nullptr) {
    return -1;
  }
  int lines = 0;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    ++lines;
  }
  return pclose(pipe) == 0 ? lines : -1;
}

// Polls (as a guard against a hang, not a timing check) until the server has
// `count` recording streams open.
inline bool waitForRecordingStreams(int count) {
  for (int i = 0; i < 300; ++i) {
    if (recordingStreams() == count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zelvo::testing
