/*
 * Swaps in a diagnostic sink that stores each line, and puts the earlier sinks back on
 * destruction.
 */
#pragma once

#include "core/protocol/diag.h"

#include <mutex>
#include <string>
#include <vector>

namespace zelvo {

// Collects every diagnostic line while it lives.
class LogCapture {
public:
  LogCapture() {
    // Done in the body, when mutex_ and lines_ already exist, so the sink can be used from the
    // moment it is installed.
    previous_ = Diag::replaceSinksForTesting(Diag::Sinks{stdout, [this](const std::string& line) {
                                                           std::lock_guard lock(mutex_);
                                                           lines_.push_back(line);
                                                         }});
  }
  // Nested captures must end in reverse order, or an ended one's sink would be put back.
  ~LogCapture() { Diag::replaceSinksForTesting(previous_); }
  // The sink holds this object's address, which a copy would not share.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Diag::Sinks previous_;
};

}  // namespace zelvo
