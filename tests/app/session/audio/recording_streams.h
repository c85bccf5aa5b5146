#pragma once

#include "tests/app/session/audio/source_output_watch.h"

namespace zelvo::testing {

// The number of recording streams the test sound server has open, or -1
// when it cannot be asked.
inline int recordingStreams() { return SourceOutputWatch().count(); }

// Waits (as a guard against a hang, not a timing check) until the test sound
// server has `count` recording streams open.
inline bool waitForRecordingStreams(int count) { return SourceOutputWatch().await(count); }

}  // namespace zelvo::testing
