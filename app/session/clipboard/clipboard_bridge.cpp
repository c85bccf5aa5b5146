#include "app/session/clipboard/clipboard_bridge.h"

#include "app/session/clipboard/client_image.h"
#include "app/session/input/paste_keystroke.h"
#include "app/session/input/xtest_device.h"
#include "core/protocol/diag.h"
#include "core/protocol/thread_handoff.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMetaObject>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

// The image types Qt can read, PNG first as the likeliest lossless one;
// not SVG, which is refused anyway.
std::vector<QString> readableImageTypes() {
  std::vector<QString> types;
  for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
    if (type == "image/png") {
      types.insert(types.begin(), QString::fromLatin1(type));
    } else if (!type.startsWith("image/svg")) {
      types.push_back(QString::fromLatin1(type));
    }
  }
  return types;
}

// The clipboard's picture as cheaply as it can be had on the main thread:
// another program's as the bytes it offers, decoded later aside; this
// process's own contents, which offer no such bytes, hold it decoded.
std::optional<ClipboardPicture> pictureOn(const QMimeData& contents) {
  bool offered = false;
  for (const QString& type : readableImageTypes()) {
    if (!contents.hasFormat(type)) {
      continue;
    }
    offered = true;
    QByteArray bytes = contents.data(type);
    if (!bytes.isEmpty()) {
      return OfferedPicture{std::move(bytes), type.toStdString()};
    }
  }
  // Asking an owner that offered bytes for the image would decode here.
  if (offered) {
    return std::nullopt;
  }
  QImage image = qvariant_cast<QImage>(contents.imageData());
  if (image.isNull()) {
    return std::nullopt;
  }
  return image;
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
    pictures_.post([this, write, changeBefore = changeCount_, image = std::move(*image), paste] {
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
      QMetaObject::invokeMethod(context_.get(),
                                handedOff([this, write, changeBefore, picture = std::move(picture), paste]() mutable {
                                  decoded(write, changeBefore, std::move(picture), paste);
                                }),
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
  ++syncTerm_;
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
  if (data->hasImage()) {
    sendPicture(*data);
  }
}

void ClipboardBridge::sendPicture(const QMimeData& contents) {
  // Reading the clipboard stays here (QClipboard is the main thread's);
  // decoding and encoding a large picture take a second or more, done aside.
  std::optional<ClipboardPicture> picture = pictureOn(contents);
  if (!picture) {
    Diag::log("clipboard: a picture could not be read from the clipboard and was not sent");
    return;
  }
  ++encodesInFlight_;
  pictures_.post([this, change = changeCount_, term = syncTerm_, picture = std::move(*picture)] {
    PictureForClient ready = pictureForClient(picture, maxImagePixels, maxImageBytes);
    // Queued to the bridge's own object, as for decoded pictures.
    QMetaObject::invokeMethod(context_.get(), handedOff([this, change, term, ready = std::move(ready)]() mutable {
                                encoded(change, term, std::move(ready));
                              }),
                              Qt::QueuedConnection);
  });
}

void ClipboardBridge::encoded(std::int64_t change, std::uint64_t term, PictureForClient picture) {
  --encodesInFlight_;
  if (!picture.png) {
    Diag::log("clipboard: " + picture.refusal + " and was not sent");
    return;
  }
  if (term != syncTerm_) {
    Diag::log("clipboard: a picture was not sent: syncing was turned off while it was made ready");
    return;
  }
  if (change != changeCount_) {
    Diag::log("clipboard: a picture was not sent: the clipboard changed while it was made ready");
    return;
  }
  if (send) {
    send(ControlMessage::Clipboard{std::nullopt, std::move(*picture.png), false});
  }
}

}  // namespace zelvo
