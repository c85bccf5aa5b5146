#pragma once

#include <QImage>

#include <string_view>

namespace zelvo {

// The QR code of `text` (its bytes, 8-bit mode, error correction M) as a
// black-on-white picture of one pixel per module with a quiet zone of four
// modules on every side; whoever shows it scales it without smoothing. A null
// image when the text cannot be encoded. Any thread.
QImage makeQrImage(std::string_view text);

}  // namespace zelvo
