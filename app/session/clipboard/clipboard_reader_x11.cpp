#include "app/session/clipboard/clipboard_reader_x11.h"

#include "app/session/clipboard/client_image.h"
#include "app/session/x11/x11_connection.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

// One GetProperty takes at most this much: 256 KiB, in 32-bit units.
constexpr std::uint32_t pieceLongs = 64 * 1024;
// TARGETS of any sensible owner fit in far less.
constexpr std::size_t maxTargetsBytes = 64 * 1024;

std::string sizeText(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

}  // namespace

// One read of the clipboard. Each conversion goes into the property of a
// window made for it alone: an owner still writing pieces of a transfer
// given up on (too large, or too slow) writes into a window that is gone,
// and no late event of it can be taken for one of the next conversion.
struct ClipboardReaderX11::Transfer {
  enum class Outcome { done, refused, timedOut, tooLarge, stopped, superseded, lost };

  const ClipboardReaderX11& reader;
  xcb_connection_t* c;
  xcb_window_t window = XCB_WINDOW_NONE;
  Clock::time_point giveUp;
  std::chrono::milliseconds answerTimeout;
  const std::function<bool()>& wanted;
  const Stop* stop;

  Transfer(const ClipboardReaderX11& owner, const Limits& limits, const std::function<bool()>& stillWanted,
           const Stop* stopper)
      : reader(owner),
        c(owner.x_->get()),
        giveUp(Clock::now() + limits.readTimeout),
        answerTimeout(limits.answerTimeout),
        wanted(stillWanted),
        stop(stopper) {}
  ~Transfer() { dropWindow(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void dropWindow() {
    if (window != XCB_WINDOW_NONE) {
      xcb_destroy_window(c, window);
      xcb_flush(c);
      window = XCB_WINDOW_NONE;
    }
  }

  // A new window for the next conversion, the last one's gone.
  void renewWindow() {
    dropWindow();
    window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, reader.x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  }

  // What was taken and how it ended; `announced` is the size the owner
  // announced (or the INCR lower bound), for the log.
  struct Result {
    Outcome outcome = Outcome::lost;
    xcb_atom_t type = XCB_ATOM_NONE;
    QByteArray bytes;
    std::uint64_t announced = 0;
  };

  bool superseded = false;

  bool stillWanted() {
    if ((stop != nullptr && stop->requested()) || !wanted()) {
      superseded = true;
    }
    return !superseded;
  }

  // Waits for the next event that `accept` takes, the others dropped;
  // nothing on a timeout, a lost connection or once the read is no longer
  // wanted. Both are asked before each event, so that events that keep
  // coming cannot keep a read going.
  template <typename Accept>
  XcbPtr<xcb_generic_event_t> await(Accept accept) {
    const auto deadline = std::min(Clock::now() + answerTimeout, giveUp);
    for (;;) {
      if (xcb_connection_has_error(c) != 0 || !stillWanted()) {
        return nullptr;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return nullptr;
      }
      if (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if (accept(*event)) {
          return event;
        }
        continue;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0},
                       {stop != nullptr ? stop->fileDescriptor() : -1, POLLIN, 0}};
      // Woken now and then to ask whether the read is still wanted.
      ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 50)) + 1);
    }
  }

  // Why await gave nothing.
  Outcome failure() const {
    if (xcb_connection_has_error(c) != 0) {
      return Outcome::lost;
    }
    return superseded ? Outcome::superseded : Outcome::timedOut;
  }

  // The property's type and the bytes still after `offset` (in 32-bit
  // units) together with up to one piece of them.
  XcbPtr<xcb_get_property_reply_t> property(std::uint32_t offset, std::uint32_t longs) {
    return reader.x_->reply(xcb_get_property_reply,
                            xcb_get_property(c, 0, window, reader.property_, XCB_GET_PROPERTY_TYPE_ANY, offset, longs));
  }

  // Appends the property's value to `into` piece by piece, after checking
  // its size; `check` sees the bytes after every piece and may stop. The
  // property's type goes to `type` (none when there is no such property).
  template <typename Check>
  Outcome takeProperty(QByteArray& into, std::size_t maxBytes, std::uint64_t* announced, Check& check,
                       xcb_atom_t* type = nullptr) {
    auto head = property(0, 0);
    if (!head) {
      return Outcome::lost;
    }
    if (type) {
      *type = head->type;
    }
    const std::uint64_t size = head->bytes_after;
    if (announced) {
      *announced = into.size() + size;
    }
    if (into.size() + size > maxBytes) {
      return Outcome::tooLarge;
    }
    std::uint32_t offset = 0;
    for (std::uint64_t left = size; left > 0;) {
      if (!stillWanted()) {
        return Outcome::superseded;
      }
      if (Clock::now() >= giveUp) {
        return Outcome::timedOut;
      }
      auto piece = property(offset, pieceLongs);
      if (!piece) {
        return Outcome::lost;
      }
      const int length = xcb_get_property_value_length(piece.get());
      if (length <= 0) {
        break;  // shortened meanwhile: what is there is all there is
      }
      into.append(static_cast<const char*>(xcb_get_property_value(piece.get())), length);
      offset += static_cast<std::uint32_t>(length) / 4;
      left = piece->bytes_after;
      if (static_cast<std::size_t>(into.size()) > maxBytes) {
        return Outcome::tooLarge;
      }
      if (!check(into)) {
        return Outcome::stopped;
      }
    }
    return Outcome::done;
  }

  template <typename Check>
  Result take(xcb_atom_t target, std::size_t maxBytes, Check check) {
    Result result;
    renewWindow();
    xcb_convert_selection(c, window, reader.clipboard_, target, reader.property_, XCB_CURRENT_TIME);
    xcb_flush(c);
    auto answer = await([&](const xcb_generic_event_t& event) {
      if ((event.response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
        return false;
      }
      const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
      return notify.requestor == window && notify.target == target;
    });
    if (!answer) {
      result.outcome = failure();
      return result;
    }
    if (reinterpret_cast<const xcb_selection_notify_event_t&>(*answer).property == XCB_ATOM_NONE) {
      result.outcome = Outcome::refused;
      return result;
    }
    auto head = property(0, 1);
    if (!head) {
      return result;
    }
    result.type = head->type;
    if (head->type != reader.incr_) {
      result.outcome = takeProperty(result.bytes, maxBytes, &result.announced, check);
      xcb_delete_property(c, window, reader.property_);
      xcb_flush(c);
      return result;
    }
    // INCR: the value is a lower bound of the size; deleting the property
    // asks for the first piece, and each deletion for the next, until an
    // empty one ends it.
    if (xcb_get_property_value_length(head.get()) >= 4) {
      result.announced = *static_cast<const std::uint32_t*>(xcb_get_property_value(head.get()));
    }
    // Refused ones are left in place: a deletion would ask for the next
    // piece, and the window goes with this conversion anyway.
    if (result.announced > maxBytes) {
      result.outcome = Outcome::tooLarge;
      return result;
    }
    xcb_delete_property(c, window, reader.property_);
    xcb_flush(c);
    for (;;) {
      auto written = await([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
          return false;
        }
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return notify.window == window && notify.atom == reader.property_ && notify.state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!written) {
        result.outcome = failure();
        return result;
      }
      const auto before = result.bytes.size();
      std::uint64_t total = 0;
      xcb_atom_t type = XCB_ATOM_NONE;
      result.outcome = takeProperty(result.bytes, maxBytes, &total, check, &type);
      if (result.outcome == Outcome::tooLarge) {
        result.announced = std::max<std::uint64_t>(result.announced, total);
      }
      if (result.outcome != Outcome::done) {
        return result;
      }
      // A notice of a value taken already (or of someone else's write that
      // is gone again) is no end: the owner ends with an empty value.
      if (type == XCB_ATOM_NONE) {
        continue;
      }
      xcb_delete_property(c, window, reader.property_);
      xcb_flush(c);
      if (result.bytes.size() == before) {
        return result;
      }
    }
  }
};

