#pragma once

#include "core/protocol/bytes.h"
#include "core/protocol/control_message.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QTimer;

namespace zelvo {

class XTestDevice;

// Connects the desktop's clipboard with the client: writes what the client
// sends into it (and pastes it with Control+V when asked), and while the
// client wants clipboard sync, sends it every new text or image that
// appears there.
//
// Main thread only: it works on the application's QClipboard and needs a
// QGuiApplication. The clipboard's changes are counted as Qt reports them;
// a poll looks at the contents only when the count has moved.
class ClipboardBridge {
public:
  static constexpr std::size_t maxTextBytes = 1'000'000;
  static constexpr std::size_t maxImageBytes = 6'000'000;
  static constexpr std::chrono::milliseconds pollInterval{800};
  // A picture from the client is decoded only up to this many pixels, read
  // from its header first, so that a small file cannot claim gigabytes.
  static constexpr std::int64_t maxImagePixels = 40'000'000;

  // Paste keystrokes go to the X server at `displayName` (empty: $DISPLAY).
  explicit ClipboardBridge(std::string displayName = {});
  ~ClipboardBridge();
  ClipboardBridge(const ClipboardBridge&) = delete;
  ClipboardBridge& operator=(const ClipboardBridge&) = delete;

  // Where outgoing clipboard messages go.
  std::function<void(const ControlMessage&)> send;

  // The client's clipboard: text wins over an image; bytes that are no
  // picture (or too large a one) leave the clipboard empty.
  void apply(const std::optional<std::string>& text, const std::optional<Bytes>& image, bool paste);
  void setSyncing(bool on);
  // What the timer does every pollInterval while syncing.
  void poll();

  bool isSyncing() const { return timer_ != nullptr; }

private:
  void countChange();
  void paste();

  std::string displayName_;
  std::unique_ptr<QObject> context_;  // owns the clipboard connection
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<XTestDevice> keyboard_;
  // The contents of this process that were last counted (only compared).
  const void* countedContents_ = nullptr;
  std::int64_t changeCount_ = 0;
  std::int64_t lastChange_ = 0;
};

}  // namespace zelvo
