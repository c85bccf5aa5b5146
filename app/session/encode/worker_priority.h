#pragma once

namespace zelvo {

// The name the HEVC encoder's worker threads start with: they take the name
// of the thread that opens the encoder, which carries this one meanwhile. By
// it they are told from any other thread, also by this library's nice().
inline constexpr char hevcWorkerName[] = "zelvo.hevc";

}  // namespace zelvo
