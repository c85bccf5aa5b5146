#pragma once

#include "app/session/clipboard/clipboard_picture.h"
#include "app/session/clipboard/clipboard_reader_x11.h"
#include "core/protocol/bytes.h"
#include "core/protocol/control_message.h"
#include "core/protocol/serial_queue.h"
#include "core/session/injection_stop.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QByteArray;
class QMimeData;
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
// a poll looks at the contents only when the count has moved. What another
// program owns on X is read on a connection of the bridge's own on
// "zelvo.clipboard.read", since its owner may take seconds to hand over a
// large picture (or never answer). Pictures are decoded and encoded on
// "zelvo.clipboard", away from the main thread: one from the client is put
// on the clipboard as PNG bytes back on the main thread, unless newer
// contents (the client's or anyone's) came meanwhile; what is read for the
// client is sent unless the clipboard changed meanwhile or syncing was
// turned off (as it is when the session that asked ends).
class ClipboardBridge {
public:
  static constexpr std::size_t maxTextBytes = 1'000'000;
  static constexpr std::size_t maxImageBytes = 6'000'000;
  static constexpr std::chrono::milliseconds pollInterval{800};
  // A picture from the client is decoded only up to this many pixels, read
  // from its header first, so that a small file cannot claim gigabytes:
  // enough for an 8K screen (33.2 million) or a 24-megapixel photo, and at
  // most 160 MB once decoded at four bytes a pixel.
  static constexpr std::int64_t maxImagePixels = 40'000'000;
  // Another program's picture is taken only up to this many bytes, checked
  // against the size its owner announces before any is read: four bytes a
  // pixel at the pixel limit, more than any picture within it needs.
  static constexpr std::size_t maxOfferedPictureBytes = static_cast<std::size_t>(maxImagePixels) * 4;

  // Paste keystrokes go to the X server at `displayName` (empty: $DISPLAY).
  explicit ClipboardBridge(std::string displayName = {});
  ~ClipboardBridge();
  ClipboardBridge(const ClipboardBridge&) = delete;
  ClipboardBridge& operator=(const ClipboardBridge&) = delete;

  // Where outgoing clipboard messages go.
  std::function<void(const ControlMessage&)> send;

  // The client's clipboard: text wins over an image; bytes that are no
  // picture (or too large a one, which is logged) leave the clipboard
  // empty. Text is written at once; a picture once it has been decoded, and
  // only when nothing newer reached the clipboard meanwhile. The paste
  // follows the write, through its ticket: once control has ended since it
  // was asked for, the clipboard is written and nothing is pressed.
  void apply(const std::optional<std::string>& text, std::optional<Bytes> image, std::optional<InjectionTicket> paste);
  void setSyncing(bool on);
  // What the timer does every pollInterval while syncing.
  void poll();

  bool isSyncing() const { return timer_ != nullptr; }
  // Whether a picture from the client is still being decoded (or its
  // result has not been taken back on the main thread yet).
  bool isDecoding() const { return decodesInFlight_ > 0; }
  // Whether what a poll found is still being read or made ready for the
  // client (or its result has not been taken back on the main thread yet).
  bool isEncoding() const { return encodesInFlight_ > 0; }

private:
  void countChange();
  void paste(const InjectionTicket& ticket);
  // Back on the main thread with the checked PNG of write `write`.
  void decoded(std::uint64_t write, std::int64_t changeBefore, std::optional<QByteArray> png,
               std::optional<InjectionTicket> paste);
  // Takes the clipboard's picture and makes it ready for the client aside.
  void sendPicture(const QMimeData& contents);
  // Reads what another program owns, aside, and makes it ready for the
  // client.
  void sendOthersContents();
  // On "zelvo.clipboard.read": what another program owns.
  ForeignClipboard readOthersContents(const std::function<bool()>& wanted);
  // Back on the main thread with what the poll of change `change` in sync
  // term `term` found: sent while both are still current; a refusal is
  // logged.
  // What a poll found, made ready for the client: a text (never empty) or
  // a PNG, or neither, with why when something was refused.
  struct ReadyForClient {
    std::string text;
    std::optional<Bytes> png;
    std::string refusal;
  };
  void madeReady(std::int64_t change, std::uint64_t term, ReadyForClient ready);

  std::string displayName_;
  // The MIME types a picture is taken in, PNG first.
  const std::vector<std::string> pictureTypes_;
  std::unique_ptr<QObject> context_;  // owns the clipboard connection
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<XTestDevice> keyboard_;
  // The contents of this process that were last counted (only compared).
  const void* countedContents_ = nullptr;
  std::int64_t changeCount_ = 0;
  std::int64_t lastChange_ = 0;
  std::uint64_t writes_ = 0;  // the client's writes so far
  int decodesInFlight_ = 0;
  int encodesInFlight_ = 0;
  // Which stretch of syncing a poll belongs to: each setSyncing begins a new
  // one. Syncing is turned off when a session ends, so what a session's poll
  // began is dropped once it is over and never goes to the next device.
  std::uint64_t syncTerm_ = 0;
  // The latest write, read by the decoder so that it skips outdated work.
  std::atomic<std::uint64_t> latestWrite_{0};
  // Whether a read of another program's clipboard is under way: a poll
  // meanwhile leaves the change for the next one, so that reads never queue
  // up behind an owner that is slow to answer.
  bool reading_ = false;
  // The latest change and sync term, read by the reader so that it stops a
  // read that newer contents made pointless.
  std::atomic<std::int64_t> latestChange_{0};
  std::atomic<std::uint64_t> latestTerm_{0};
  // Used on "zelvo.clipboard.read" only; opened there when first needed.
  std::unique_ptr<ClipboardReaderX11> reader_;
  // Ends the read under way when the bridge goes, so that its end never
  // waits for an owner that is slow to answer or silent.
  ClipboardReaderX11::Stop readStop_;
  // Decodes and encodes pictures; reads what other programs own. Last, so
  // that their threads have stopped before the state above goes.
  SerialQueue pictures_{"zelvo.clipboard"};
  SerialQueue reads_{"zelvo.clipboard.read"};
};

}  // namespace zelvo
