#pragma once

#include <mutex>

namespace zelvo {

// XCB and Xlib ask libXau for the authority file when they connect, and
// without $XAUTHORITY libXau names it in a buffer of its own that every
// opening writes (and reallocates the first time). X connections are
// therefore opened one at a time, whatever thread opens them.
std::mutex& x11OpeningLock();

}  // namespace zelvo