std::unique_ptr<ClipboardReaderX11> ClipboardReaderX11::open(const std::string& displayName,
                                                             const std::vector<std::string>& pictureTypes,
                                                             std::string* failure) {
  auto x = X11Connection::open(displayName, failure);
  if (!x) {
    return nullptr;
  }
  return std::make_unique<ClipboardReaderX11>(std::move(x), pictureTypes);
}

ClipboardReaderX11::ClipboardReaderX11(std::unique_ptr<X11Connection> x, const std::vector<std::string>& pictureTypes)
    : x_(std::move(x)) {
  clipboard_ = x_->internAtom("CLIPBOARD");
  targets_ = x_->internAtom("TARGETS");
  incr_ = x_->internAtom("INCR");
  property_ = x_->internAtom("ZELVO_CLIPBOARD");
  textTargets_ = {{x_->internAtom("UTF8_STRING"), false},
                  {x_->internAtom("text/plain;charset=utf-8"), false},
                  {XCB_ATOM_STRING, true}};
  for (const std::string& type : pictureTypes) {
    pictureTargets_.emplace_back(x_->internAtom(type), type);
  }
}

ClipboardReaderX11::~ClipboardReaderX11() = default;

ClipboardReaderX11::Stop::Stop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ClipboardReaderX11::Stop::~Stop() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void ClipboardReaderX11::Stop::request() {
  requested_.store(true);
  if (fd_ >= 0) {
    // Never read back: it stays readable for every later wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
  }
}

