#include "app/session/clipboard/clipboard_bridge.h"

#include "app/session/clipboard/client_image.h"
#include "app/session/input/paste_keystroke.h"
#include "app/session/input/xtest_device.h"
#include "app/session/x11/x11_connection.h"
#include "core/protocol/diag.h"
#include "core/protocol/overloaded.h"
#include "core/protocol/thread_handoff.h"

#include <QtGui/qguiapplication_platform.h>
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

std::vector<std::string> names(const std::vector<QString>& types) {
  std::vector<std::string> names;
  for (const QString& type : types) {
    names.push_back(type.toStdString());
  }
  return names;
}

enum class Owner { nobody, thisProcess, anotherClient };

// Who holds the clipboard. When another X client does, Qt would ask it for
// every format and byte on the main thread and wait there for the answers;
// asking the server who owns it is a round trip to the server alone. Off X
// the clipboard is Qt's own, in this process.
Owner clipboardOwner() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // The offscreen platform answers as X11 too, with no connection.
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr || clipboard().ownsClipboard()) {
    return Owner::thisProcess;
  }
  const xcb_atom_t selection = [c] {
    XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  }();
  XcbPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE ? Owner::anotherClient : Owner::nobody;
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
    : displayName_(std::move(displayName)),
      pictureTypes_(names(readableImageTypes())),
      context_(std::make_unique<QObject>()) {
  QObject::connect(&clipboard(), &QClipboard::dataChanged, context_.get(), [this] { countChange(); });
  lastChange_ = changeCount_;
}

ClipboardBridge::~ClipboardBridge() {
  // The read's thread is joined as its queue goes, once the read has seen
  // this: at once, whatever the owner does.
  readStop_.request();
}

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
  latestChange_.store(changeCount_);
}

