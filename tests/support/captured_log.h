#pragma once

#include "core/protocol/diag.h"

#include <cstdio>
#include <string>

namespace zelvo {

// Collects the standard-output lines of the diagnostic log while it lives.
class CapturedLog {
public:
  CapturedLog() : file_(std::tmpfile()) {
    previous_ = Diag::replaceSinksForTesting({file_, [](const std::string&) {}});
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() {
    Diag::replaceSinksForTesting(previous_);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string all;
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file_)) {
      all.append(chunk, n);
    }
    return all;
  }

private:
  std::FILE* file_;
  Diag::Sinks previous_;
};

}  // namespace zelvo
