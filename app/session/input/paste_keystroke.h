#pragma once

namespace zelvo {

class XTestDevice;

// Control+V for the focused application: Control (unless some device holds
// it already, so that nobody's Control is let go) and the key that types "v"
// in the current layout, pressed and released one right after the other.
// Neither a held key of an input sink nor the last injection time changes.
// Returns when the server has handled the events; false when it is gone.
bool postPasteKeystroke(const XTestDevice& device);

}  // namespace zelvo
