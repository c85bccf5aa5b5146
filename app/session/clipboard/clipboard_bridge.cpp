#include "app/session/clipboard/clipboard_bridge.h"

#include "app/session/clipboard/client_image.h"
#include "app/session/input/paste_keystroke.h"
#include "app/session/input/xtest_device.h"
#include "core/protocol/diag.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMetaObject>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QTimer>

#include <string>
#include <utility>

namespace zelvo {
namespace {

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

// The picture as PNG, or nothing when it cannot be written.
std::optional<Bytes> pngOf(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) {
    return std::nullopt;
  }
  return Bytes(png.begin(), png.end());
}

}  // namespace

ClipboardBridge::ClipboardBridge(std::string displayName)
    : displayName_(std::move(displayName)), context_(std::make_unique<QObject>()) {
  QObject::connect(&clipboard(), &QClipboard::dataChanged, context_.get(), [this] { countChange(); });
  lastChange_ = changeCount_;
}

ClipboardBridge::~ClipboardBridge() = default;

void ClipboardBridge::countChange() {
  // X reports other clients' changes late, possibly after this process has
  // written the clipboard again; such a notice, arriving while this process
  // owns contents already counted, changes nothing. Writes of this process
  // are reported at once, each with new contents.
  if (clipboard().ownsClipboard()) {
    const QMimeData* contents = clipboard().mimeData();
    if (contents == countedContents_) {
      return;
    }
    countedContents_ = contents;
  } else {
    countedContents_ = nullptr;
  }
  ++changeCount_;
}

void ClipboardBridge::apply(const std::optional<std::string>& text, std::optional<Bytes> image, bool paste) {
  const std::uint64_t write = ++writes_;
  latestWrite_.store(write);
  if (!text && image) {
    // Decoding a large picture takes the better part of a second: done
    // aside, and applied only if it is still the latest thing to write.
    ++decodesInFlight_;
    decoder_.post([this, write, changeBefore = changeCount_, image = std::move(*image), paste] {
      std::optional<QImage> picture;
      QSize declared;
      if (latestWrite_.load() == write) {
        picture = decodeClientImage(image, maxImagePixels, &declared);
      }
      if (!picture && declared.isValid() &&
          static_cast<std::int64_t>(declared.width()) * declared.height() > maxImagePixels) {
        Diag::log("clipboard: a picture of " + std::to_string(declared.width()) + "x" +
                  std::to_string(declared.height()) + " pixels is over the limit of " + std::to_string(maxImagePixels) +
                  " and was not taken");
      }
      // Queued to the bridge's own object: dropped if the bridge is gone by
      // then, and this thread stops before the bridge goes.
      QMetaObject::invokeMethod(
          context_.get(),
          [this, write, changeBefore, picture = std::move(picture), paste]() mutable {
            decoded(write, changeBefore, std::move(picture), paste);
          },
          Qt::QueuedConnection);
    });
    return;
  }
  // Writing replaces what was there. Clearing first would leave the
  // clipboard without an owner for a moment, which clipboard managers may
  // answer by putting older contents back.
  if (text) {
    clipboard().setText(QString::fromStdString(*text));
  } else {
    clipboard().clear();
  }
  // Qt reports this process's own writes at once, so they are not sent
  // back.
  lastChange_ = changeCount_;
  if (paste) {
    this->paste();
  }
}

void ClipboardBridge::decoded(std::uint64_t write, std::int64_t changeBefore, std::optional<QImage> picture,
                              bool paste) {
  --decodesInFlight_;
  // Newer contents, the client's or anyone's, are not overwritten.
  if (write != writes_ || changeCount_ != changeBefore) {
    return;
  }
  if (picture) {
    clipboard().setImage(*picture);
  } else {
    clipboard().clear();
  }
  lastChange_ = changeCount_;
  if (paste) {
    this->paste();
  }
}

void ClipboardBridge::paste() {
  if (!keyboard_ || keyboard_->connection().isBroken()) {
    std::string failure;
    keyboard_ = XTestDevice::open(displayName_, &failure);
    if (!keyboard_) {
      Diag::log("clipboard: cannot paste: " + failure);
      return;
    }
  }
  postPasteKeystroke(*keyboard_);
}

void ClipboardBridge::setSyncing(bool on) {
  timer_.reset();
  if (!on) {
    return;
  }
  lastChange_ = changeCount_;
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(pollInterval);
  // The timer belongs to the bridge and goes with it.
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { poll(); });
  timer_->start();
}

void ClipboardBridge::poll() {
  if (changeCount_ == lastChange_) {
    return;
  }
  lastChange_ = changeCount_;
  const QMimeData* data = clipboard().mimeData();
  if (!data) {
    return;
  }
  if (data->hasText()) {
    const QByteArray text = data->text().toUtf8();
    if (!text.isEmpty() && static_cast<std::size_t>(text.size()) <= maxTextBytes) {
      if (send) {
        send(ControlMessage::Clipboard{text.toStdString(), std::nullopt, false});
      }
      return;
    }
  }
  if (!data->hasImage()) {
    return;
  }
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) {
    return;
  }
  std::optional<Bytes> png = pngOf(image);
  if (!png || png->size() > maxImageBytes) {
    return;
  }
  if (send) {
    send(ControlMessage::Clipboard{std::nullopt, std::move(*png), false});
  }
}

}  // namespace zelvo