bool ClipboardReaderX11::isBroken() const { return x_->isBroken(); }

ForeignClipboard ClipboardReaderX11::read(const Limits& limits, const std::function<bool()>& wanted, const Stop* stop) {
  Transfer transfer(*this, limits, wanted, stop);
  const auto anything = [](const QByteArray&) { return true; };
  const auto targetsRead = transfer.take(targets_, maxTargetsBytes, anything);
  using Outcome = Transfer::Outcome;
  if (targetsRead.outcome == Outcome::timedOut) {
    return ForeignRefusal{"what the clipboard's owner holds did not come in time"};
  }
  if (targetsRead.outcome != Outcome::done || targetsRead.type != XCB_ATOM_ATOM) {
    return std::monostate{};
  }
  std::vector<xcb_atom_t> offered(static_cast<std::size_t>(targetsRead.bytes.size()) / sizeof(xcb_atom_t));
  std::copy_n(targetsRead.bytes.constData(), offered.size() * sizeof(xcb_atom_t),
              reinterpret_cast<char*>(offered.data()));
  const auto offers = [&](xcb_atom_t target) {
    return target != XCB_ATOM_NONE && std::find(offered.begin(), offered.end(), target) != offered.end();
  };

  // Text first; text that is empty or over the limit leaves the picture.
  for (const auto& [target, latin1] : textTargets_) {
    if (!offers(target)) {
      continue;
    }
    const auto text = transfer.take(target, limits.maxTextBytes, anything);
    if (text.outcome == Outcome::timedOut) {
      return ForeignRefusal{"a text did not come from the clipboard's owner in time"};
    }
    if (text.outcome == Outcome::superseded) {
      return std::monostate{};
    }
    if (text.outcome == Outcome::done) {
      const QByteArray utf8 = (latin1 ? QString::fromLatin1(text.bytes) : QString::fromUtf8(text.bytes)).toUtf8();
      if (!utf8.isEmpty() && static_cast<std::size_t>(utf8.size()) <= limits.maxTextBytes) {
        return ForeignText{utf8.toStdString()};
      }
    }
    break;
  }

  for (const auto& [target, type] : pictureTargets_) {
    if (!offers(target)) {
      continue;
    }
    std::optional<QSize> declared;
    auto withinPixels = [&](const QByteArray& soFar) {
      if (!declared) {
        declared = declaredImageSize(soFar);
      }
      return !declared || static_cast<std::int64_t>(declared->width()) * declared->height() <= limits.maxPixels;
    };
    auto picture = transfer.take(target, limits.maxPictureBytes, withinPixels);
    switch (picture.outcome) {
      case Outcome::done:
        return OfferedPicture{std::move(picture.bytes), type};
      case Outcome::stopped:
        return ForeignRefusal{"a picture of " + sizeText(*declared) + " pixels is over the limit of " +
                              std::to_string(limits.maxPixels)};
      case Outcome::tooLarge:
        return ForeignRefusal{"a picture of type " + type + " of " + std::to_string(picture.announced) +
                              " bytes or more is over the limit of " + std::to_string(limits.maxPictureBytes)};
      case Outcome::timedOut:
        return ForeignRefusal{"a picture of type " + type + " did not come from the clipboard's owner in time"};
      case Outcome::refused:
      case Outcome::superseded:
      case Outcome::lost:
        return std::monostate{};
    }
  }
  return std::monostate{};
}

}  // namespace zelvo
