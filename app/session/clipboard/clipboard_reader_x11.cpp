#include "app/session/clipboard/clipboard_reader_x11.h"

#include "app/session/clipboard/client_image.h"
#include "app/session/x11/x11_connection.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <poll.h>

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

// One conversion of the clipboard, into a property of a window made for this
// read only, so that no late event of an earlier, abandoned transfer can be
// taken for one of this read.
struct ClipboardReaderX11::Transfer {
  enum class Outcome { done, refused, timedOut, tooLarge, stopped, superseded, lost };

  const ClipboardReaderX11& reader;
  xcb_connection_t* c;
  xcb_window_t window = XCB_WINDOW_NONE;
  Clock::time_point giveUp;
  std::chrono::milliseconds answerTimeout;
  const std::function<bool()>& wanted;

  Transfer(const ClipboardReaderX11& owner, const Limits& limits, const std::function<bool()>& stillWanted)
      : reader(owner),
        c(owner.x_->get()),
        giveUp(Clock::now() + limits.readTimeout),
        answerTimeout(limits.answerTimeout),
        wanted(stillWanted) {
    window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, owner.x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  }
  ~Transfer() {
    xcb_destroy_window(c, window);
    xcb_flush(c);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // What was taken and how it ended; `announced` is the size the owner
  // announced (or the INCR lower bound), for the log.
  struct Result {
    Outcome outcome = Outcome::lost;
    xcb_atom_t type = XCB_ATOM_NONE;
    QByteArray bytes;
    std::uint64_t announced = 0;
  };

  bool superseded = false;

  // Waits for the next event that `accept` takes, the others dropped;
  // nothing on a timeout, a lost connection or once the read is no longer
  // wanted.
  template <typename Accept>
  XcbPtr<xcb_generic_event_t> await(Accept accept) {
    const auto deadline = std::min(Clock::now() + answerTimeout, giveUp);
    for (;;) {
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if (accept(*event)) {
          return event;
        }
      }
      if (xcb_connection_has_error(c) != 0) {
        return nullptr;
      }
      if (!wanted()) {
        superseded = true;
        return nullptr;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return nullptr;
      }
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      // Woken now and then to ask whether the read is still wanted.
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)) + 1);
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
  // its size; `check` sees the bytes after every piece and may stop.
  template <typename Check>
  Outcome takeProperty(QByteArray& into, std::size_t maxBytes, std::uint64_t* announced, Check& check) {
    auto head = property(0, 0);
    if (!head) {
      return Outcome::lost;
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
      if (!wanted()) {
        return Outcome::superseded;
      }
    }
    return Outcome::done;
  }

  template <typename Check>
  Result take(xcb_atom_t target, std::size_t maxBytes, Check check) {
    Result result;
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
    // piece, and the window goes with this transfer anyway.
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
      result.outcome = takeProperty(result.bytes, maxBytes, &total, check);
      if (result.outcome == Outcome::tooLarge) {
        result.announced = std::max<std::uint64_t>(result.announced, total);
      }
      if (result.outcome != Outcome::done) {
        return result;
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

bool ClipboardReaderX11::isBroken() const { return x_->isBroken(); }

ForeignClipboard ClipboardReaderX11::read(const Limits& limits, const std::function<bool()>& wanted) {
  Transfer transfer(*this, limits, wanted);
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