void ClipboardBridge::apply(const std::optional<std::string>& text, std::optional<Bytes> image,
                            std::optional<InjectionTicket> paste) {
  const std::uint64_t write = ++writes_;
  latestWrite_.store(write);
  if (!text && image) {
    // Decoding a large picture takes the better part of a second: done
    // aside, and applied only if it is still the latest thing to write.
    ++decodesInFlight_;
    pictures_.post([this, write, changeBefore = changeCount_, image = std::move(*image), paste = std::move(paste)] {
      std::optional<QByteArray> png;
      QSize declared;
      if (latestWrite_.load() == write) {
        png = pngForClipboard(image, maxImagePixels, &declared);
      }
      if (!png && declared.isValid() &&
          static_cast<std::int64_t>(declared.width()) * declared.height() > maxImagePixels) {
        Diag::log("clipboard: a picture of " + std::to_string(declared.width()) + "x" +
                  std::to_string(declared.height()) + " pixels is over the limit of " + std::to_string(maxImagePixels) +
                  " and was not taken");
      }
      // Queued to the bridge's own object: dropped if the bridge is gone by
      // then, and this thread stops before the bridge goes.
      QMetaObject::invokeMethod(context_.get(),
                                handedOff([this, write, changeBefore, png = std::move(png), paste]() mutable {
                                  decoded(write, changeBefore, std::move(png), std::move(paste));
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
    this->paste(*paste);
  }
}

void ClipboardBridge::decoded(std::uint64_t write, std::int64_t changeBefore, std::optional<QByteArray> png,
                              std::optional<InjectionTicket> paste) {
  --decodesInFlight_;
  // Newer contents, the client's or anyone's, are not overwritten.
  if (write != writes_ || changeCount_ != changeBefore) {
    return;
  }
  if (png) {
    // The bytes themselves, not an image: Qt would write an image as PNG
    // again, on the main thread, for every program that reads it.
    auto contents = std::make_unique<QMimeData>();
    contents->setData(QStringLiteral("image/png"), *png);
    clipboard().setMimeData(contents.release());  // the clipboard owns it
  } else {
    clipboard().clear();
  }
  lastChange_ = changeCount_;
  if (paste) {
    this->paste(*paste);
  }
}

void ClipboardBridge::paste(const InjectionTicket& ticket) {
  if (!keyboard_ || keyboard_->connection().isBroken()) {
    std::string failure;
    keyboard_ = XTestDevice::open(displayName_, &failure);
    if (!keyboard_) {
      Diag::log("clipboard: cannot paste: " + failure);
      return;
    }
  }
  // The server is asked first: nothing under the gate waits for it.
  const PasteKeystroke keystroke = PasteKeystroke::on(*keyboard_);
  if (!keystroke.post(*keyboard_, ticket)) {
    Diag::log("clipboard: not pasted: control ended after the paste was asked for");
    return;
  }
  keyboard_->sync();
}

void ClipboardBridge::setSyncing(bool on) {
  ++syncTerm_;
  latestTerm_.store(syncTerm_);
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
  if (changeCount_ == lastChange_ || reading_) {
    return;
  }
  lastChange_ = changeCount_;
  switch (clipboardOwner()) {
    case Owner::nobody:
      return;
    case Owner::anotherClient:
      sendOthersContents();
      return;
    case Owner::thisProcess:
      break;
  }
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
    PictureForClient picked = pictureForClient(picture, maxImagePixels, maxImageBytes);
    ReadyForClient ready{{}, std::move(picked.png), std::move(picked.refusal)};
    // Queued to the bridge's own object, as for decoded pictures.
    QMetaObject::invokeMethod(context_.get(), handedOff([this, change, term, ready = std::move(ready)]() mutable {
                                madeReady(change, term, std::move(ready));
                              }),
                              Qt::QueuedConnection);
  });
}

void ClipboardBridge::sendOthersContents() {
  ++encodesInFlight_;
  reading_ = true;
  reads_.post([this, change = changeCount_, term = syncTerm_] {
    ForeignClipboard contents = readOthersContents(
        [this, change, term] { return latestChange_.load() == change && latestTerm_.load() == term; });
    ReadyForClient ready;
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](ForeignText& text) { ready.text = std::move(text.utf8); },
                   [&](OfferedPicture& picture) {
                     PictureForClient picked = pictureForClient(picture, maxImagePixels, maxImageBytes);
                     ready.png = std::move(picked.png);
                     ready.refusal = std::move(picked.refusal);
                   },
                   [&](ForeignRefusal& why) { ready.refusal = std::move(why.reason); },
               },
               contents);
    QMetaObject::invokeMethod(context_.get(), handedOff([this, change, term, ready = std::move(ready)]() mutable {
                                reading_ = false;
                                madeReady(change, term, std::move(ready));
                              }),
                              Qt::QueuedConnection);
  });
}

ForeignClipboard ClipboardBridge::readOthersContents(const std::function<bool()>& wanted) {
  if (!reader_ || reader_->isBroken()) {
    std::string failure;
    reader_ = ClipboardReaderX11::open(displayName_, pictureTypes_, &failure);
    if (!reader_) {
      return ForeignRefusal{"what another program holds on the clipboard could not be read (" + failure + ")"};
    }
  }
  ClipboardReaderX11::Limits limits;
  limits.maxTextBytes = maxTextBytes;
  limits.maxPictureBytes = maxOfferedPictureBytes;
  limits.maxPixels = maxImagePixels;
  return reader_->read(limits, wanted, &readStop_);
}

void ClipboardBridge::madeReady(std::int64_t change, std::uint64_t term, ReadyForClient ready) {
  --encodesInFlight_;
  if (ready.text.empty() && !ready.png) {
    if (!ready.refusal.empty()) {
      Diag::log("clipboard: " + ready.refusal + " and was not sent");
    }
    return;
  }
  const std::string what = ready.png ? "a picture" : "a text";
  if (term != syncTerm_) {
    Diag::log("clipboard: " + what + " was not sent: syncing was turned off while it was made ready");
    return;
  }
  if (change != changeCount_) {
    Diag::log("clipboard: " + what + " was not sent: the clipboard changed while it was made ready");
    return;
  }
  if (!send) {
    return;
  }
  if (ready.png) {
    send(ControlMessage::Clipboard{std::nullopt, std::move(*ready.png), false});
  } else {
    send(ControlMessage::Clipboard{std::move(ready.text), std::nullopt, false});
  }
}

}  // namespace zelvo
