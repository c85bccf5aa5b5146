#pragma once

#include <string>

namespace zelvo {

// Why a capture source ended by itself; the controller decides on the cause,
// the message is only for the log.
enum class CaptureStopCause { monitorRemoved, connectionLost, startFailed };

struct CaptureStop {
  CaptureStopCause cause;
  std::string message;
};

}  // namespace zelvo
